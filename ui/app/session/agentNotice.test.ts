import { describe, expect, it } from 'vitest';
import type { SessionStatus } from '../status/sessionStatus';
import { agentNoticeFor } from './agentNotice';

const status = (
  s: SessionStatus['status'],
  detail: Record<string, unknown> | null = null,
): SessionStatus => ({ internalId: 'local-1', status: s, detail, time: 't' });

describe('agentNoticeFor', () => {
  const notSent = 'What you type here is not sent.';
  it.each([
    ['a running agent', status('running'), false, null],
    ['a working agent that got input', status('working'), false, null],
    ['no status and no refusal', undefined, false, null],
    [
      'a failed start',
      status('exited', { error: 'Codex was not found.' }),
      false,
      { message: 'Codex was not found.', startFailed: true, reconnect: false },
    ],
    [
      'an exit with a code',
      status('exited', { code: 3 }),
      false,
      {
        message: `Codex has ended (exit code 3). ${notSent}`,
        startFailed: false,
        reconnect: false,
      },
    ],
    [
      'an exit by a signal',
      status('exited', { signal: 9 }),
      false,
      { message: `Codex has ended (signal 9). ${notSent}`, startFailed: false, reconnect: false },
    ],
    [
      'our own stop',
      status('stopped'),
      false,
      { message: `Codex was stopped. ${notSent}`, startFailed: false, reconnect: false },
    ],
    [
      'a broken connection to the host',
      status('disconnected', { error: 'The connection to h broke.' }),
      true,
      { message: 'The connection to h broke.', startFailed: false, reconnect: true },
    ],
    [
      'refused input without a status',
      undefined,
      true,
      {
        message: `Codex is not running in this session. ${notSent}`,
        startFailed: false,
        reconnect: false,
      },
    ],
  ])('%s', (_, given, refused, expected) => {
    expect(agentNoticeFor(given, refused)).toEqual(expected);
  });
});
