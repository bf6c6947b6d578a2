import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UiSession } from '../../bridge/types';
import { FakeShell, installFakeShell } from '../../test/fakeShell';
import type { TabEntry } from '../tabs/tabs';
import { useRunTabs, type RunTabsContext } from './useRunTabs';

type QueueWindow = Window & { __pvrRunQueue?: unknown[]; __pvrRunQueueActive?: boolean };
const host = window as QueueWindow;

const session = (id: string) =>
  ({ internalId: id, label: id, workingDir: `/w/${id}` }) as UiSession;
const s1 = session('local-1');
const s2 = session('local-2');

afterEach(() => {
  delete host.__pvrRunQueue;
  delete host.__pvrRunQueueActive;
  delete window.codexApi;
});

function setup(
  current: UiSession | null,
  handlers: ConstructorParameters<typeof FakeShell>[0] = {},
) {
  let next = 0;
  const shell = installFakeShell(
    new FakeShell({
      start_terminal_task: () => ({ ok: true, error: null, internal_id: `task-${++next}` }),
      ...handlers,
    }),
  );
  const opened: TabEntry[] = [];
  const addToast = vi.fn();
  const sessions = [s1, s2];
  const context: RunTabsContext = {
    currentSession: current,
    sessions,
    sessionsById: new Map(sessions.map((s) => [s.internalId, s])),
    tabs: [],
    tabsByPtyId: new Map(),
    currentTabs: () => opened,
    addToast,
    openRunTab: (tab) => opened.push(tab),
  };
  const hook = renderHook(() => useRunTabs(context));
  const request = (detail: object) => {
    act(() => {
      window.dispatchEvent(new CustomEvent('pvr-run-command', { detail }));
    });
  };
  return { shell, opened, addToast, hook, request };
}

const started = (shell: FakeShell) =>
  shell.callsOf('start_terminal_task').map((args) => (args.payload as { command: string }).command);
const logged = (shell: FakeShell) =>
  shell.callsOf('log_renderer').filter((args) => args.scope === 'RunTabs');

describe('run requests', () => {
  it('drains requests queued before the listener attached, in order, and empties the queue', async () => {
    host.__pvrRunQueue = [
      { command: 'make a', sessionId: 'local-2', source: 'codex', ts: 1 },
      { command: '   ', sessionId: 'local-2', source: 'user-enter', ts: 2 },
      { command: ' make b ', sessionId: 'local-9', source: 'codex', ts: 3 },
    ];
    const { shell, opened, hook } = setup(s1);
    expect(host.__pvrRunQueue).toEqual([]);
    expect(host.__pvrRunQueueActive).toBe(true);
    await waitFor(() => {
      expect(opened).toHaveLength(2);
    });
    expect(started(shell)).toEqual(['make a', 'make b']);
    expect(shell.callsOf('start_terminal_task')[0]).toEqual({
      payload: {
        command: 'make a',
        working_dir: '/w/local-2',
        label: 'make a',
        owner_session_id: 'local-2',
      },
    });
    // An unknown session falls back to the current one.
    expect(opened.map((tab) => [tab.id, tab.ownerSessionId, tab.workingDir])).toEqual([
      ['task-1', 'local-2', '/w/local-2'],
      ['task-2', 'local-1', '/w/local-1'],
    ]);
    expect(logged(shell)).toContainEqual({
      scope: 'RunTabs',
      msg: 'Drained queued run commands',
      ctx: { count: 3 },
    });

    hook.unmount();
    expect(host.__pvrRunQueueActive).toBe(false);
    expect(logged(shell).at(-1)).toMatchObject({ msg: 'Run command listener detached' });
  });

  it('opens a new tab for every request, also for the same command', async () => {
    const { shell, opened, addToast, request } = setup(s1);
    request({ command: 'echo hello', sessionId: 'local-1', source: 'codex' });
    request({ command: 'echo hello', sessionId: 'local-1', source: 'codex' });
    await waitFor(() => {
      expect(opened.map((tab) => tab.id)).toEqual(['task-1', 'task-2']);
    });
    expect(opened[0]).toEqual({
      id: 'task-1',
      ptyId: 'task-1',
      type: 'run',
      title: 'echo hello',
      command: 'echo hello',
      ownerSessionId: 'local-1',
      workingDir: '/w/local-1',
    });
    expect(addToast).toHaveBeenCalledWith('Running: echo hello', 'success');
    expect(logged(shell).map((line) => line.msg)).toEqual(
      expect.arrayContaining([
        'Run command event received',
        'Start run tab request',
        'Start run tab response',
        'Creating run tab',
      ]),
    );
  });

  it.each([
    ['no session to run in', null, {}, 'Select a session before running a command.'],
    [
      'a refused start',
      s1,
      { start_terminal_task: () => ({ ok: false, error: 'Failed to spawn task x' }) },
      'Failed to spawn task x',
    ],
    [
      'a start without an id',
      s1,
      { start_terminal_task: () => ({ ok: true }) },
      'Failed to run command',
    ],
    [
      'a failed call',
      s1,
      {
        start_terminal_task: () => {
          throw new Error('gone');
        },
      },
      'Failed to run command',
    ],
  ])('shows %s as an error toast and opens no tab', async (_name, current, handlers, message) => {
    const { opened, addToast, request } = setup(current, handlers);
    request({ command: 'make', sessionId: 'local-9', source: 'codex' });
    await waitFor(() => {
      expect(addToast).toHaveBeenCalledWith(message, 'error');
    });
    expect(opened).toEqual([]);
  });

  it('takes a request handed in directly, as from the agent transcript', async () => {
    const { shell, opened, hook } = setup(null);
    await act(() =>
      hook.result.current({ command: 'npm test', sessionId: 'local-2', source: 'codex' }),
    );
    expect(opened.map((tab) => tab.ownerSessionId)).toEqual(['local-2']);
    expect(started(shell)).toEqual(['npm test']);
  });
});
