import { describe, expect, it, vi } from 'vitest';
import { backendSession, FakeShell } from '../test/fakeShell';
import { createCodexApi } from './codexApi';
import type { CodexApi } from './types';

describe('record conversion', () => {
  it('carries exactly the fourteen fields over, in order, with the defaults for missing ones', async () => {
    const raw = backendSession('local-1', { codex_id: null, extra_key: 'dropped' }) as Record<
      string,
      unknown
    >;
    delete raw.stream_interval_ms;
    delete raw.auto_run_tabs;
    const untouched = { label: 'no id' };
    const shell = new FakeShell({ load_sessions: () => ({ sessions: [raw, untouched, 7], n: 1 }) });

    const result = await createCodexApi(shell).loadSessions();

    expect(result.n).toBe(1);
    const [session, second, third] = result.sessions ?? [];
    expect(Object.keys(session as object)).toEqual([
      'internalId',
      'codexId',
      'label',
      'createdAt',
      'lastUsedAt',
      'workingDir',
      'mode',
      'autoBootstrap',
      'searchEnabled',
      'autoRunTabs',
      'runTabsInstructed',
      'streamRunOutput',
      'streamIntervalMs',
      'streamErrorsOnly',
    ]);
    expect(session).toMatchObject({
      internalId: 'local-1',
      codexId: null,
      workingDir: '/work/local-1',
      autoRunTabs: false,
      streamIntervalMs: 4000,
    });
    expect(second).toBe(untouched);
    expect(third).toBe(7);
  });

  it('adds the worktree fields only to a record that has a worktree', async () => {
    const worktree = {
      worktree_path: '/w/repo.worktrees/fix',
      worktree_branch: 'pavora/fix',
      worktree_repo: '/w/repo',
    };
    const shell = new FakeShell({
      load_sessions: () => ({
        sessions: [backendSession('local-1', worktree), backendSession('local-2')],
      }),
    });
    const [inWorktree, plain] = (await createCodexApi(shell).loadSessions()).sessions ?? [];
    expect(inWorktree).toMatchObject({
      worktreePath: '/w/repo.worktrees/fix',
      worktreeBranch: 'pavora/fix',
      worktreeRepo: '/w/repo',
    });
    expect(Object.keys(plain as object)).not.toContain('worktreePath');
  });

  it('converts "sessions-updated" payloads with a list and passes others on unchanged', async () => {
    const shell = new FakeShell();
    const received: unknown[] = [];
    createCodexApi(shell).onSessionsUpdated((payload) => received.push(payload));
    await Promise.resolve();

    const other = { reason: 'no list' };
    shell.emit('sessions-updated', { sessions: [backendSession('local-2')], ignored: true });
    shell.emit('sessions-updated', other);

    expect(received[0]).toEqual({
      sessions: [expect.objectContaining({ internalId: 'local-2', codexId: 'guid-local-2' })],
    });
    expect(received[1]).toBe(other);
  });

  it('leaves a load result without a session list as it is', async () => {
    const answer = { ok: false, error: 'boom' };
    const shell = new FakeShell({ load_sessions: () => answer });
    expect(await createCodexApi(shell).loadSessions()).toBe(answer);
  });
});

describe('start results', () => {
  it.each([
    ['fills internalId from internal_id', { ok: true, internal_id: 'local-9' }, 'local-9'],
    [
      'keeps an internalId the result already has',
      { ok: true, internal_id: 'local-9', internalId: 'mine' },
      'mine',
    ],
    ['leaves a result without an id alone', { ok: false, error: 'no folder' }, undefined],
  ])('%s', async (_name, answer, expected) => {
    const shell = new FakeShell({
      start_new_session: () => ({ ...answer }),
      start_terminal_task: () => ({ ...answer }),
    });
    const api = createCodexApi(shell);
    expect((await api.startNewSession({})).internalId).toBe(expected);
    expect((await api.startNewSessionWithGuid({})).internalId).toBe(expected);
    const task = await api.startTerminalTask({ command: 'ls', workingDir: '/w', label: 'ls' });
    expect(task.internalId).toBe(expected);
  });
});

describe('commands and their argument keys', () => {
  const cases: [string, (api: CodexApi) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['loadSessions', (a) => a.loadSessions(), 'load_sessions', {}],
    [
      'startNewSession',
      (a) => a.startNewSession({ label: 'x' }),
      'start_new_session',
      { payload: { label: 'x' } },
    ],
    ['resumeSession', (a) => a.resumeSession('s'), 'resume_session', { internalId: 's' }],
    [
      'changeSessionMode',
      (a) => a.changeSessionMode('s', 'dangerous'),
      'change_session_mode',
      { internalId: 's', mode: 'dangerous' },
    ],
    [
      'changeSessionSearch',
      (a) => a.changeSessionSearch('s', true),
      'change_session_search',
      { internalId: 's', searchEnabled: true },
    ],
    [
      'changeSessionAutoRunTabs',
      (a) => a.changeSessionAutoRunTabs('s', true),
      'change_session_auto_run_tabs',
      { internalId: 's', enabled: true },
    ],
    [
      'changeSessionStreamOutput',
      (a) => a.changeSessionStreamOutput('s', true, 2000, false),
      'change_session_stream_output',
      { internalId: 's', streamRunOutput: true, streamIntervalMs: 2000, streamErrorsOnly: false },
    ],
    [
      'changeSessionWorkingDir',
      (a) => a.changeSessionWorkingDir('s', '/p'),
      'change_session_working_dir',
      { internalId: 's', workingDir: '/p' },
    ],
    [
      'updateSessionIntegrations',
      (a) => a.updateSessionIntegrations('/p', { projectName: 'p' }, { TOKEN: 'v' }),
      'update_session_integrations',
      { workingDir: '/p', config: { projectName: 'p' }, secrets: { TOKEN: 'v' } },
    ],
    [
      'renameSession',
      (a) => a.renameSession('s', 'New'),
      'rename_session',
      { internalId: 's', label: 'New' },
    ],
    [
      'loadProjectConfig',
      (a) => a.loadProjectConfig('/p'),
      'load_project_config',
      { workingDir: '/p' },
    ],
    [
      'sendTerminalInput',
      (a) => a.sendTerminalInput('s', 'ls\r'),
      'send_terminal_input',
      { internalId: 's', data: 'ls\r' },
    ],
    [
      'sendAgentMessage',
      (a) => a.sendAgentMessage('s', '[PVR_RUN_OUTPUT] ls'),
      'send_agent_message',
      { internalId: 's', text: '[PVR_RUN_OUTPUT] ls' },
    ],
    [
      'sendTerminalResize',
      (a) => a.sendTerminalResize('s', 120, 40),
      'resize_terminal',
      { internalId: 's', cols: 120, rows: 40 },
    ],
    [
      'ensureSessionRunning',
      (a) => a.ensureSessionRunning('s'),
      'ensure_session_running',
      { internalId: 's' },
    ],
    ['inspectSessions', (a) => a.inspectSessions(), 'inspect_sessions', {}],
    [
      'logRenderer without context',
      (a) => a.logRenderer('App', 'hi'),
      'log_renderer',
      { scope: 'App', msg: 'hi' },
    ],
    [
      'logRenderer with context',
      (a) => a.logRenderer('App', 'hi', { n: 1 }),
      'log_renderer',
      { scope: 'App', msg: 'hi', ctx: { n: 1 } },
    ],
    ['restartSession', (a) => a.restartSession('s'), 'restart_session', { internalId: 's' }],
    ['stopAllSessions', (a) => a.stopAllSessions(), 'stop_all_sessions', {}],
    ['deleteSession', (a) => a.deleteSession('s'), 'delete_session', { internalId: 's' }],
    ['getSessionLog', (a) => a.getSessionLog('s'), 'get_session_log', { internalId: 's' }],
    [
      'getSessionLog with a tail size',
      (a) => a.getSessionLog('s', 8),
      'get_session_log',
      { internalId: 's', maxBytes: 8 },
    ],
    [
      'getSessionLogSize',
      (a) => a.getSessionLogSize('s'),
      'get_session_log_size',
      { internalId: 's' },
    ],
    [
      'startTerminalTask with an owner',
      (a) =>
        a.startTerminalTask({
          command: 'make',
          workingDir: '/p',
          label: 'make',
          ownerSessionId: 's',
        }),
      'start_terminal_task',
      { payload: { command: 'make', working_dir: '/p', label: 'make', owner_session_id: 's' } },
    ],
    [
      'startTerminalTask without an owner',
      (a) => a.startTerminalTask({ command: 'make', workingDir: '/p', label: 'make' }),
      'start_terminal_task',
      { payload: { command: 'make', working_dir: '/p', label: 'make', owner_session_id: null } },
    ],
    [
      'stopTerminalTask',
      (a) => a.stopTerminalTask('task-1'),
      'stop_terminal_task',
      { internalId: 'task-1' },
    ],
    ['quitApp', (a) => a.quitApp(), 'quit_app', {}],
  ];

  it.each(cases)('%s', async (_name, use, cmd, args) => {
    const shell = new FakeShell();
    await use(createCodexApi(shell));
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0]?.cmd).toBe(cmd);
    expect(shell.calls[0]?.args).toStrictEqual(args);
  });

  it('reads a log as text when the shell can, without a command', async () => {
    const shell = new FakeShell();
    const reads: unknown[][] = [];
    shell.readSessionLog = (...args) => {
      reads.push(args);
      return Promise.resolve('log text');
    };
    await expect(createCodexApi(shell).getSessionLog('s', 64)).resolves.toEqual({
      data: 'log text',
    });
    expect(reads).toEqual([['s', 64]]);
    expect(shell.calls).toEqual([]);
  });

  it('counts the calls waiting for an answer, leaving out renderer-log sends', async () => {
    const shell = new FakeShell();
    const answers: (() => void)[] = [];
    shell.invoke = () =>
      new Promise((resolve) => {
        answers.push(() => {
          resolve({ ok: true });
        });
      });
    shell.callsWaiting = () => answers.length;
    const api = createCodexApi(shell);
    const logged = api.logRendererBatch([{ scope: 'App', msg: 'hi' }]);
    void api.logRenderer('App', 'again');
    expect(api.callsWaiting()).toBe(0);
    const loaded = api.resumeSession('s');
    expect(api.callsWaiting()).toBe(1);
    // A log send answered: the other log send and the resume still wait.
    answers.shift()?.();
    await logged;
    expect(api.callsWaiting()).toBe(1);
    answers.splice(0).forEach((answer) => {
      answer();
    });
    await loaded;
  });

  it('rejects with the backend error value unchanged', async () => {
    const shell = new FakeShell();
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with the error text
    shell.invoke = () => Promise.reject('unknown command: resume_session');
    await expect(createCodexApi(shell).resumeSession('s')).rejects.toBe(
      'unknown command: resume_session',
    );
  });
});

describe('folder picker and confirmations', () => {
  it.each([
    ['a cancelled picker', null, null],
    ['an empty list', [], null],
    ['a list of paths', ['/a', '/b'], '/a'],
    ['one path', '/only', '/only'],
  ])('%s', async (_name, picked, path) => {
    const shell = new FakeShell();
    shell.picked = picked;
    expect(await createCodexApi(shell).pickWorkingDirectory()).toEqual({ path });
    expect(shell.pickTitles).toEqual(['Choose a startup folder']);
    expect(shell.calls).toEqual([]);
  });

  it.each([
    [
      'dangerous',
      'You are switching this session to Dangerous mode.\n' +
        'Codex will be restarted using --dangerously-bypass-approvals-and-sandbox.\n' +
        'It will no longer ask for approvals or sandbox risky actions.',
    ],
    ['normal', 'Switch back to Normal mode? Codex will restart without bypass flags.'],
    ['anything', 'Switch back to Normal mode? Codex will restart without bypass flags.'],
  ])('asks before switching to %s', async (mode, text) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    expect(await createCodexApi(new FakeShell()).confirmModeChange(mode)).toEqual({
      confirmed: false,
    });
    expect(confirm).toHaveBeenCalledWith(text);
  });

  it('asks before changing the startup folder', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    expect(await createCodexApi(new FakeShell()).confirmWorkingDirChange()).toEqual({
      confirmed: true,
    });
    expect(confirm).toHaveBeenCalledWith(
      'Changing the startup folder will restart Codex for this session. Continue?',
    );
  });
});

describe('subscriptions', () => {
  it('removes a listener even when removed before the shell finished registering it', async () => {
    const shell = new FakeShell();
    let finishRegistration: () => void = () => undefined;
    const realListen = shell.listen.bind(shell);
    shell.listen = (event, handler) =>
      new Promise((resolve) => {
        finishRegistration = () => {
          resolve(realListen(event, handler));
        };
      });
    const received: unknown[] = [];
    const remove = createCodexApi(shell).onTerminalData((payload) => received.push(payload));

    remove();
    finishRegistration();
    await new Promise((resolve) => setTimeout(resolve, 0));
    shell.emit('terminal-data', { internalId: 's', data: 'x' });

    expect(received).toEqual([]);
    expect(shell.listeners.get('terminal-data')?.size ?? 0).toBe(0);
  });

  it('hands terminal and error payloads on unchanged', async () => {
    const shell = new FakeShell();
    const api = createCodexApi(shell);
    const got: unknown[] = [];
    api.onTerminalData((p) => got.push(p));
    api.onTerminalReset((p) => got.push(p));
    api.onSessionError((p) => got.push(p));
    await Promise.resolve();
    const data = { internalId: 'task-1', data: 'out' };
    const reset = { internalId: 'local-1' };
    const error = { message: 'bad' };
    shell.emit('terminal-data', data);
    shell.emit('terminal-reset', reset);
    shell.emit('session-error', error);
    expect(got).toEqual([data, reset, error]);
    expect(got[0]).toBe(data);
  });

  it('hands on well-formed agent run requests only', async () => {
    const shell = new FakeShell();
    const got: unknown[] = [];
    createCodexApi(shell).onAgentRunRequest((p) => got.push(p));
    await Promise.resolve();
    shell.emit('agent-run-request', { command: 'echo hello', internalId: 'local-1' });
    shell.emit('agent-run-request', { command: 7, internalId: 'local-1' });
    shell.emit('agent-run-request', null);
    expect(got).toEqual([{ internalId: 'local-1', command: 'echo hello' }]);
  });

  it('hands on well-formed transcript notices only', async () => {
    const shell = new FakeShell();
    const got: unknown[] = [];
    createCodexApi(shell).onAgentTranscript((p) => got.push(p));
    await Promise.resolve();
    shell.emit('agent-transcript', { internalId: 'local-1', following: true });
    shell.emit('agent-transcript', { internalId: 'local-1', following: 'yes' });
    shell.emit('agent-transcript', { following: false });
    expect(got).toEqual([{ internalId: 'local-1', following: true }]);
  });
});
