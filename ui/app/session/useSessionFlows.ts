import { useCallback, useEffect, useRef, useState } from 'react';
import { bridgeCall, hasBridge } from '../../bridge/bridgeCall';
import { logToBackend } from '../../bridge/logToBackend';
import type { CommandResult, UiSession } from '../../bridge/types';
import {
  agentTab,
  isOwnedBy,
  placeholderTab,
  type TabAction,
  type TabEntry,
  type TabState,
} from '../tabs/tabs';
import type { ToastTone } from '../toasts/useToasts';
import { GIT_COMMAND_TIMEOUT_MS } from '../worktree/gitTimeouts';

const DELETE_TIMEOUT_MS = 3000;
export const FRESH_CONVERSATION =
  'Started a new Codex conversation: the earlier one had no messages';

/** What a delete came to; `error` is the backend's reason when the session is still there. */
export type DeleteOutcome = { deleted: true } | { deleted: false; error: string | null };

export function focusTerminal(): void {
  window.dispatchEvent(new CustomEvent('pvr-focus-terminal'));
}

export interface SessionFlowsContext {
  sessions: UiSession[];
  sessionsById: Map<string, UiSession>;
  activeId: string | null;
  setActiveId: (id: string | null) => void;
  removeSession: (id: string) => void;
  dispatchTabs: (action: TabAction) => TabState;
  /** The tab state as it is now, for flows that resume after a bridge call. */
  currentTabs: () => TabState;
  /** While terminal output loads, selection waits. */
  loading: boolean;
  addToast: (message: string, tone?: ToastTone) => void;
}

function deleteWithTimeout(
  id: string,
  removeWorktree: boolean,
): Promise<CommandResult> | undefined {
  const deleting = bridgeCall(removeWorktree ? 'deleteSessionAndWorktree' : 'deleteSession', id);
  if (!deleting) return undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<CommandResult>((resolve) => {
    timer = setTimeout(
      () => {
        resolve({ ok: false, error: 'Delete timed out' });
      },
      removeWorktree ? GIT_COMMAND_TIMEOUT_MS : DELETE_TIMEOUT_MS,
    );
  });
  return Promise.race([deleting, timeout]).finally(() => {
    clearTimeout(timer);
  });
}

/**
 * The session flows of the application view: selecting and resuming, keeping the shown agent
 * running, tab clicks and closing, creation and import, and deletion.
 */
export function useSessionFlows(context: SessionFlowsContext) {
  const { addToast, dispatchTabs, currentTabs } = context;
  // Sessions this window knows to have a running agent; it only grows.
  const startedIds = useRef(new Set<string>());
  // Sessions created in this page: their agents' whole output reaches the view live.
  const [createdIds, setCreatedIds] = useState<ReadonlySet<string>>(() => new Set());
  // Async flows read the state as it is when they resume, not as it was when they started.
  const latest = useRef(context);
  useEffect(() => {
    latest.current = context;
  });

  /**
   * Keeps the session's agent running: the backend resumes it, or starts a fresh conversation
   * when it has no Codex id (the agent learns one only at its first prompt). A failed start is
   * not a toast: the session's status carries the reason and the terminal area shows it.
   */
  const ensureRunning = useCallback(
    async (session: UiSession | undefined) => {
      if (!session) return;
      const id = session.internalId;
      const result = await bridgeCall('ensureSessionRunning', id);
      if (!result) return;
      if (result.startFailed === true) return;
      if (result.ok === false && result.error) {
        addToast(result.error, 'error');
        return;
      }
      if (result.fresh === true && !startedIds.current.has(id)) {
        addToast(FRESH_CONVERSATION, 'info');
      }
      if (result.resumed === true) startedIds.current.add(id);
    },
    [addToast],
  );

  /** Runs Ensure running on the session with this id as the list holds it now. */
  const ensureRunningById = useCallback(
    (id: string) => ensureRunning(latest.current.sessionsById.get(id)),
    [ensureRunning],
  );

  const selectSession = async (session: UiSession) => {
    const id = session.internalId;
    const { activeTabId, tabs } = currentTabs();
    if (id === activeTabId) return;
    if (context.loading) {
      addToast('Please wait, loading terminal output…', 'info');
      return;
    }
    const hadTab = tabs.some((tab) => tab.id === id);
    dispatchTabs({ type: 'open', tab: agentTab(session), select: true });
    // The selected agent tab is kept running by the view, whichever way it was selected; a
    // session without a Codex id gets its fresh conversation there too.
    if (hadTab || startedIds.current.has(id) || !session.codexId) {
      focusTerminal();
      return;
    }
    const result = await bridgeCall('resumeSession', id);
    if (!result) return;
    if (result.ok === true) {
      startedIds.current.add(id);
      focusTerminal();
    } else if (result.error) {
      addToast(result.error, 'error');
    }
  };

  /** "Start agent": starts the agent of a session whose agent is not running. */
  const startAgent = async (id: string) => {
    await ensureRunning(latest.current.sessionsById.get(id));
    focusTerminal();
  };

  const clickTab = (tab: TabEntry) => {
    if (tab.id === currentTabs().activeTabId || context.loading) return;
    dispatchTabs({ type: 'select', id: tab.id });
    if (tab.type === 'codex') void ensureRunning(context.sessionsById.get(tab.sessionId ?? tab.id));
  };

  const closeTab = async (tab: TabEntry) => {
    if (tab.type === 'run' && tab.ptyId) await bridgeCall('stopTerminalTask', tab.ptyId);
    dispatchTabs({ type: 'close', id: tab.id });
  };

  const completeCreation = (id: string, imported: boolean) => {
    const session = latest.current.sessionsById.get(id);
    const title = imported ? 'Imported session' : 'New session';
    dispatchTabs({
      type: 'open',
      tab: session ? agentTab(session) : placeholderTab(id, title),
      select: true,
    });
    if (!imported) {
      startedIds.current.add(id);
      setCreatedIds((ids) => new Set(ids).add(id));
    }
    addToast(imported ? 'Session imported' : 'Session created', 'success');
    setTimeout(focusTerminal, 0);
  };

  /**
   * Deletes the session, with its git worktree when `removeWorktree` is set; the confirmation
   * can close once it is deleted. A refused worktree removal is not a toast: the confirmation
   * shows it and offers to keep the worktree.
   */
  const deleteSession = async (id: string, removeWorktree = false): Promise<DeleteOutcome> => {
    logToBackend('App', 'Delete session click', { internalId: id });
    if (!hasBridge(removeWorktree ? 'deleteSessionAndWorktree' : 'deleteSession')) {
      addToast('Delete API unavailable', 'error');
      return { deleted: false, error: null };
    }
    const list = latest.current.sessions;
    const index = list.findIndex((session) => session.internalId === id);
    const neighbour = index < 0 ? null : (list[index + 1] ?? list[index - 1] ?? null);
    try {
      const result = (await deleteWithTimeout(id, removeWorktree)) ?? { ok: false };
      logToBackend('App', 'Delete session response', {
        internalId: id,
        ok: result.ok ?? false,
        error: result.error ?? null,
      });
      if (result.ok !== true) {
        if (!removeWorktree) addToast(result.error || 'Failed to delete session', 'error');
        return { deleted: false, error: result.error || 'Failed to delete session' };
      }
      const wasActive = latest.current.activeId === id;
      latest.current.removeSession(id);
      if (wasActive) latest.current.setActiveId(neighbour?.internalId ?? null);

      // One after the other: each stop kills a process group, and order keeps the log readable.
      for (const tab of currentTabs().tabs.filter((entry) => isOwnedBy(entry, id))) {
        if (tab.ptyId) await bridgeCall('stopTerminalTask', tab.ptyId);
      }
      dispatchTabs({ type: 'sessionDeleted', id, neighbour });
      addToast(removeWorktree ? 'Session and worktree deleted' : 'Session deleted', 'success');
      return { deleted: true };
    } catch (error) {
      logToBackend('App', 'Delete session error', { internalId: id, error: String(error) });
      addToast('Failed to delete session', 'error');
      return { deleted: false, error: null };
    }
  };

  return {
    startedIds,
    createdIds,
    ensureRunning,
    ensureRunningById,
    startAgent,
    selectSession,
    clickTab,
    closeTab,
    completeCreation,
    deleteSession,
  };
}
