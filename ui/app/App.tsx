import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { ContextMap, UiSession } from '../bridge/types';
import { createRendererLogger } from '../bridge/rendererLogger';
import { TerminalView } from '../terminal/TerminalView';
import { IntegrationsDialog } from './IntegrationsDialog';
import { NewSessionDialog } from './NewSessionDialog';
import { isQuitShortcut } from './quitShortcut';
import {
  agentTab,
  isOwnedBy,
  placeholderTab,
  runTabCounts,
  syncAgentTabs,
  tabsAfterDelete,
  withTab,
  type TabEntry,
} from './tabs';
import { ToastStack } from './ToastStack';
import { useProjectConfig } from './useProjectConfig';
import { useRunTabs } from './useRunTabs';
import { useSessions } from './useSessions';
import { useToasts } from './useToasts';

const logger = createRendererLogger('App');

const LOADING_TEXT = 'Loading terminal output…';
const DELETE_TIMEOUT_MS = 3000;

/** Lines for the backend's renderer log; nobody waits for them, failures reach the global handler. */
function logToBackend(scope: string, msg: string, ctx: ContextMap): void {
  const log = window.codexApi?.logRenderer;
  if (log) void log(scope, msg, ctx);
}

function focusTerminal(): void {
  window.dispatchEvent(new CustomEvent('pvr-focus-terminal'));
}

function isActivation(event: KeyboardEvent): boolean {
  return event.key === 'Enter' || event.key === ' ';
}

function messageOf(payload: unknown): string {
  if (typeof payload === 'object' && payload !== null && 'message' in payload) {
    return String(payload.message);
  }
  return String(payload);
}

function tabText(tab: TabEntry, sessionsById: Map<string, UiSession>): string {
  if (tab.type === 'codex') {
    return sessionsById.get(tab.sessionId ?? tab.id)?.label || tab.title || 'Untitled';
  }
  return tab.title || tab.command || 'Run';
}

function OnOffSelect(props: { label: string; value: boolean; onChange: (on: boolean) => void }) {
  return (
    <select
      aria-label={props.label}
      value={props.value ? 'on' : 'off'}
      onChange={(event) => {
        props.onChange(event.target.value === 'on');
      }}
    >
      <option value="off">Off</option>
      <option value="on">On</option>
    </select>
  );
}

const Divider = () => <span className="divider">•</span>;

export function App() {
  const { sessions, activeId, setActiveId, removeSession } = useSessions();
  const { toasts, addToast, removeToast } = useToasts();
  const [tabs, setTabs] = useState<TabEntry[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [newOpen, setNewOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [integrationsOpen, setIntegrationsOpen] = useState(false);
  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  // Sessions this window knows to have a running agent; it only grows.
  const startedIds = useRef(new Set<string>());

  const sessionsById = useMemo(
    () => new Map(sessions.map((session) => [session.internalId, session])),
    [sessions],
  );
  const tabsByPtyId = useMemo(
    () => new Map(tabs.flatMap((tab) => (tab.ptyId ? [[tab.ptyId, tab] as const] : []))),
    [tabs],
  );
  const activeTab = tabs.find((tab) => tab.id === activeTabId) ?? null;
  const currentSession =
    (activeTab?.type === 'run' && activeTab.ownerSessionId
      ? sessionsById.get(activeTab.ownerSessionId)
      : sessionsById.get(activeTabId ?? activeId ?? '')) ?? null;
  const projectConfig = useProjectConfig(currentSession?.workingDir);
  const counts = useMemo(() => runTabCounts(tabs), [tabs]);

  // Async flows read the state as it is when they resume, not as it was when they started.
  const latest = useRef({ sessions, sessionsById, tabs, activeTabId, activeId });
  useEffect(() => {
    latest.current = { sessions, sessionsById, tabs, activeTabId, activeId };
  });

  // Agent tabs follow their session's label and folder.
  const [syncedSessions, setSyncedSessions] = useState(sessions);
  if (syncedSessions !== sessions) {
    setSyncedSessions(sessions);
    setTabs((current) => syncAgentTabs(current, sessionsById));
  }

  // With sessions present there is always a selected tab.
  if (activeTabId === null && sessions.length > 0) {
    const target = (activeId !== null ? sessionsById.get(activeId) : undefined) ?? sessions[0];
    if (target) {
      setTabs((current) => withTab(current, agentTab(target)));
      setActiveTabId(target.internalId);
      if (activeId !== target.internalId) setActiveId(target.internalId);
    }
  }

  // An incoming update replaces what is being typed into the name field.
  const [nameText, setNameText] = useState('');
  const [nameSource, setNameSource] = useState<UiSession | null>(null);
  if (nameSource !== currentSession) {
    setNameSource(currentSession);
    setNameText(currentSession?.label ?? '');
  }

  useEffect(() => {
    logger.info('Renderer mounted', { platform: window.codexEnv?.platform ?? 'unknown' });
    const unsubscribe = window.codexApi?.onSessionError?.((payload) => {
      addToast(messageOf(payload), 'error');
    });
    return () => {
      unsubscribe?.();
    };
  }, [addToast]);

  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (!isQuitShortcut(event, window.codexEnv?.platform)) return;
      event.preventDefault();
      event.stopPropagation();
      const quit = window.codexApi?.quitApp;
      if (quit) void quit();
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

  const ensureRunning = useCallback(
    async (session: UiSession | undefined) => {
      const ensure = window.codexApi?.ensureSessionRunning;
      if (!session?.codexId || !ensure) return;
      const result = await ensure(session.internalId);
      if (result.ok === false && result.error) {
        addToast(result.error, 'error');
      } else if (result.resumed === true) {
        startedIds.current.add(session.internalId);
      }
    },
    [addToast],
  );

  const currentId = currentSession?.internalId ?? null;
  const activeType = activeTab?.type ?? null;
  useEffect(() => {
    if (activeType !== 'codex' || currentId === null) return;
    void ensureRunning(latest.current.sessionsById.get(currentId));
  }, [currentId, activeType, ensureRunning]);

  const selectTab = useCallback(
    (tab: TabEntry) => {
      setActiveTabId(tab.id);
      if (tab.type === 'codex') setActiveId(tab.sessionId ?? tab.id);
      else if (tab.ownerSessionId) setActiveId(tab.ownerSessionId);
    },
    [setActiveId],
  );

  const openRunTab = useCallback(
    (tab: TabEntry) => {
      setTabs((current) => withTab(current, tab));
      selectTab(tab);
    },
    [selectTab],
  );

  useRunTabs({
    currentSession,
    sessions,
    sessionsById,
    tabs,
    tabsByPtyId,
    addToast,
    openRunTab,
  });

  const selectSession = async (session: UiSession) => {
    const id = session.internalId;
    if (id === activeTabId) return;
    if (loading) {
      addToast('Please wait, loading terminal output…', 'info');
      return;
    }
    const hadTab = tabs.some((tab) => tab.id === id);
    setTabs((current) => withTab(current, agentTab(session)));
    setActiveId(id);
    setActiveTabId(id);
    if (hadTab || startedIds.current.has(id)) {
      await ensureRunning(session);
      focusTerminal();
      return;
    }
    if (!session.codexId) {
      addToast(
        'This session has no Codex ID yet. Start a new session or exit once to capture ID.',
        'error',
      );
      return;
    }
    const resume = window.codexApi?.resumeSession;
    if (!resume) return;
    const result = await resume(id);
    if (result.ok === true) {
      startedIds.current.add(id);
      focusTerminal();
    } else if (result.error) {
      addToast(result.error, 'error');
    }
  };

  const clickTab = (tab: TabEntry) => {
    if (tab.id === activeTabId || loading) return;
    selectTab(tab);
    if (tab.type === 'codex') void ensureRunning(sessionsById.get(tab.sessionId ?? tab.id));
  };

  const closeTab = async (tab: TabEntry) => {
    const stop = window.codexApi?.stopTerminalTask;
    if (tab.type === 'run' && tab.ptyId && stop) await stop(tab.ptyId);
    const remaining = latest.current.tabs.filter((entry) => entry.id !== tab.id);
    setTabs((current) => current.filter((entry) => entry.id !== tab.id));
    if (latest.current.activeTabId === tab.id) {
      const first = remaining[0];
      if (first) selectTab(first);
      else setActiveTabId(null);
    }
  };

  const completeCreation = (id: string, imported: boolean) => {
    setActiveId(id);
    setActiveTabId(id);
    const session = latest.current.sessionsById.get(id);
    const title = imported ? 'Imported session' : 'New session';
    setTabs((current) => withTab(current, session ? agentTab(session) : placeholderTab(id, title)));
    if (!imported) startedIds.current.add(id);
    addToast(imported ? 'Session imported' : 'Session created', 'success');
    setTimeout(focusTerminal, 0);
  };

  const confirmDelete = async () => {
    const id = pendingDeleteId;
    if (id === null) return;
    logToBackend('App', 'Delete session click', { internalId: id });
    const api = window.codexApi;
    const deleteSession = api?.deleteSession;
    if (!deleteSession) {
      addToast('Delete API unavailable', 'error');
      return;
    }
    const list = latest.current.sessions;
    const index = list.findIndex((session) => session.internalId === id);
    const neighbour = index < 0 ? null : (list[index + 1] ?? list[index - 1] ?? null);
    try {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<{ ok: boolean; error: string }>((resolve) => {
        timer = setTimeout(() => {
          resolve({ ok: false, error: 'Delete timed out' });
        }, DELETE_TIMEOUT_MS);
      });
      const result = await Promise.race([deleteSession(id), timeout]).finally(() => {
        clearTimeout(timer);
      });
      logToBackend('App', 'Delete session response', {
        internalId: id,
        ok: result.ok ?? false,
        error: result.error ?? null,
      });
      if (result.ok !== true) {
        addToast(result.error || 'Failed to delete session', 'error');
        return;
      }
      const wasActive = latest.current.activeId === id;
      removeSession(id);
      if (wasActive) setActiveId(neighbour?.internalId ?? null);

      // One after the other: each stop kills a process group, and order keeps the log readable.
      for (const tab of latest.current.tabs.filter((entry) => isOwnedBy(entry, id))) {
        if (tab.ptyId && api.stopTerminalTask) await api.stopTerminalTask(tab.ptyId);
      }

      const activeWasDeleted = latest.current.tabs.some(
        (tab) => tab.id === latest.current.activeTabId && (tab.id === id || isOwnedBy(tab, id)),
      );
      setTabs((current) => tabsAfterDelete(current, id, neighbour));
      if (activeWasDeleted) setActiveTabId(neighbour?.internalId ?? null);
      setPendingDeleteId(null);
      addToast('Session deleted', 'success');
    } catch (error) {
      logToBackend('App', 'Delete session error', { internalId: id, error: String(error) });
      addToast('Failed to delete session', 'error');
    }
  };

  const renameCurrent = () => {
    const rename = window.codexApi?.renameSession;
    if (!currentSession || !rename) return;
    void rename(currentSession.internalId, nameText.trim() || 'Untitled');
  };

  const changeMode = async (session: UiSession, mode: string) => {
    const api = window.codexApi;
    if (!api?.confirmModeChange || !api.changeSessionMode) return;
    const { confirmed } = await api.confirmModeChange(mode);
    if (confirmed) await api.changeSessionMode(session.internalId, mode as UiSession['mode']);
  };

  const changeFolder = async (session: UiSession) => {
    const api = window.codexApi;
    if (!api?.pickWorkingDirectory || !api.confirmWorkingDirChange) return;
    const { path } = await api.pickWorkingDirectory();
    if (!path) return;
    const { confirmed } = await api.confirmWorkingDirChange();
    if (confirmed && api.changeSessionWorkingDir) {
      await api.changeSessionWorkingDir(session.internalId, path);
    }
  };

  const changeStream = (
    session: UiSession,
    patch: Partial<Pick<UiSession, 'streamRunOutput' | 'streamIntervalMs' | 'streamErrorsOnly'>>,
  ) => {
    const change = window.codexApi?.changeSessionStreamOutput;
    if (!change) return;
    const next = { ...session, ...patch };
    void change(
      session.internalId,
      next.streamRunOutput,
      next.streamIntervalMs,
      next.streamErrorsOnly,
    );
  };

  const renderSessionHeader = (session: UiSession) => (
    <div>
      <input
        className="title-input"
        aria-label="Session name"
        placeholder="Session label"
        value={nameText}
        onChange={(event) => {
          setNameText(event.target.value);
        }}
        onBlur={renameCurrent}
        onKeyDown={(event) => {
          if (event.key === 'Enter') event.currentTarget.blur();
        }}
      />
      <div className="subtitle">
        <span className="mode-control">
          Mode:
          <select
            aria-label="Mode"
            value={session.mode}
            onChange={(event) => void changeMode(session, event.target.value)}
          >
            <option value="normal">Normal</option>
            <option value="dangerous">Dangerous</option>
          </select>
        </span>
        {session.mode === 'dangerous' && (
          <span className="danger-msg">Bypasses approvals &amp; sandbox. Proceed cautiously.</span>
        )}
        <Divider />
        <span className="mode-control">
          Search:
          <OnOffSelect
            label="Search"
            value={session.searchEnabled}
            onChange={(on) => {
              const change = window.codexApi?.changeSessionSearch;
              if (change) void change(session.internalId, on);
            }}
          />
        </span>
        <Divider />
        <span className="mode-control">
          Run tabs:
          <OnOffSelect
            label="Run tabs"
            value={session.autoRunTabs}
            onChange={(on) => {
              const change = window.codexApi?.changeSessionAutoRunTabs;
              if (change) void change(session.internalId, on);
            }}
          />
        </span>
        <Divider />
        <span className="mode-control">
          Run output:
          <OnOffSelect
            label="Run output"
            value={session.streamRunOutput}
            onChange={(on) => {
              changeStream(session, { streamRunOutput: on });
            }}
          />
        </span>
        {session.streamRunOutput && (
          <>
            <Divider />
            <span className="mode-control">
              Interval:
              <select
                aria-label="Interval"
                value={session.streamIntervalMs}
                onChange={(event) => {
                  changeStream(session, { streamIntervalMs: Number(event.target.value) });
                }}
              >
                <option value={2000}>2s</option>
                <option value={4000}>4s</option>
                <option value={8000}>8s</option>
              </select>
            </span>
            <Divider />
            <span className="mode-control">
              Errors only:
              <OnOffSelect
                label="Errors only"
                value={session.streamErrorsOnly}
                onChange={(on) => {
                  changeStream(session, { streamErrorsOnly: on });
                }}
              />
            </span>
          </>
        )}
        <Divider />
        <span className="folder-control">
          Folder: {session.workingDir}{' '}
          <button type="button" className="linkish" onClick={() => void changeFolder(session)}>
            Change…
          </button>
        </span>
      </div>
    </div>
  );

  const renderRunHeader = (tab: TabEntry) => {
    const owner = tab.ownerSessionId ? sessionsById.get(tab.ownerSessionId) : undefined;
    return (
      <div className="run-header">
        <div className="run-title">Run: {tab.command ?? tab.title}</div>
        <div className="subtitle">
          {owner && (
            <>
              <span className="mode-control">Linked to: {owner.label}</span>
              <Divider />
            </>
          )}
          <span className="folder-control">
            Folder: {tab.workingDir || owner?.workingDir || 'Unknown'}
          </span>
        </div>
      </div>
    );
  };

  const pendingDelete = pendingDeleteId !== null;

  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="brand">Pavora</div>
        <button
          type="button"
          className="primary"
          onClick={() => {
            setNewOpen(true);
          }}
        >
          + New Session
        </button>
        <button
          type="button"
          className="ghost"
          onClick={() => {
            setImportOpen(true);
          }}
        >
          Import Session
        </button>
        <div className="sidebar__list">
          {sessions.length === 0 && (
            <div className="placeholder">No sessions yet. Start one to see it here.</div>
          )}
          {sessions.map((session) => {
            const count = counts.get(session.internalId) ?? 0;
            return (
              <div
                key={session.internalId}
                className={`sidebar__item${session.internalId === activeId ? ' active' : ''}`}
                role="button"
                tabIndex={0}
                onClick={() => void selectSession(session)}
                onKeyDown={(event) => {
                  if (event.target !== event.currentTarget || !isActivation(event)) return;
                  event.preventDefault();
                  void selectSession(session);
                }}
              >
                <div className="sidebar__item-top">
                  <span className="sidebar__label">{session.label || 'Untitled session'}</span>
                  {session.mode === 'dangerous' ? (
                    <span className="mode-badge danger">⚠️</span>
                  ) : (
                    <span className="mode-badge safe">🛡️</span>
                  )}
                  {session.searchEnabled && (
                    <span className="mode-badge search" title="Web search enabled">
                      🔍
                    </span>
                  )}
                  {session.streamRunOutput && (
                    <span className="mode-badge stream" title="Run tab output streaming enabled">
                      📡
                    </span>
                  )}
                  <button
                    type="button"
                    className="icon-button"
                    title="Delete session"
                    onClick={(event) => {
                      event.stopPropagation();
                      setPendingDeleteId(session.internalId);
                    }}
                  >
                    🗑️
                  </button>
                </div>
                <div className="sidebar__meta">
                  <span>{new Date(session.lastUsedAt).toLocaleString()}</span>
                  {session.codexId ? (
                    <span className="codex-id" title="Codex session id">
                      {session.codexId}
                    </span>
                  ) : (
                    <span className="codex-id codex-id--pending">No GUID yet</span>
                  )}
                  {count > 0 && (
                    <span className="tab-count" title="Linked run tabs">
                      ▶ {count}
                    </span>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      </aside>

      <main className="workspace">
        <div className="tabbar" role="tablist">
          {tabs.map((tab) => {
            const text = tabText(tab, sessionsById);
            const owner =
              tab.type === 'run' && tab.ownerSessionId
                ? sessionsById.get(tab.ownerSessionId)
                : undefined;
            const hover =
              tab.type === 'codex'
                ? text
                : `${tab.command || text}${owner ? ` — linked to ${owner.label}` : ''}`;
            const selected = tab.id === activeTabId;
            return (
              <div
                key={tab.id}
                className={`tab${selected ? ' tab--active' : ''}${loading ? ' tab--disabled' : ''}`}
                role="tab"
                aria-selected={selected}
                tabIndex={loading ? -1 : 0}
                title={hover}
                onClick={() => {
                  clickTab(tab);
                }}
                onKeyDown={(event) => {
                  if (event.target !== event.currentTarget || !isActivation(event)) return;
                  event.preventDefault();
                  clickTab(tab);
                }}
              >
                <span className={`tab__label${tab.type === 'run' ? ' tab__label--run' : ''}`}>
                  {tab.type === 'run' && <span className="tab__icon">▶</span>}
                  {text}
                </span>
                {owner && (
                  <span className="tab__link" title={`Linked to ${owner.label}`}>
                    ↔ {owner.label}
                  </span>
                )}
                <button
                  type="button"
                  className="icon-button"
                  title="Close tab"
                  onClick={(event) => {
                    event.stopPropagation();
                    void closeTab(tab);
                  }}
                >
                  ✕
                </button>
              </div>
            );
          })}
        </div>

        <header className="workspace__header">
          {activeTab?.type === 'run'
            ? renderRunHeader(activeTab)
            : currentSession && renderSessionHeader(currentSession)}
          <div className="badge-group">
            <button
              type="button"
              className="ghost"
              onClick={() => {
                setIntegrationsOpen(true);
              }}
            >
              Integrations…
            </button>
          </div>
        </header>

        <section className="terminal-placeholder">
          <div className="terminal-title">Terminal</div>
          <TerminalView
            terminalId={activeTab?.ptyId ?? null}
            allowRunCommand={activeTab?.type === 'codex' && currentSession?.autoRunTabs === true}
            onLoadingChange={setLoading}
          />
          {loading && <div className="terminal-overlay">{LOADING_TEXT}</div>}
        </section>
        {loading && <div className="workspace-overlay">{LOADING_TEXT}</div>}
      </main>

      <NewSessionDialog
        open={newOpen}
        onClose={() => {
          setNewOpen(false);
        }}
        onCreated={(id) => {
          completeCreation(id, false);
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
          completeCreation(id, true);
        }}
        onError={(message) => {
          addToast(message, 'error');
        }}
      />
      <IntegrationsDialog
        open={integrationsOpen}
        workingDir={currentSession?.workingDir ?? ''}
        sessionId={currentSession?.internalId ?? null}
        initialConfig={projectConfig}
        onClose={() => {
          setIntegrationsOpen(false);
        }}
        onSaved={() => {
          addToast('Integrations saved', 'success');
        }}
      />
      {pendingDelete && (
        <div className="dialog-backdrop">
          <div className="dialog" role="dialog" aria-label="Delete session?">
            <div className="dialog__header">
              <div className="dialog__title">Delete session?</div>
            </div>
            <div className="dialog__body">
              <p>This will remove the session from the list. Project files remain untouched.</p>
            </div>
            <div className="dialog__footer">
              <button
                type="button"
                className="ghost"
                onClick={() => {
                  setPendingDeleteId(null);
                }}
              >
                Cancel
              </button>
              <button type="button" className="primary" onClick={() => void confirmDelete()}>
                Delete
              </button>
            </div>
          </div>
        </div>
      )}
      <ToastStack toasts={toasts} onClose={removeToast} />
    </div>
  );
}
