import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ContextMap, UiSession } from '../../bridge/types';
import type { TabEntry } from '../tabs/tabs';
import { createRunOutputStreamer } from './outputStreamer';
import { runTab } from './runRequest';

function owner(patch: Partial<UiSession> = {}): UiSession {
  return {
    internalId: 's1',
    workingDir: '/w',
    streamRunOutput: true,
    streamIntervalMs: 2000,
    streamErrorsOnly: false,
    ...patch,
  } as UiSession;
}

function setup(session: UiSession = owner()) {
  const world = {
    sessions: new Map([[session.internalId, session]]),
    tabs: [runTab('task-1', 'make', session), runTab('task-2', 'npm test', session)] as TabEntry[],
    sent: [] as [string, string][],
    logs: [] as [string, ContextMap][],
  };
  const streamer = createRunOutputStreamer({
    sessionsById: () => world.sessions,
    tabs: () => world.tabs,
    send: (ownerId, text) => world.sent.push([ownerId, text]),
    log: (msg, ctx) => world.logs.push([msg, ctx]),
  });
  const data = (internalId: string, text: string) => {
    streamer.handleData({ internalId, data: text });
  };
  const setOwner = (patch: Partial<UiSession>) => {
    world.sessions = new Map([[session.internalId, { ...session, ...patch }]]);
  };
  return { world, streamer, data, setOwner };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('streaming run-tab output into the owning agent', () => {
  it('types one cleaned message per interval covering every run tab of the owner', () => {
    const { world, data } = setup();
    data('task-1', '\x1b[32mbuilt\x1b[0m caf\u00e9\r\n');
    vi.advanceTimersByTime(1000);
    data('task-2', 'all passed\n');
    data('task-1', 'done\n');
    expect(world.sent).toEqual([]);

    vi.advanceTimersByTime(1000);
    expect(world.sent).toEqual([
      [
        's1',
        '[PVR_RUN_OUTPUT] make\nbuilt caf\ndone\n\n\n[PVR_RUN_OUTPUT] npm test\nall passed\n\n',
      ],
    ]);
    expect(world.logs.filter(([msg]) => msg === 'Streamed run output')).toEqual([
      [
        'Streamed run output',
        {
          ownerId: 's1',
          tabs: 2,
          bytes: world.sent[0]?.[1].length ?? 0,
          errorsOnly: false,
          interval: 2000,
        },
      ],
    ]);

    // The buffers were emptied: the next message carries only new output.
    data('task-2', 'again\n');
    vi.advanceTimersByTime(2000);
    expect(world.sent[1]).toEqual(['s1', '[PVR_RUN_OUTPUT] npm test\nagain\n\n']);
  });

  it('with errors only, holds a quiet tab and later sends only the error lines buffered so far', () => {
    const { world, data } = setup(owner({ streamErrorsOnly: true }));
    data('task-1', 'compiling a.c\n');
    vi.advanceTimersByTime(2000);
    expect(world.sent).toEqual([]);

    data('task-1', 'a.c:3: error: expected ;\ncompiling b.c\n');
    vi.advanceTimersByTime(2000);
    expect(world.sent).toEqual([['s1', '[PVR_RUN_OUTPUT] make\na.c:3: error: expected ;\n']]);
  });

  it.each([
    ['streaming is off', { streamRunOutput: false }, false],
    ['streaming is switched off before the flush', {}, true],
  ])('sends nothing when %s', (_name, patch, switchOff) => {
    const { world, data, setOwner } = setup(owner(patch));
    data('task-1', 'output\n');
    if (switchOff) setOwner({ streamRunOutput: false });
    vi.advanceTimersByTime(10000);
    expect(world.sent).toEqual([]);
  });

  it('ignores agent terminals, unknown ids and blank output, and a closed tab', () => {
    const { world, data } = setup();
    world.tabs.push({ id: 's1', type: 'codex', title: 'agent', ptyId: 's1', sessionId: 's1' });
    data('s1', 'agent text\n');
    data('task-9', 'stray\n');
    data('task-1', '\x1b[2J  \r\n');
    vi.advanceTimersByTime(10000);
    expect(world.sent).toEqual([]);
    expect(world.logs.map(([msg]) => msg)).toEqual(['Run tab output received']);

    data('task-1', 'late\n');
    world.tabs = world.tabs.filter((tab) => tab.id !== 'task-1');
    vi.advanceTimersByTime(2000);
    expect(world.sent).toEqual([]);
  });

  it('logs a streamed message at most once per 3 s per owner', () => {
    const { world, data } = setup();
    for (let i = 0; i < 3; i++) {
      data('task-1', `line ${i}\n`);
      vi.advanceTimersByTime(2000);
    }
    expect(world.sent).toHaveLength(3);
    expect(world.logs.filter(([msg]) => msg === 'Streamed run output')).toHaveLength(2);
  });
});
