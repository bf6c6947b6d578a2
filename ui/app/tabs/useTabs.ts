import { useCallback, useMemo, useRef, useState } from 'react';
import { reduceTabs, type TabAction, type TabEntry, type TabState } from './tabs';

const NO_TABS: TabState = { tabs: [], activeTabId: null };

/**
 * The tab strip's state behind one dispatch that also moves the selected session, so the
 * selected tab and the selected session never drift apart. `dispatch` applies the action at once
 * and returns the new state; `current` reads it as it is now, for flows that resume after
 * awaiting a bridge call.
 */
export function useTabs(setActiveId: (id: string | null) => void) {
  const [state, setState] = useState(NO_TABS);
  const latest = useRef(state);

  const dispatch = useCallback(
    (action: TabAction): TabState => {
      const [next, activeId] = reduceTabs(latest.current, action);
      if (next !== latest.current) {
        latest.current = next;
        setState(next);
      }
      if (activeId !== undefined) setActiveId(activeId);
      return next;
    },
    [setActiveId],
  );
  const current = useCallback(() => latest.current, []);

  const { tabs, activeTabId } = state;
  const tabsByPtyId = useMemo(
    () => new Map(tabs.flatMap((tab) => (tab.ptyId ? [[tab.ptyId, tab] as const] : []))),
    [tabs],
  );
  const activeTab: TabEntry | null = tabs.find((tab) => tab.id === activeTabId) ?? null;

  return { tabs, activeTabId, activeTab, tabsByPtyId, dispatch, current };
}
