import type { UiSession } from '../bridge/types';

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
