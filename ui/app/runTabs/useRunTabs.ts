import { useCallback, useEffect, useRef } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import { logToBackend } from '../../bridge/logToBackend';
import type { ContextMap, UiSession } from '../../bridge/types';
import type { TabEntry } from '../tabs/tabs';
import type { ToastTone } from '../toasts/useToasts';
import { createRunOutputStreamer } from './outputStreamer';
import { handleRunRequest, type RunRequest } from './runRequest';
import { sendToAgent } from './sendToAgent';

export const RUN_COMMAND_EVENT = 'pvr-run-command';

/** What the run-tab machinery needs from the application view. */
export interface RunTabsContext {
  currentSession: UiSession | null;
  sessions: UiSession[];
  sessionsById: Map<string, UiSession>;
  tabs: TabEntry[];
  tabsByPtyId: Map<string, TabEntry>;
  /**
   * The tabs as they are now, also between a tab's creation and the next render: a task's
   * first output may arrive in that gap.
   */
  currentTabs: () => TabEntry[];
  addToast: (message: string, tone?: ToastTone) => void;
  /** Adds the run tab; selects it when `select` is true. */
  openRunTab: (tab: TabEntry, select: boolean) => void;
}

// The queue the terminal view fills while no listener is attached. Typed here only as far as
// this side reads it.
interface RunQueueHost {
  __pvrRunQueue?: RunRequest[];
  __pvrRunQueueActive?: boolean;
}

const runLog = (msg: string, ctx: ContextMap) => {
  logToBackend('RunTabs', msg, ctx);
};

/**
 * Turns run requests into run tabs and streams run-tab output back to the owning agent.
 * Returns the request handler, so requests from other sources than the terminal view (for
 * example the agent's own transcript, with source "codex" and its session id) take the same
 * road.
 */
export function useRunTabs(context: RunTabsContext): (request: RunRequest) => Promise<void> {
  const { currentSession, sessions, sessionsById, addToast, openRunTab } = context;
  const latest = useRef(context);
  useEffect(() => {
    latest.current = context;
  });

  const handleRequest = useCallback(
    (request: RunRequest) =>
      handleRunRequest(request, {
        currentSession: latest.current.currentSession,
        sessionsById: latest.current.sessionsById,
        addToast: latest.current.addToast,
        openRunTab: latest.current.openRunTab,
        log: runLog,
      }),
    [],
  );

  // Attached again whenever the current session, the list or the toast function change, so
  // each attachment is logged with the state it serves.
  useEffect(() => {
    const host = window as Window & RunQueueHost;
    const listenerContext = {
      activeSessionId: currentSession?.internalId ?? null,
      sessionsCount: sessions.length,
    };
    const handle = (request: RunRequest) =>
      handleRunRequest(request, {
        currentSession,
        sessionsById,
        addToast,
        openRunTab,
        log: runLog,
      });
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<RunRequest | null>).detail ?? {};
      void handle(detail);
    };
    runLog('Run command listener attached', listenerContext);
    host.__pvrRunQueueActive = true;
    window.addEventListener(RUN_COMMAND_EVENT, listener);
    const queued = host.__pvrRunQueue ?? [];
    if (queued.length > 0) {
      host.__pvrRunQueue = [];
      // Started one after the other in queue order, without waiting for each other.
      for (const { command, sessionId, source } of queued)
        void handle({ command, sessionId, source });
      runLog('Drained queued run commands', { count: queued.length });
    }
    return () => {
      runLog('Run command listener detached', listenerContext);
      host.__pvrRunQueueActive = false;
      window.removeEventListener(RUN_COMMAND_EVENT, listener);
    };
  }, [currentSession, sessions, sessionsById, addToast, openRunTab]);

  // Run requests the backend reads from the agent's own transcript: no screen arming needed,
  // the transcript never replays.
  useEffect(
    () =>
      bridgeCall('onAgentRunRequest', ({ internalId, command }) => {
        void handleRequest({ command, sessionId: internalId, source: 'codex' });
      }),
    [handleRequest],
  );

  useEffect(() => {
    const streamer = createRunOutputStreamer({
      sessionsById: () => latest.current.sessionsById,
      tabs: () => latest.current.currentTabs(),
      send: sendToAgent,
      log: runLog,
    });
    const unsubscribe = bridgeCall('onTerminalData', streamer.handleData);
    return () => {
      unsubscribe?.();
      streamer.dispose();
    };
  }, []);

  return handleRequest;
}
