import { describe, expect, it } from 'vitest';
import type { UiSession } from '../../bridge/types';
import { mergeSessions, sessionsReducer, sortSessions } from './useSessions';

function session(id: string, createdAt: string, codexId: string | null = null): UiSession {
  return {
    internalId: id,
    codexId,
    label: id,
    createdAt,
    lastUsedAt: createdAt,
    workingDir: `/w/${id}`,
    mode: 'normal',
    autoBootstrap: true,
    searchEnabled: false,
    autoRunTabs: false,
    runTabsInstructed: false,
    streamRunOutput: false,
    streamIntervalMs: 4000,
    streamErrorsOnly: false,
  };
}

const ids = (list: UiSession[]) => list.map((s) => s.internalId);

describe('sorting', () => {
  it('puts the newest first by parsed time and keeps the backend order for equal times', () => {
    const list = [
      session('old', '2026-01-01T10:00:00+00:00'),
      session('tieA', '2026-01-02T10:00:00+00:00'),
      // The same instant written in another zone must tie, not sort as text.
      session('tieB', '2026-01-02T11:00:00+01:00'),
      session('new', '2026-01-03T00:00:00+00:00'),
    ];
    expect(ids(sortSessions(list))).toEqual(['new', 'tieA', 'tieB', 'old']);
    expect(ids(list)[0]).toBe('old');
  });
});

describe('merging', () => {
  it.each([
    ['an empty list takes the new one whole', [], [session('a', 't', null)], [null]],
    [
      'a missing codexId keeps the known one',
      [session('a', 't', 'guid-a')],
      [session('a', 't', null)],
      ['guid-a'],
    ],
    [
      'an empty codexId keeps the known one',
      [session('a', 't', 'guid-a')],
      [session('a', 't', '')],
      ['guid-a'],
    ],
    [
      'a new codexId replaces the known one',
      [session('a', 't', 'guid-a')],
      [session('a', 't', 'guid-b')],
      ['guid-b'],
    ],
  ])('%s', (_name, current, incoming, codexIds) => {
    expect(mergeSessions(current, incoming).map((s) => s.codexId)).toEqual(codexIds);
  });

  it('drops sessions that are no longer sent', () => {
    const merged = mergeSessions(
      [session('a', 't'), session('b', 't')],
      [session('b', 't'), session('c', 't')],
    );
    expect(ids(merged)).toEqual(['b', 'c']);
  });
});

describe('activeId', () => {
  const a = session('a', '2026-01-02T00:00:00Z');
  const b = session('b', '2026-01-01T00:00:00Z');

  it('starts at the newest session and is never moved or cleared by updates', () => {
    let state = sessionsReducer(
      { sessions: [], activeId: null },
      { type: 'received', sessions: [] },
    );
    expect(state.activeId).toBeNull();
    state = sessionsReducer(state, { type: 'received', sessions: [b, a] });
    expect(state.activeId).toBe('a');
    state = sessionsReducer(state, { type: 'select', id: 'b' });
    state = sessionsReducer(state, { type: 'received', sessions: [a] });
    expect(state).toMatchObject({ activeId: 'b', sessions: [a] });
  });

  it('moves to the first remaining session when the active one is removed', () => {
    const start = { sessions: [a, b], activeId: 'a' };
    expect(sessionsReducer(start, { type: 'remove', id: 'a' }).activeId).toBe('b');
    expect(sessionsReducer(start, { type: 'remove', id: 'b' }).activeId).toBe('a');
    const only = { sessions: [a], activeId: 'a' };
    expect(sessionsReducer(only, { type: 'remove', id: 'a' })).toEqual({
      sessions: [],
      activeId: null,
    });
  });
});
