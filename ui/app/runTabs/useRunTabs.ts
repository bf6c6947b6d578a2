import type { UiSession } from '../../bridge/types';
import type { TabEntry } from '../tabs/tabs';
import type { ToastTone } from '../toasts/useToasts';

/** What the run-tab machinery needs from the application view. */
export interface RunTabsContext {
  currentSession: UiSession | null;
  sessions: UiSession[];
  sessionsById: Map<string, UiSession>;
  tabs: TabEntry[];
  tabsByPtyId: Map<string, TabEntry>;
  addToast: (message: string, tone?: ToastTone) => void;
  /** Adds the run tab and selects it. */
  openRunTab: (tab: TabEntry) => void;
}

/**
 * Turns run requests from the terminal into run tabs and streams their output back to the
 * owning agent. Run requests arrive with run-command detection; until then there is nothing to
 * react to, and the tab model, closing and deletion already handle run tabs.
 */
export function useRunTabs(_context: RunTabsContext): void {
  // Intentionally empty until run requests are detected.
}
