import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import {
  middle,
  newer,
  older,
  openRunTab,
  renderApp,
  selectedTab,
  setUpAppTests,
  sidebarItem,
  tabLabels,
  toasts,
} from '../test/appKit';
import { backendSession, type FakeShell } from '../test/fakeShell';

// The terminal widget and the run-tab hook: the stand-ins in their __mocks__ folders.
vi.mock('../terminal/TerminalView');
vi.mock('./runTabs/useRunTabs');

setUpAppTests();

describe('deleting', () => {
  async function deleteSession(user: ReturnType<typeof userEvent.setup>, label: string) {
    await user.click(within(sidebarItem(label)).getByTitle('Delete session'));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
  }

  it.each([
    ['the one after it', 'Middle', 'Older', ['Older', 'Newer']],
    ['the one before it when it was last in the list', 'Older', 'Middle', ['Middle', 'Newer']],
  ])('moves the selection to %s', async (_name, deleted, neighbour, labels) => {
    const { shell, user } = await renderApp([older, middle, newer]);
    await user.click(sidebarItem(deleted));
    await deleteSession(user, deleted);

    expect(shell.callsOf('delete_session')).toHaveLength(1);
    expect(screen.queryByText(deleted)).toBeNull();
    expect(selectedTab()).toHaveTextContent(neighbour);
    expect(sidebarItem(neighbour)).toHaveClass('active');
    expect(tabLabels()).toEqual(labels);
    expect(toasts()).toContain('Session deleted');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('leaves nothing selected when the only session goes', async () => {
    const { user } = await renderApp([newer]);
    await deleteSession(user, 'Newer');
    expect(
      await screen.findByText('No sessions yet. Start one to see it here.'),
    ).toBeInTheDocument();
    expect(tabLabels()).toEqual([]);
    expect(screen.queryByLabelText('Session name')).toBeNull();
  });

  it('stops and removes every run tab the deleted session owns, one after the other', async () => {
    const stops: string[] = [];
    let finishFirst: () => void = () => undefined;
    const { shell, user } = await renderApp([older, newer], {
      stop_terminal_task: (args) => {
        stops.push(String(args.internalId));
        if (stops.length > 1) return { ok: true, error: null };
        return new Promise((resolve) => {
          finishFirst = () => {
            resolve({ ok: true, error: null });
          };
        });
      },
    });
    await user.click(sidebarItem('Older'));
    openRunTab('task-a1', 'local-1');
    openRunTab('task-b1', 'local-3');
    openRunTab('task-a2', 'local-1');

    await deleteSession(user, 'Older');
    await waitFor(() => {
      expect(stops).toEqual(['task-a1']);
    });
    finishFirst();
    await waitFor(() => {
      expect(toasts()).toContain('Session deleted');
    });

    expect(stops).toEqual(['task-a1', 'task-a2']);
    expect(tabLabels()).toEqual(['Newer', '▶make task-b1']);
    expect(selectedTab()).toHaveTextContent('Newer');
    expect(shell.callsOf('delete_session')).toHaveLength(1);
  });

  it.each([
    ['the backend error', () => ({ ok: false, error: 'Session not found' }), 'Session not found'],
    ['a fallback text', () => ({ ok: false }), 'Failed to delete session'],
    [
      'a fallback text for a failed call',
      () => {
        throw new Error('gone');
      },
      'Failed to delete session',
    ],
  ])('shows %s and keeps the session and the confirmation', async (_name, answer, message) => {
    const { shell, user } = await renderApp([older, newer], { delete_session: answer });
    await deleteSession(user, 'Older');
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(sidebarItem('Older')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Delete session?' })).toBeInTheDocument();
    expect(shell.callsOf('log_renderer')).toContainEqual(
      expect.objectContaining({ scope: 'App', msg: 'Delete session click' }),
    );
  });

  /** A backend whose deletes wait for the test; each call's answer is kept in `answers`. */
  function slowDeletes() {
    const answers: ((result: object) => void)[] = [];
    const wait = () =>
      new Promise((resolve) => {
        answers.push(resolve);
      });
    return { answers, handlers: { delete_session: wait, delete_session_and_worktree: wait } };
  }

  it.each([
    ['Delete', 'delete_session', older],
    [
      'Remove worktree',
      'delete_session_and_worktree',
      { ...older, worktree_path: '/w/older-wt', worktree_branch: 'pavora/older' },
    ],
  ])('sends one request for a double click on %s', async (button, cmd, session) => {
    const { answers, handlers } = slowDeletes();
    const { shell, user } = await renderApp([session, newer], handlers);
    await user.click(within(sidebarItem('Older')).getByTitle('Delete session'));
    await user.dblClick(screen.getByRole('button', { name: button }));
    expect(screen.getByRole('button', { name: button })).toBeDisabled();

    // The first request deletes the session; any later one finds it gone.
    await act(async () => {
      answers.forEach((answer, i) => {
        answer(i === 0 ? { ok: true, error: null } : { ok: false, error: 'Session not found' });
      });
      await Promise.resolve();
    });
    expect(shell.callsOf(cmd)).toEqual([{ internalId: 'local-1' }]);
    await waitFor(() => {
      expect(screen.queryByRole('dialog')).toBeNull();
    });
    expect(toasts()).not.toContain('Session not found');
  });

  it('a delete that ends after its confirmation was cancelled leaves the next one alone', async () => {
    const { answers, handlers } = slowDeletes();
    const { shell, user } = await renderApp([older, newer], handlers);
    await user.click(within(sidebarItem('Older')).getByTitle('Delete session'));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));

    // The confirmation of the other session waits for the delete under way.
    await user.click(within(sidebarItem('Newer')).getByTitle('Delete session'));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    expect(shell.callsOf('delete_session')).toEqual([{ internalId: 'local-1' }]);
    await act(async () => {
      answers[0]?.({ ok: true, error: null });
      await Promise.resolve();
    });
    const dialog = within(screen.getByRole('dialog', { name: 'Delete session?' }));
    expect(tabLabels()).toEqual(['Newer']);

    await user.click(dialog.getByRole('button', { name: 'Delete' }));
    expect(shell.callsOf('delete_session')).toEqual([
      { internalId: 'local-1' },
      { internalId: 'local-3' },
    ]);
    await act(async () => {
      answers[1]?.({ ok: true, error: null });
      await Promise.resolve();
    });
    // No tab of a deleted session takes over the selection.
    await waitFor(() => {
      expect(screen.queryByRole('dialog')).toBeNull();
    });
    expect(tabLabels()).toEqual([]);
    expect(screen.getByText('No sessions yet. Start one to see it here.')).toBeInTheDocument();
  });

  it('gives up after 3 s and keeps the session', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { shell, user } = await renderApp([older, newer], {
      delete_session: () => new Promise(() => undefined),
    });
    await deleteSession(user, 'Older');
    await act(() => vi.advanceTimersByTimeAsync(2900));
    expect(toasts()).not.toContain('Delete timed out');

    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(toasts()).toContain('Delete timed out');
    expect(sidebarItem('Older')).toBeInTheDocument();
    expect(shell.callsOf('log_renderer')).toContainEqual({
      scope: 'App',
      msg: 'Delete session response',
      ctx: { internalId: 'local-1', ok: false, error: 'Delete timed out' },
    });
  });
});

describe('header of the current session', () => {
  it('renames on leaving the field, trimmed, or "Untitled" when empty', async () => {
    const { shell, user } = await renderApp([newer]);
    const name = screen.getByLabelText('Session name');
    await user.clear(name);
    await user.type(name, '  API work  {Enter}');
    await user.clear(name);
    await user.type(name, '   ');
    await user.tab();
    expect(shell.callsOf('rename_session')).toEqual([
      { internalId: 'local-3', label: 'API work' },
      { internalId: 'local-3', label: 'Untitled' },
    ]);
  });

  it('keeps the name being typed through updates of other sessions, not through a rename', async () => {
    const { shell, user } = await renderApp([older, newer]);
    const name = screen.getByLabelText('Session name');
    await user.clear(name);
    await user.type(name, 'API work');
    // Another session's agent learns its id meanwhile: the list comes anew.
    shell.emit('sessions-updated', {
      sessions: [{ ...older, last_used_at: '2026-02-01T00:00:00Z' }, newer],
    });
    expect(name).toHaveValue('API work');
    await user.tab();
    expect(shell.callsOf('rename_session')).toEqual([{ internalId: 'local-3', label: 'API work' }]);

    // Renamed elsewhere: the new name is shown.
    await user.click(name);
    await user.type(name, ' draft');
    shell.emit('sessions-updated', { sessions: [older, { ...newer, label: 'Elsewhere' }] });
    expect(name).toHaveValue('Elsewhere');
  });

  it.each([
    ['the next tab, by Ctrl+Page Down', '{Control>}{PageDown}{/Control}', false],
    ['another session, by Alt+1', '{Alt>}1{/Alt}', false],
    ['the tab closed, by Ctrl+Shift+W', '{Control>}{Shift>}W{/Shift}{/Control}', false],
    ['a run tab, by Ctrl+Page Up', '{Control>}{PageUp}{/Control}', true],
    ['another session, by a click', null, false],
  ])('saves a name being typed when the header moves to %s', async (_name, keys, withRunTab) => {
    const { shell, user } = await renderApp([older, newer]);
    if (withRunTab) openRunTab('task-1', 'local-3');
    await user.click(sidebarItem('Older'));
    const name = screen.getByLabelText('Session name');
    await user.clear(name);
    await user.type(name, 'Renamed');
    if (keys) await user.keyboard(keys);
    else await user.click(sidebarItem('Newer'));

    expect(selectedTab()).not.toHaveTextContent('Older');
    await user.click(document.body);
    // Leaving the other session's field saves that one's own name, as every blur does.
    const renames = shell.callsOf('rename_session');
    expect(renames.filter((call) => call.label === 'Renamed')).toEqual([
      { internalId: 'local-1', label: 'Renamed' },
    ]);
    expect(renames.filter((call) => call.internalId === 'local-1')).toHaveLength(1);
  });

  it('changes the mode only when the prompt is accepted', async () => {
    const confirm = vi
      .spyOn(window, 'confirm')
      .mockReturnValueOnce(false)
      .mockReturnValueOnce(true);
    const { shell, user } = await renderApp([newer]);
    await user.selectOptions(screen.getByLabelText('Mode'), 'dangerous');
    expect(shell.callsOf('change_session_mode')).toEqual([]);
    expect(screen.getByLabelText('Mode')).toHaveValue('normal');

    await user.selectOptions(screen.getByLabelText('Mode'), 'dangerous');
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(shell.callsOf('change_session_mode')).toEqual([
      { internalId: 'local-3', mode: 'dangerous' },
    ]);
  });

  it.each([
    ['Search', 'on', 'change_session_search', { internalId: 'local-3', searchEnabled: true }],
    ['Run tabs', 'on', 'change_session_auto_run_tabs', { internalId: 'local-3', enabled: true }],
    [
      'Interval',
      '8000',
      'change_session_stream_output',
      {
        internalId: 'local-3',
        streamRunOutput: true,
        streamIntervalMs: 8000,
        streamErrorsOnly: true,
      },
    ],
    [
      'Errors only',
      'off',
      'change_session_stream_output',
      {
        internalId: 'local-3',
        streamRunOutput: true,
        streamIntervalMs: 2000,
        streamErrorsOnly: false,
      },
    ],
    [
      'Run output',
      'off',
      'change_session_stream_output',
      {
        internalId: 'local-3',
        streamRunOutput: false,
        streamIntervalMs: 2000,
        streamErrorsOnly: true,
      },
    ],
  ])('%s sends the choice with the stored settings', async (label, choice, cmd, args) => {
    const streaming = {
      ...newer,
      stream_run_output: true,
      stream_interval_ms: 2000,
      stream_errors_only: true,
    };
    const { shell, user } = await renderApp([streaming]);
    await user.selectOptions(screen.getByLabelText(label), choice);
    expect(shell.callsOf(cmd)).toEqual([args]);
  });

  it('hides interval and errors-only while run output is off', async () => {
    await renderApp([newer]);
    expect(screen.queryByLabelText('Interval')).toBeNull();
    expect(screen.queryByLabelText('Errors only')).toBeNull();
  });

  it('changes the folder after a pick and an accepted prompt', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const { shell, user } = await renderApp([newer]);
    shell.picked = '/new/place';
    await user.click(screen.getByRole('button', { name: 'Change…' }));
    await waitFor(() => {
      expect(shell.callsOf('change_session_working_dir')).toEqual([
        { internalId: 'local-3', workingDir: '/new/place' },
      ]);
    });
  });
});

describe('creating and importing', () => {
  it.each([
    ['+ New Session', 'New session', 'Session created'],
    ['Import Session', 'Imported session', 'Session imported'],
  ])('%s selects a placeholder tab until the record arrives', async (button, title, toast) => {
    const { shell, user, focus } = await renderApp([newer], {
      start_new_session: () => ({ ok: true, internal_id: 'local-5' }),
    });
    await user.click(screen.getByRole('button', { name: button }));
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    if (title === 'Imported session') {
      await user.type(screen.getByLabelText('Codex session GUID *'), 'guid-5');
    }
    focus.mockClear();
    await user.click(screen.getByRole('button', { name: 'Create' }));

    expect(screen.queryByRole('dialog')).toBeNull();
    expect(selectedTab()).toHaveTextContent(title);
    expect(toasts()).toContain(toast);
    await waitFor(() => {
      expect(focus).toHaveBeenCalledTimes(1);
    });

    shell.emit('sessions-updated', {
      sessions: [
        newer,
        backendSession('local-5', { label: 'Fresh', created_at: '2026-02-01T00:00:00Z' }),
      ],
    });
    expect(selectedTab()).toHaveTextContent('Fresh');
    expect(sidebarItem('Fresh')).toHaveClass('active');
  });
});

describe('app-wide events', () => {
  it('shows session errors from the backend as error toasts', async () => {
    const { shell } = await renderApp([newer]);
    await waitFor(() => {
      expect(shell.listeners.get('session-error')?.size).toBe(1);
    });
    shell.emit('session-error', { message: 'Agent exited' });
    expect(screen.getByText('Agent exited').closest('.toast')).toHaveClass('toast-error');
  });

  it.each([
    ['Command-Q', 'linux', '{Meta>}q{/Meta}', true],
    ['Command-Shift-Q', 'darwin', '{Meta>}{Shift>}Q{/Shift}{/Meta}', false],
    ['Ctrl+Shift+Q on Linux', 'linux', '{Control>}{Shift>}Q{/Shift}{/Control}', true],
    ['Ctrl+Shift+Q elsewhere', 'darwin', '{Control>}{Shift>}Q{/Shift}{/Control}', false],
    ['Ctrl+Q, which belongs to the terminal', 'linux', '{Control>}q{/Control}', false],
  ] as const)('%s', async (_name, platform, keys, quits) => {
    const { shell, user } = await renderApp([newer], {}, platform);
    await user.keyboard(keys);
    expect(shell.callsOf('quit_app')).toHaveLength(quits ? 1 : 0);
  });
});

/** The backend reports a status of the newest session. */
function reportStatus(shell: FakeShell, status: string, detail: object | null, time: string) {
  act(() => {
    shell.emit('session-status', { internalId: 'local-3', status, detail, time });
  });
}

describe('a session whose agent is not running', () => {
  const notFound =
    'Codex was not found. Pavora looked in: /usr/bin, /bin. Install it (npm install -g ' +
    '@openai/codex) or set its location in Settings.';

  it('shows why its start failed, and Start agent starts it again', async () => {
    const { shell, user } = await renderApp([newer]);
    await waitFor(() => {
      expect(shell.callsOf('ensure_session_running')).toHaveLength(1);
    });
    reportStatus(shell, 'exited', { error: notFound }, 't1');
    const notice = await screen.findByRole('alert');
    expect(notice).toHaveTextContent(notFound);
    expect(within(notice).getByRole('button', { name: 'Settings…' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Start agent' }));
    expect(shell.callsOf('ensure_session_running')).toHaveLength(2);
    reportStatus(shell, 'starting', null, 't2');
    await waitFor(() => {
      expect(screen.queryByRole('button', { name: 'Start agent' })).toBeNull();
    });
  });

  it('a start the bridge fails is an error toast, and Start agent can be pressed again', async () => {
    let calls = 0;
    const { shell, user } = await renderApp([newer], {
      ensure_session_running: () => {
        calls += 1;
        if (calls > 1) throw new Error('bridge gone');
        return { attached: true, ok: true, resumed: false };
      },
    });
    await waitFor(() => {
      expect(calls).toBe(1);
    });
    reportStatus(shell, 'exited', { error: notFound }, 't1');
    await user.click(await screen.findByRole('button', { name: 'Start agent' }));
    await waitFor(() => {
      expect(toasts()).toContain('Failed to start the agent');
    });
    expect(screen.getByRole('button', { name: 'Start agent' })).toBeEnabled();
  });

  it('offers Reconnect when the connection to its host broke', async () => {
    const { shell, user } = await renderApp([newer]);
    await waitFor(() => {
      expect(shell.callsOf('ensure_session_running')).toHaveLength(1);
    });
    const broke = 'The connection to devbox broke. The agent keeps running there.';
    reportStatus(shell, 'disconnected', { error: broke }, 't1');
    const notice = await screen.findByRole('alert');
    expect(notice).toHaveTextContent(broke);
    expect(within(notice).queryByRole('button', { name: 'Settings…' })).toBeNull();
    await user.click(within(notice).getByRole('button', { name: 'Reconnect' }));
    expect(shell.callsOf('ensure_session_running')).toHaveLength(2);
  });

  it('says typed keys went nowhere, until the next start', async () => {
    const { shell, user } = await renderApp([newer]);
    await user.click(await screen.findByRole('button', { name: 'type into it' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Codex is not running in this session. What you type here is not sent.',
    );
    reportStatus(shell, 'starting', null, 't3');
    await waitFor(() => {
      expect(screen.queryByRole('alert')).toBeNull();
    });
  });
});
