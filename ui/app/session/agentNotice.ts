import { exitCause, type SessionStatus } from '../status/sessionStatus';

/** What the terminal area says about a session whose agent is not running, or null. */
export interface AgentNotice {
  message: string;
  /** The agent could not be started: where to fix it is the Settings dialog. */
  startFailed: boolean;
  /** The connection to the agent's host broke while the agent goes on there. */
  reconnect: boolean;
}

const KEYS_NOT_SENT = 'What you type here is not sent.';

/**
 * The notice for a session: its agent failed to start, has ended, or refused what was typed
 * (`inputRefused`: the backend answered that no agent takes input). Pure.
 */
export function agentNoticeFor(
  status: SessionStatus | undefined,
  inputRefused: boolean,
): AgentNotice | null {
  const error = status?.detail?.error;
  if (status?.status === 'disconnected') {
    const message =
      typeof error === 'string' ? error : 'The connection to the host broke. ' + KEYS_NOT_SENT;
    return { message, startFailed: false, reconnect: true };
  }
  if (status?.status === 'exited' && typeof error === 'string') {
    return { message: error, startFailed: true, reconnect: false };
  }
  if (status?.status === 'exited' || status?.status === 'stopped') {
    const how = status.status === 'stopped' ? 'was stopped' : `has ended (${exitWords(status)})`;
    return { message: `Codex ${how}. ${KEYS_NOT_SENT}`, startFailed: false, reconnect: false };
  }
  if (inputRefused) {
    return {
      message: `Codex is not running in this session. ${KEYS_NOT_SENT}`,
      startFailed: false,
      reconnect: false,
    };
  }
  return null;
}

function exitWords(status: SessionStatus): string {
  const cause = exitCause(status);
  if (cause === null) return 'no exit code';
  return 'code' in cause ? `exit code ${cause.code}` : `signal ${cause.signal}`;
}
