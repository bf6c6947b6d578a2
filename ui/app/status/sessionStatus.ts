/**
 * The live status of each session's agent as the backend announces it ("session-status"), and
 * what the view makes of it: badges, the window title, desktop notifications. Pure: no React,
 * no DOM.
 */

export type AgentStatus =
  | 'starting'
  | 'running'
  | 'working'
  | 'waiting'
  | 'done'
  | 'idle'
  | 'exited'
  | 'stopped'
  | 'disconnected';

const STATUSES: readonly string[] = [
  'starting',
  'running',
  'working',
  'waiting',
  'done',
  'idle',
  'exited',
  'stopped',
  'disconnected',
];

export interface SessionStatus {
  internalId: string;
  status: AgentStatus;
  detail: Record<string, unknown> | null;
  time: string;
}

export type StatusMap = ReadonlyMap<string, SessionStatus>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A "session-status" payload, or null for anything malformed. */
export function parseSessionStatus(payload: unknown): SessionStatus | null {
  if (!isRecord(payload)) return null;
  const { internalId, status, detail, time } = payload;
  if (typeof internalId !== 'string' || typeof status !== 'string') return null;
  if (!STATUSES.includes(status)) return null;
  return {
    internalId,
    status: status as AgentStatus,
    detail: isRecord(detail) ? detail : null,
    time: typeof time === 'string' ? time : '',
  };
}

/** The result of get_session_statuses as a map by session id. */
export function statusMapFrom(result: unknown): Map<string, SessionStatus> {
  const map = new Map<string, SessionStatus>();
  if (isRecord(result) && Array.isArray(result.statuses)) {
    for (const entry of result.statuses) {
      const parsed = parseSessionStatus(entry);
      if (parsed) map.set(parsed.internalId, parsed);
    }
  }
  return map;
}

/** Waiting for a decision, or a finished turn nobody has looked at: the user is needed. */
export function needsUser(status: SessionStatus | undefined): boolean {
  return status?.status === 'waiting' || status?.status === 'done';
}

export function countNeedingUser(statuses: StatusMap, sessionIds: readonly string[]): number {
  return sessionIds.filter((id) => needsUser(statuses.get(id))).length;
}

export function windowTitle(needing: number): string {
  return needing > 0 ? `(${needing}) Pavora` : 'Pavora';
}

function numberField(detail: Record<string, unknown> | null, key: string): number | null {
  const value = detail?.[key];
  return typeof value === 'number' ? value : null;
}

/** What ended the agent as its status tells it: the exit code, else the signal; null: neither. */
export function exitCause(status: SessionStatus): { code: number } | { signal: number } | null {
  const code = numberField(status.detail, 'code');
  if (code !== null) return { code };
  const signal = numberField(status.detail, 'signal');
  return signal === null ? null : { signal };
}

/** "exited 3", "exited (signal 9)". */
export function exitText(status: SessionStatus): string {
  const cause = exitCause(status);
  if (cause === null) return 'exited';
  return 'code' in cause ? `exited ${cause.code}` : `exited (signal ${cause.signal})`;
}

/** An end the user should hear of: a non-zero code or a signal. Our own stop is not one. */
export function endedWithError(status: SessionStatus): boolean {
  if (status.status !== 'exited') return false;
  const code = numberField(status.detail, 'code');
  return code === null || code !== 0;
}

export interface Badge {
  /** Modifier of "status-badge", e.g. "status-badge--waiting". */
  tone: 'working' | 'waiting' | 'done' | 'exited' | 'quiet';
  /** Shown text, so the badge reads without colour. */
  text: string;
  /** Hover text. */
  title: string;
}

/** The badge of a session, or null when there is nothing worth showing. */
export function badgeFor(status: SessionStatus | undefined): Badge | null {
  if (!status) return null;
  switch (status.status) {
    case 'working':
      return { tone: 'working', text: 'working', title: 'The agent is working' };
    case 'waiting': {
      const kind = typeof status.detail?.kind === 'string' ? status.detail.kind : '';
      return {
        tone: 'waiting',
        text: 'needs you',
        title: kind ? `The agent waits for your decision (${kind})` : 'The agent waits for you',
      };
    }
    case 'done':
      return { tone: 'done', text: '✓ done', title: 'The agent finished a turn' };
    case 'exited':
      return { tone: 'exited', text: exitText(status), title: 'The agent has ended' };
    case 'starting':
      return { tone: 'quiet', text: 'starting', title: 'The agent is starting' };
    case 'disconnected':
      return {
        tone: 'exited',
        text: 'disconnected',
        title: 'The connection to the host broke; the agent keeps running there',
      };
    default:
      return null;
  }
}

export interface DesktopNotification {
  title: string;
  body: string;
}

/**
 * What to tell the desktop when a session's status changes, or null. Only a change into
 * "waiting", "done" or an exit with an error counts; the same news twice is not news.
 */
export function notificationFor(
  previous: SessionStatus | undefined,
  next: SessionStatus,
  label: string,
): DesktopNotification | null {
  const same =
    previous?.status === next.status &&
    JSON.stringify(previous.detail) === JSON.stringify(next.detail);
  if (same) return null;
  const title = label.trim() || 'Untitled session';
  if (next.status === 'waiting')
    return { title, body: 'Needs you: the agent waits for a decision' };
  if (next.status === 'done') return { title, body: 'Done: the agent finished its turn' };
  if (endedWithError(next)) return { title, body: `The agent ${exitText(next)}` };
  return null;
}
