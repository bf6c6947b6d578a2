import { describe, expect, it } from 'vitest';
import type { UiSession } from '../../bridge/types';
import { reduceTabs, type TabAction, type TabEntry, type TabState } from './tabs';

const session = (id: string) =>
  ({ internalId: id, label: id, workingDir: `/w/${id}` }) as UiSession;
const agent = (id: string): TabEntry => ({
  id,
  type: 'codex',
  title: id,
  ptyId: id,
  sessionId: id,
});
const run = (id: string, owner: string): TabEntry => ({
  id,
  type: 'run',
  title: id,
  ptyId: id,
  ownerSessionId: owner,
  command: id,
});

const state = (active: string | null): TabState => ({
  tabs: [agent('s1'), run('t1', 's1'), agent('s2')],
  activeTabId: active,
});
const ids = (next: TabState) => next.tabs.map((tab) => tab.id);

describe('tab transitions keep the selected session in step', () => {
  it.each<[string, TabState, TabAction, string | null, string | null | undefined]>([
    [
      'selecting a run tab selects its owner',
      state('s2'),
      { type: 'select', id: 't1' },
      't1',
      's1',
    ],
    [
      'closing the active tab selects the first left',
      state('s1'),
      { type: 'close', id: 's1' },
      't1',
      's1',
    ],
    [
      'closing another tab moves nothing',
      state('s2'),
      { type: 'close', id: 't1' },
      's2',
      undefined,
    ],
    [
      'deleting the owner of the active run tab selects the neighbour',
      state('t1'),
      { type: 'sessionDeleted', id: 's1', neighbour: session('s3') },
      's3',
      's3',
    ],
    [
      'deleting the last session leaves nothing selected',
      { tabs: [agent('s1')], activeTabId: 's1' },
      { type: 'sessionDeleted', id: 's1', neighbour: null },
      null,
      null,
    ],
    [
      'opening without selecting moves nothing',
      state('s2'),
      { type: 'open', tab: run('t2', 's1'), select: false },
      's2',
      undefined,
    ],
  ])('%s', (_name, before, action, activeTabId, activeId) => {
    const [next, sessionId] = reduceTabs(before, action);
    expect(next.activeTabId).toBe(activeTabId);
    expect(sessionId).toBe(activeId);
  });

  it('removes the deleted session with its run tabs and puts the neighbour first', () => {
    const [next] = reduceTabs(state('s2'), {
      type: 'sessionDeleted',
      id: 's1',
      neighbour: session('s3'),
    });
    expect(ids(next)).toEqual(['s3', 's2']);
    expect(next.activeTabId).toBe('s2');
  });

  it('keeps one tab per id and the same state when nothing changes', () => {
    const before = state('s1');
    expect(reduceTabs(before, { type: 'open', tab: agent('s2'), select: false })[0]).toBe(before);
    expect(reduceTabs(before, { type: 'close', id: 'nope' })[0]).toBe(before);
  });
});
