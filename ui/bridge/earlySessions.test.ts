import { describe, expect, it } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { createCodexApi } from './codexApi';
import { askSessionsEarly } from './earlySessions';

function record(id: string) {
  return { internal_id: id, label: id };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function update(shell: FakeShell, ids: string[]) {
  shell.listeners.get('sessions-updated')?.forEach((handler) => {
    handler({ sessions: ids.map(record) });
  });
}

const ids = (result: unknown) =>
  (result as { sessions: { internalId: string }[] }).sessions.map((s) => s.internalId);

describe('askSessionsEarly', () => {
  it("answers the bridge's first load once; later loads ask the backend", async () => {
    const shell = new FakeShell({ load_sessions: () => ({ sessions: [record('local-1')] }) });
    const api = createCodexApi(shell, { sessions: askSessionsEarly(shell) });
    expect(shell.callsOf('load_sessions')).toHaveLength(1);

    expect(ids(await api.loadSessions())).toEqual(['local-1']);
    expect(shell.callsOf('load_sessions')).toHaveLength(1);
    await api.loadSessions();
    expect(shell.callsOf('load_sessions')).toHaveLength(2);
  });

  it.each([
    { when: 'before the answer (already in it)', before: true, want: ['answer'] },
    { when: 'after the answer (newer than it)', before: false, want: ['updated'] },
  ])('an update that arrives $when', async ({ before, want }) => {
    const answer = deferred<unknown>();
    const shell = new FakeShell({ load_sessions: () => answer.promise });
    const early = askSessionsEarly(shell);
    await Promise.resolve(); // the listener is registered
    if (before) update(shell, ['updated']);
    answer.resolve({ sessions: [record('answer')] });
    await answer.promise;
    await Promise.resolve();
    if (!before) update(shell, ['updated']);

    const api = createCodexApi(shell, { sessions: early });
    expect(ids(await api.loadSessions())).toEqual(want);
    // The early listener is gone once the list is taken: the view listens from then on.
    await Promise.resolve();
    expect(shell.listeners.get('sessions-updated')?.size ?? 0).toBe(0);
  });

  it('a list taken before its answer came is the answer, not an update after the taking', async () => {
    const answer = deferred<unknown>();
    const shell = new FakeShell({ load_sessions: () => answer.promise });
    const early = askSessionsEarly(shell);
    const taken = early.take();
    expect(early.take()).toBeUndefined();
    await Promise.resolve();
    update(shell, ['after-taking']);
    answer.resolve({ sessions: [record('answer')] });
    expect(await taken).toEqual({ sessions: [record('answer')] });
  });

  it('a failed ask fails the load that takes it, and an untaken one fails quietly', async () => {
    const failing = () => {
      throw new Error('backend gone');
    };
    const shell = new FakeShell({ load_sessions: failing });
    const api = createCodexApi(shell, { sessions: askSessionsEarly(shell) });
    await expect(api.loadSessions()).rejects.toThrow('backend gone');

    // Nobody takes this one: no unhandled rejection reaches the window (vitest fails on one).
    askSessionsEarly(new FakeShell({ load_sessions: failing }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
