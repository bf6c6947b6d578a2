import { describe, expect, it } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { recordOutputEarly } from './earlyOutput';

const data = (internalId: string, text: string) =>
  ['terminal-data', { internalId, data: text }] as const;
const reset = (internalId: string) => ['terminal-reset', { internalId }] as const;

describe('recordOutputEarly', () => {
  it.each([
    {
      what: 'output after a reset is all the terminal printed',
      events: [reset('a'), data('a', 'one\r\n'), data('a', 'two\r\n')],
      want: [{ internalId: 'a', reset: true, data: 'one\r\ntwo\r\n', missedBefore: false }],
    },
    {
      what: 'output with no reset seen may lack its start',
      events: [data('a', 'later\r\n')],
      want: [{ internalId: 'a', reset: false, data: 'later\r\n', missedBefore: true }],
    },
    {
      what: 'a reset drops what came before it; terminals keep their first-heard order',
      events: [data('a', 'old'), data('b', 'b1'), reset('a'), data('a', 'new')],
      want: [
        { internalId: 'a', reset: true, data: 'new', missedBefore: false },
        { internalId: 'b', reset: false, data: 'b1', missedBefore: true },
      ],
    },
    {
      what: 'past the limit the oldest go, never half a surrogate pair, and the start is missed',
      events: [reset('a'), data('a', 'ab\u{1F600}cd')],
      limit: 3,
      want: [{ internalId: 'a', reset: true, data: 'cd', missedBefore: true }],
    },
    {
      what: 'payloads without an id or text are ignored',
      events: [['terminal-data', { data: 'x' }], ['terminal-reset', null], data('a', '')] as const,
      want: [],
    },
  ])(
    '$what',
    ({
      events,
      want,
      limit,
    }: {
      events: readonly (readonly [string, unknown])[];
      want: unknown;
      limit?: number;
    }) => {
      const shell = new FakeShell();
      const early = recordOutputEarly(shell, limit);
      for (const [event, payload] of events) shell.emit(event, payload);
      expect(early.take()).toEqual(want);
    },
  );

  it('is taken once; it then records nothing and stops listening', async () => {
    const shell = new FakeShell();
    const early = recordOutputEarly(shell);
    shell.emit(...data('a', 'one'));
    expect(early.take()).toHaveLength(1);
    shell.emit(...data('a', 'two'));
    expect(early.take()).toBeUndefined();
    await Promise.resolve();
    expect(shell.listeners.get('terminal-data')?.size ?? 0).toBe(0);
    expect(shell.listeners.get('terminal-reset')?.size ?? 0).toBe(0);
  });
});
