import { badgeFor, type SessionStatus } from './sessionStatus';

interface Props {
  status: SessionStatus | undefined;
}

/** The agent's status beside a session's name: colour and text, so it reads without colour. */
export function StatusBadge({ status }: Props) {
  const badge = badgeFor(status);
  if (!badge) return null;
  return (
    <span
      className={`status-badge status-badge--${badge.tone}`}
      title={badge.title}
      data-status={status?.status}
    >
      {badge.tone === 'working' ? <span className="status-badge__spinner" aria-hidden /> : null}
      {badge.text}
    </span>
  );
}
