import type { ChangeTotals, UiSession } from '../../bridge/types';
import { totalsLabel } from '../changes/changesModel';
import { isActivation } from '../keys';
import { NotificationSwitch } from '../status/NotificationSwitch';
import type { SessionStatus, StatusMap } from '../status/sessionStatus';
import { StatusBadge } from '../status/StatusBadge';
import { ContextBar } from '../usage/ContextMeter';
import { PlanLimits } from '../usage/PlanLimits';
import type { RateLimits, UsageMap } from '../usage/usage';
import { WorktreeBranch } from '../worktree/WorktreeBranch';
import { RemoteHost } from '../remote/RemoteHost';

interface Props {
  sessions: UiSession[];
  activeId: string | null;
  /** Run tabs per owning session. */
  runTabCounts: Map<string, number>;
  /** What each session's agent changed since the session began. */
  changeTotals: Map<string, ChangeTotals>;
  /** Live statuses of the agents, by session id. */
  statuses: StatusMap;
  /** The latest token usage, by session id. */
  usage: UsageMap;
  rateLimits: RateLimits | null;
  notificationsOn: boolean;
  onNotificationsChange: (on: boolean) => void;
  onNewSession: () => void;
  onImportSession: () => void;
  onOpenSettings: () => void;
  onSelect: (session: UiSession) => void;
  /** Opens the delete confirmation without selecting the session. */
  onDelete: (session: UiSession) => void;
  /** Puts a session's Codex id on the clipboard. */
  onCopyCodexId: (id: string) => void;
}

export function Sidebar(props: Props) {
  const {
    sessions,
    activeId,
    runTabCounts,
    changeTotals,
    statuses,
    onSelect,
    onDelete,
    onCopyCodexId,
  } = props;
  return (
    <aside className="sidebar">
      <div className="brand">Pavora</div>
      <button type="button" className="primary" onClick={props.onNewSession}>
        + New Session
      </button>
      <button type="button" className="ghost" onClick={props.onImportSession}>
        Import Session
      </button>
      <div className="sidebar__list">
        {sessions.length === 0 && (
          <div className="placeholder">No sessions yet. Start one to see it here.</div>
        )}
        {sessions.map((session) => (
          <SidebarItem
            key={session.internalId}
            session={session}
            active={session.internalId === activeId}
            runTabCount={runTabCounts.get(session.internalId) ?? 0}
            changes={totalsLabel(changeTotals.get(session.internalId))}
            status={statuses.get(session.internalId)}
            contextLeft={props.usage.get(session.internalId)?.contextLeftPercent}
            onSelect={onSelect}
            onDelete={onDelete}
            onCopyCodexId={onCopyCodexId}
          />
        ))}
      </div>
      <PlanLimits limits={props.rateLimits} />
      <NotificationSwitch on={props.notificationsOn} onChange={props.onNotificationsChange} />
      <button type="button" className="ghost sidebar__settings" onClick={props.onOpenSettings}>
        Settings…
      </button>
    </aside>
  );
}

interface ItemProps {
  session: UiSession;
  active: boolean;
  runTabCount: number;
  changes: string;
  status: SessionStatus | undefined;
  contextLeft: number | null | undefined;
  onSelect: (session: UiSession) => void;
  onDelete: (session: UiSession) => void;
  onCopyCodexId: (id: string) => void;
}

function SidebarItem(props: ItemProps) {
  const {
    session,
    active,
    runTabCount,
    changes,
    status,
    contextLeft,
    onSelect,
    onDelete,
    onCopyCodexId,
  } = props;
  return (
    <div
      className={`sidebar__item${active ? ' active' : ''}`}
      role="button"
      tabIndex={0}
      onClick={() => {
        onSelect(session);
      }}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || !isActivation(event)) return;
        event.preventDefault();
        onSelect(session);
      }}
    >
      <div className="sidebar__item-top">
        <span className="sidebar__label">{session.label || 'Untitled session'}</span>
        <StatusBadge status={status} />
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
            onDelete(session);
          }}
        >
          🗑️
        </button>
      </div>
      <div className="sidebar__meta">
        <span>{new Date(session.lastUsedAt).toLocaleString()}</span>
        {session.codexId ? (
          <button
            type="button"
            className="codex-id"
            title={`Codex session id ${session.codexId} (click to copy)`}
            onClick={(event) => {
              event.stopPropagation();
              if (session.codexId) onCopyCodexId(session.codexId);
            }}
          >
            {session.codexId}
          </button>
        ) : (
          <span className="codex-id codex-id--pending">No GUID yet</span>
        )}
        {changes && (
          <span className="change-count" title="Changed since the session began">
            {changes}
          </span>
        )}
        {runTabCount > 0 && (
          <span className="tab-count" title="Linked run tabs">
            ▶ {runTabCount}
          </span>
        )}
      </div>
      <WorktreeBranch session={session} />
      <RemoteHost session={session} />
      <ContextBar percentLeft={contextLeft} />
    </div>
  );
}
