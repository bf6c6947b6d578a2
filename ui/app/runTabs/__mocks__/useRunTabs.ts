// The run-tab hook as the App tests see it (vi.mock('…/runTabs/useRunTabs') picks it up).
import { useEffect } from 'react';
import type { TabEntry } from '../../tabs/tabs';
import type { RunTabsContext } from '../useRunTabs';

/** Run requests come from the terminal; the tests open run tabs through the same seam. */
export function useRunTabs({ openRunTab }: RunTabsContext) {
  useEffect(() => {
    const open = (event: Event) => {
      openRunTab((event as CustomEvent<TabEntry>).detail, true);
    };
    window.addEventListener('test-open-run-tab', open);
    return () => {
      window.removeEventListener('test-open-run-tab', open);
    };
  }, [openRunTab]);
}
