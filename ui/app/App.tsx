import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bridgeCall } from '../bridge/bridgeCall';
import { logToBackend } from '../bridge/logToBackend';
import { createRendererLogger } from '../bridge/rendererLogger';
import { afterNextPaint, useLoadedAfterFirstPaint } from './afterFirstPaint';
import { useChangeTotals } from './changes/useChangeTotals';
// Small and shown at once on a click, so it stays in the first chunk.
import { DeleteDialog } from './dialogs/DeleteDialog';
import { RunHeader } from './header/RunHeader';
import { SessionHeader } from './header/SessionHeader';
import { useProjectConfig } from './integrations/useProjectConfig';
import { useRunTabs } from './runTabs/useRunTabs';
import { windowShortcut, type ShortcutAction } from './shortcuts';
import { Sidebar } from './sidebar/Sidebar';
import { agentNoticeFor } from './session/agentNotice';
import { AgentNoticeBar } from './session/AgentNoticeBar';
import { useSessionFlows } from './session/useSessionFlows';
import { useSessions } from './session/useSessions';
import { useSessionAttention } from './status/useSessionAttention';
import { TabStrip } from './tabs/TabStrip';
import { agentTab, runTabCounts, type TabEntry } from './tabs/tabs';
import { useTabs } from './tabs/useTabs';
import { ToastStack } from './toasts/ToastStack';
import { useUsage } from './usage/useUsage';
import { useToasts } from './toasts/useToasts';

const logger = createRendererLogger('App');

// Loaded on first use: the diff view and its highlighter are the largest part of the page.
const ChangesPanel = lazy(() => import('./changes/ChangesPanel'));
// The first paint and the first calls to the backend need only the shell of the page: the
// terminal widget, the dialogs and the usage view load beside it, each in a chunk of its own.
// Once the shell is drawn they are all fetched (the widget by the view itself, below), so that
// the first click on a dialog finds its code there.
// Set once its chunk is loaded, which the view waits for (see afterFirstPaint.ts) rather than
// suspending on it: a Suspense boundary would hold it back for a further 300 ms.
let TerminalView: typeof import('../terminal/TerminalView').TerminalView | null = null;
const loadTerminalView = () =>
  import('../terminal/TerminalView').then((m) => {
    TerminalView = m.TerminalView;
    return m;
  });
const loadNewSessionDialog = () => import('./dialogs/NewSessionDialog');
const loadIntegrationsDialog = () => import('./integrations/IntegrationsDialog');
const loadSettingsDialog = () => import('./settings/SettingsDialog');
const loadHelpDialog = () => import('./dialogs/HelpDialog');
const loadUsageSummary = () => import('./usage/UsageSummary');
const NewSessionDialog = lazy(() =>
  loadNewSessionDialog().then((m) => ({ default: m.NewSessionDialog })),
);
const IntegrationsDialog = lazy(() =>
  loadIntegrationsDialog().then((m) => ({ default: m.IntegrationsDialog })),
);
const SettingsDialog = lazy(() =>
  loadSettingsDialog().then((m) => ({ default: m.SettingsDialog })),
);
const HelpDialog = lazy(() => loadHelpDialog().then((m) => ({ default: m.HelpDialog })));
const UsageSummary = lazy(() => loadUsageSummary().then((m) => ({ default: m.UsageSummary })));
function loadTheRest() {
  for (const load of [
    loadNewSessionDialog,
    loadIntegrationsDialog,
    loadSettingsDialog,
    loadHelpDialog,
    loadUsageSummary,
  ]) {
    load().catch((error: unknown) => {
      logger.error('Failed to load part of the page', { error: String(error) });
    });
  }
}

const LOADING_TEXT = 'Loading terminal output…';

function messageOf(payload: unknown): string {
  if (typeof payload === 'object' && payload !== null && 'message' in payload) {
    return String(payload.message);
  }
  return String(payload);
}

/** The main window's one view: it composes the parts and owns only which dialog is open. */
export function App() {
  const { sessions, activeId, setActiveId, removeSession } = useSessions();
  const { toasts, addToast, removeToast } = useToasts();
  const { tabs, activeTabId, activeTab, tabsByPtyId, dispatch, current } = useTabs(setActiveId);
  const [loading, setLoading] = useState(false);
  // What the terminal view shows: with no tab open it may show a task started outside the page.
  const [shownTerminal, setShownTerminal] = useState<string | null>(null);
  const [newOpen, setNewOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [integrationsOpen, setIntegrationsOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Input the backend refused for an agent that was not running, and the status it had then:
  // a later start (a new status) makes the refusal old news.
  const [refusedInput, setRefusedInput] = useState<{ id: string; statusTime: string } | null>(null);
  const [startingAgent, setStartingAgent] = useState<string | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  // Why a session's worktree could not be removed, shown in that session's confirmation.
  const [worktreeError, setWorktreeError] = useState<{ id: string; message: string | null } | null>(
    null,
  );
  // One delete at a time: each picks the neighbour that takes over from the list as it was when
  // it began, so a second one under way could hand the selection to a session already gone.
  const [deleting, setDeleting] = useState(false);
  const [changesOpen, setChangesOpen] = useState(false);
  const changeTotals = useChangeTotals();

  const sessionsById = useMemo(
    () => new Map(sessions.map((session) => [session.internalId, session])),
    [sessions],
  );
  const currentSession =
    (activeTab?.type === 'run' && activeTab.ownerSessionId
      ? sessionsById.get(activeTab.ownerSessionId)
      : sessionsById.get(activeTabId ?? activeId ?? '')) ?? null;
  const projectConfig = useProjectConfig(currentSession?.workingDir);
  const counts = useMemo(() => runTabCounts(tabs), [tabs]);

  const flows = useSessionFlows({
    sessions,
    sessionsById,
    activeId,
    setActiveId,
    removeSession,
    dispatchTabs: dispatch,
    currentTabs: current,
    loading,
    addToast,
  });
  const { ensureRunningById } = flows;

  // Mounted once its chunk is there, after the shell's first frame.
  const terminalViewLoaded = useLoadedAfterFirstPaint(loadTerminalView) !== null;
  useEffect(() => {
    afterNextPaint(loadTheRest);
  }, []);

  // Agent tabs follow their session's label and folder.
  useEffect(() => {
    dispatch({ type: 'sync', sessionsById });
  }, [dispatch, sessionsById]);

  // With sessions present there is always a selected tab.
  useEffect(() => {
    if (activeTabId !== null || sessions.length === 0) return;
    const target = (activeId !== null ? sessionsById.get(activeId) : undefined) ?? sessions[0];
    if (target) dispatch({ type: 'open', tab: agentTab(target), select: true });
  }, [dispatch, activeTabId, activeId, sessions, sessionsById]);

  useEffect(() => {
    logger.info('Renderer mounted', { platform: window.codexEnv?.platform ?? 'unknown' });
    const unsubscribe = bridgeCall('onSessionError', (payload) => {
      addToast(messageOf(payload), 'error');
    });
    return () => {
      unsubscribe?.();
    };
  }, [addToast]);

  // The window-wide shortcuts act on the view as it is when the key is pressed.
  const runShortcut = useRef<(action: ShortcutAction) => void>(() => undefined);
  useEffect(() => {
    runShortcut.current = (action) => {
      const { tabs: open, activeTabId: shownTab } = current();
      const at = open.findIndex((tab) => tab.id === shownTab);
      switch (action.type) {
        case 'quit':
          void bridgeCall('quitApp');
          break;
        case 'help':
          setHelpOpen(true);
          break;
        case 'newSession':
          setNewOpen(true);
          break;
        case 'nextTab':
        case 'previousTab': {
          if (open.length < 2) break;
          const step = action.type === 'nextTab' ? 1 : open.length - 1;
          const next = open[(Math.max(at, 0) + step) % open.length];
          if (next) flows.clickTab(next);
          break;
        }
        case 'closeTab': {
          const shown = open[at];
          if (shown) void flows.closeTab(shown);
          break;
        }
        case 'selectSession': {
          const session = sessions[action.index];
          if (session) void flows.selectSession(session);
          break;
        }
      }
    };
  });
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      const action = windowShortcut(event, window.codexEnv?.platform);
      if (action === null) return;
      // An open dialog keeps the keys, but for quitting.
      if (action.type !== 'quit' && document.querySelector('.dialog-backdrop')) return;
      event.preventDefault();
      event.stopPropagation();
      runShortcut.current(action);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, []);

  useEffect(() => {
    logToBackend('RunTabs', 'Tabs updated', {
      activeTabId,
      tabs: tabs.map((tab) => ({
        id: tab.id,
        type: tab.type,
        ownerSessionId: tab.ownerSessionId ?? null,
        sessionId: tab.sessionId ?? null,
        title: tab.title,
        command: tab.command ?? null,
      })),
    });
  }, [tabs, activeTabId]);

  // The shown agent is kept running whenever the selection lands on an agent tab.
  const currentId = currentSession?.internalId ?? null;
  const activeType = activeTab?.type ?? null;
  useEffect(() => {
    if (activeType !== 'codex' || currentId === null) return;
    void ensureRunningById(currentId);
  }, [currentId, activeType, ensureRunningById]);

  const openRunTab = useCallback(
    (tab: TabEntry, select: boolean) => {
      dispatch({ type: 'open', tab, select });
    },
    [dispatch],
  );

  const currentTabs = useCallback(() => current().tabs, [current]);
  useRunTabs({
    currentSession,
    sessions,
    sessionsById,
    tabs,
    tabsByPtyId,
    currentTabs,
    addToast,
    openRunTab,
  });

  // The agent whose terminal is shown; a run tab shows a task, not its owner's agent.
  const shownSessionId = activeTab?.type === 'codex' ? (activeTab.sessionId ?? activeTab.id) : null;
  const { selectSession } = flows;
  const showSession = useCallback(
    (id: string) => {
      const session = sessionsById.get(id);
      if (session) void selectSession(session);
    },
    [sessionsById, selectSession],
  );
  const attention = useSessionAttention({ sessions, shownSessionId, onShowSession: showSession });
  const usage = useUsage({
    sessions,
    shownSessionId,
    notificationsOn: attention.notificationsOn,
  });

  const shownStatus = shownSessionId ? attention.statuses.get(shownSessionId) : undefined;
  const notice =
    shownSessionId === null
      ? null
      : agentNoticeFor(
          shownStatus,
          refusedInput?.id === shownSessionId &&
            refusedInput.statusTime === (shownStatus?.time ?? ''),
        );
  const onInputRefused = useCallback(
    (id: string) => {
      setRefusedInput({ id, statusTime: attention.statuses.get(id)?.time ?? '' });
    },
    [attention.statuses],
  );
  const { startAgent } = flows;
  const startShownAgent = () => {
    if (shownSessionId === null || startingAgent !== null) return;
    const id = shownSessionId;
    setStartingAgent(id);
    void startAgent(id)
      .catch((error: unknown) => {
        logToBackend('App', 'Start agent error', { internalId: id, error: String(error) });
        addToast('Failed to start the agent', 'error');
      })
      .finally(() => {
        setStartingAgent(null);
      });
  };

  const confirmDelete = async (removeWorktree = false) => {
    const id = pendingDeleteId;
    if (id === null || deleting) return;
    setDeleting(true);
    try {
      const outcome = await flows.deleteSession(id, removeWorktree);
      // The confirmation may have been cancelled meanwhile, or opened for another session.
      if (outcome.deleted) {
        setPendingDeleteId((pending) => (pending === id ? null : pending));
      } else if (removeWorktree) {
        setWorktreeError({ id, message: outcome.error });
      }
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className="app-shell">
      <Sidebar
        sessions={sessions}
        activeId={activeId}
        runTabCounts={counts}
        changeTotals={changeTotals}
        statuses={attention.statuses}
        usage={usage.usage}
        rateLimits={usage.limits}
        notificationsOn={attention.notificationsOn}
        onNotificationsChange={attention.setNotificationsOn}
        onNewSession={() => {
          setNewOpen(true);
        }}
        onImportSession={() => {
          setImportOpen(true);
        }}
        onOpenSettings={() => {
          setSettingsOpen(true);
        }}
        onSelect={(session) => void flows.selectSession(session)}
        onDelete={(session) => {
          setPendingDeleteId(session.internalId);
        }}
        onCopyCodexId={(id) => {
          void bridgeCall('writeClipboard', id)
            ?.catch(() => false)
            .then((copied) => {
              addToast(copied ? 'Codex session id copied' : 'Could not copy the id', 'info');
            });
        }}
      />

      <main className="workspace">
        <TabStrip
          tabs={tabs}
          activeTabId={activeTabId}
          sessionsById={sessionsById}
          statuses={attention.statuses}
          loading={loading}
          onSelect={flows.clickTab}
          onClose={(tab) => void flows.closeTab(tab)}
        />

        <header className="workspace__header">
          {activeTab?.type === 'run' ? (
            <RunHeader
              tab={activeTab}
              owner={
                activeTab.ownerSessionId ? sessionsById.get(activeTab.ownerSessionId) : undefined
              }
            />
          ) : (
            currentSession && <SessionHeader session={currentSession} />
          )}
          <div className="badge-group">
            {currentSession && (
              <Suspense fallback={null}>
                <UsageSummary
                  usage={usage.usage.get(currentSession.internalId)}
                  all={usage.usage}
                  sessions={sessions}
                  prices={usage.prices}
                />
              </Suspense>
            )}
            {activeTab?.type !== 'run' && currentSession && (
              <button
                type="button"
                className={changesOpen ? 'primary' : 'ghost'}
                aria-pressed={changesOpen}
                title={
                  currentSession.remote
                    ? `The Changes view covers sessions on this computer; this one runs on ${currentSession.remote}`
                    : undefined
                }
                onClick={() => {
                  setChangesOpen((open) => !open);
                }}
              >
                Changes
              </button>
            )}
            <button
              type="button"
              className="ghost"
              onClick={() => {
                setIntegrationsOpen(true);
              }}
            >
              Integrations…
            </button>
            <button
              type="button"
              className="ghost"
              aria-label="Help"
              title="Keyboard shortcuts (F1)"
              onClick={() => {
                setHelpOpen(true);
              }}
            >
              ?
            </button>
          </div>
        </header>

        <div className="workspace__split">
          <section className="terminal-placeholder">
            <div className="terminal-title">Terminal</div>
            {notice && (
              <AgentNoticeBar
                notice={notice}
                starting={startingAgent !== null}
                onStart={startShownAgent}
                onOpenSettings={() => {
                  setSettingsOpen(true);
                }}
              />
            )}
            {terminalViewLoaded && TerminalView && (
              <TerminalView
                terminalId={activeTab?.ptyId ?? null}
                allowRunCommand={
                  activeTab?.type === 'codex' && currentSession?.autoRunTabs === true
                }
                startedHere={
                  activeTab?.type === 'run' ||
                  (activeTab !== null && flows.createdIds.has(activeTab.id))
                }
                onLoadingChange={setLoading}
                onInputRefused={onInputRefused}
                onShownChange={setShownTerminal}
              />
            )}
            {loading && <div className="terminal-overlay">{LOADING_TEXT}</div>}
            {activeTab === null && shownTerminal === null && (
              <div className="terminal-empty">
                <p>
                  Create a session with <strong>+ New Session</strong>; Pavora runs the{' '}
                  <code>codex</code> command found on PATH in the folder you choose.
                </p>
                <p>
                  No <code>codex</code> yet? Install it with{' '}
                  <code>npm install -g @openai/codex</code> and sign in once with{' '}
                  <code>codex login</code> in a terminal.
                </p>
                <p>Press F1 for the keyboard shortcuts.</p>
              </div>
            )}
          </section>
          {changesOpen && activeTab?.type !== 'run' && currentSession && (
            <Suspense fallback={<div className="changes-panel changes-note">Loading changes…</div>}>
              <ChangesPanel
                key={currentSession.internalId}
                session={currentSession}
                addToast={addToast}
              />
            </Suspense>
          )}
        </div>
      </main>

      <Suspense fallback={null}>
        <NewSessionDialog
          open={newOpen}
          onClose={() => {
            setNewOpen(false);
          }}
          onCreated={(id) => {
            flows.completeCreation(id, false);
          }}
          onError={(message) => {
            addToast(message, 'error');
          }}
        />
        <NewSessionDialog
          open={importOpen}
          importGuid
          onClose={() => {
            setImportOpen(false);
          }}
          onCreated={(id) => {
            flows.completeCreation(id, true);
          }}
          onError={(message) => {
            addToast(message, 'error');
          }}
        />
        <IntegrationsDialog
          open={integrationsOpen}
          workingDir={currentSession?.workingDir ?? ''}
          sessionId={currentSession?.internalId ?? null}
          session={currentSession}
          initialConfig={projectConfig}
          onClose={() => {
            setIntegrationsOpen(false);
          }}
          onSaved={() => {
            addToast('Integrations saved', 'success');
          }}
        />
        <SettingsDialog
          open={settingsOpen}
          onClose={() => {
            setSettingsOpen(false);
          }}
          onSaved={(settings) => {
            usage.showSettings(settings);
            addToast('Settings saved', 'success');
          }}
        />
        <HelpDialog
          open={helpOpen}
          onClose={() => {
            setHelpOpen(false);
          }}
        />
      </Suspense>
      {pendingDeleteId !== null && (
        <DeleteDialog
          session={sessionsById.get(pendingDeleteId) ?? null}
          worktreeError={worktreeError?.id === pendingDeleteId ? worktreeError.message : null}
          busy={deleting}
          onCancel={() => {
            setPendingDeleteId(null);
            setWorktreeError(null);
          }}
          onDelete={() => void confirmDelete()}
          onRemoveWorktree={() => void confirmDelete(true)}
        />
      )}
      <ToastStack toasts={toasts} onClose={removeToast} />
    </div>
  );
}
