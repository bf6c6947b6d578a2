import type { AgentNotice } from './agentNotice';

interface Props {
  notice: AgentNotice;
  starting: boolean;
  onStart: () => void;
  onOpenSettings: () => void;
}

/**
 * Shown over the top of the terminal while the session's agent is not running here: it starts
 * it again, or attaches again to one that runs on another machine.
 */
export function AgentNoticeBar({ notice, starting, onStart, onOpenSettings }: Props) {
  return (
    <div className="agent-notice" role="alert">
      <p className="agent-notice__text">{notice.message}</p>
      <div className="agent-notice__actions">
        <button type="button" className="primary" disabled={starting} onClick={onStart}>
          {notice.reconnect
            ? starting
              ? 'Reconnecting…'
              : 'Reconnect'
            : starting
              ? 'Starting…'
              : 'Start agent'}
        </button>
        {notice.startFailed && (
          <button type="button" className="ghost" onClick={onOpenSettings}>
            Settings…
          </button>
        )}
      </div>
    </div>
  );
}
