import type { UiSession } from '../../bridge/types';

/** One entry of the tab strip: an agent tab ("codex") or a run tab ("run"). */
export interface TabEntry {
  id: string;
  type: 'codex' | 'run';
  title: string;
  ptyId?: string;
  sessionId?: string;
  ownerSessionId?: string;
  command?: string;
  workingDir?: string;
}

export function agentTab(session: UiSession): TabEntry {
  return {
    id: session.internalId,
    type: 'codex',
    title: session.label || 'Untitled',
    ptyId: session.internalId,
    sessionId: session.internalId,
    workingDir: session.workingDir,
  };
}

/** Stands in for a freshly created session until its record arrives with the next update. */
export function placeholderTab(id: string, title: string): TabEntry {
  return { id, type: 'codex', title, ptyId: id, sessionId: id };
}

/** Adds the tab unless one with its id exists already: at most one tab per id. */
export function withTab(tabs: TabEntry[], tab: TabEntry): TabEntry[] {
  return tabs.some((entry) => entry.id === tab.id) ? tabs : [...tabs, tab];
}

/** Keeps agent tabs in step with their sessions; tabs of vanished sessions stay as they are. */
export function syncAgentTabs(tabs: TabEntry[], sessionsById: Map<string, UiSession>): TabEntry[] {
  const next = tabs.map((tab) => {
    const session = tab.type === 'codex' ? sessionsById.get(tab.sessionId ?? tab.id) : undefined;
    if (!session) return tab;
    const title = session.label || 'Untitled';
    if (tab.title === title && tab.workingDir === session.workingDir) return tab;
    return { ...tab, title, workingDir: session.workingDir };
  });
  // The same list when nothing changed, so a state update with it renders nothing new.
  return next.every((tab, i) => tab === tabs[i]) ? tabs : next;
}

export function isOwnedBy(tab: TabEntry, sessionId: string): boolean {
  return tab.type === 'run' && tab.ownerSessionId === sessionId;
}

/**
 * The tab list after a session is deleted: its agent tab and every run tab it owns go, and the
 * neighbour that takes over the selection gets an agent tab at the front when it has none.
 */
export function tabsAfterDelete(
  tabs: TabEntry[],
  deletedId: string,
  neighbour: UiSession | null,
): TabEntry[] {
  const kept = tabs.filter((tab) => tab.id !== deletedId && !isOwnedBy(tab, deletedId));
  if (neighbour && !kept.some((tab) => tab.id === neighbour.internalId)) {
    return [agentTab(neighbour), ...kept];
  }
  return kept;
}

/** Run-tab counts per owning session, shown in the sidebar. */
export function runTabCounts(tabs: TabEntry[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const tab of tabs) {
    if (tab.type === 'run' && tab.ownerSessionId) {
      counts.set(tab.ownerSessionId, (counts.get(tab.ownerSessionId) ?? 0) + 1);
    }
  }
  return counts;
}

/** The tab strip's state: the tabs in strip order and the selected one. */
export interface TabState {
  tabs: TabEntry[];
  activeTabId: string | null;
}

export type TabAction =
  /** Adds the tab unless its id has one already; with `select`, selects it as well. */
  | { type: 'open'; tab: TabEntry; select: boolean }
  | { type: 'select'; id: string }
  /** Removes the tab; when it was selected, the first remaining tab (or none) is. */
  | { type: 'close'; id: string }
  | { type: 'sync'; sessionsById: Map<string, UiSession> }
  /** A deleted session's tabs go; the neighbour takes over when one of them was selected. */
  | { type: 'sessionDeleted'; id: string; neighbour: UiSession | null };

/** The session a selected tab stands for: its own, or a run tab's owner; undefined when none. */
export function sessionOfTab(tab: TabEntry): string | undefined {
  return tab.type === 'codex' ? (tab.sessionId ?? tab.id) : tab.ownerSessionId;
}

function selecting(tabs: TabEntry[], tab: TabEntry | undefined): [TabState, string | undefined] {
  return [{ tabs, activeTabId: tab?.id ?? null }, tab && sessionOfTab(tab)];
}

/**
 * The tab model's transitions. Besides the next state it names the session that the selection
 * now stands for, so the caller moves the selected session in the same step (undefined: leave
 * it as it is; null: none).
 */
export function reduceTabs(
  state: TabState,
  action: TabAction,
): [TabState, string | null | undefined] {
  switch (action.type) {
    case 'open': {
      const tabs = withTab(state.tabs, action.tab);
      if (!action.select) return [tabs === state.tabs ? state : { ...state, tabs }, undefined];
      return selecting(tabs, action.tab);
    }
    case 'select': {
      const tab = state.tabs.find((entry) => entry.id === action.id);
      return tab ? selecting(state.tabs, tab) : [state, undefined];
    }
    case 'close': {
      const tabs = state.tabs.filter((entry) => entry.id !== action.id);
      if (tabs.length === state.tabs.length) return [state, undefined];
      if (state.activeTabId !== action.id) return [{ ...state, tabs }, undefined];
      return selecting(tabs, tabs[0]);
    }
    case 'sync': {
      const tabs = syncAgentTabs(state.tabs, action.sessionsById);
      return [tabs === state.tabs ? state : { ...state, tabs }, undefined];
    }
    case 'sessionDeleted': {
      const tabs = tabsAfterDelete(state.tabs, action.id, action.neighbour);
      const active = state.tabs.find((tab) => tab.id === state.activeTabId);
      const activeWasDeleted =
        active !== undefined && (active.id === action.id || isOwnedBy(active, action.id));
      if (!activeWasDeleted) return [{ ...state, tabs }, undefined];
      const next = action.neighbour?.internalId ?? null;
      return [{ tabs, activeTabId: next }, next];
    }
  }
}
