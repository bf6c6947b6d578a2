import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { backendSession, FakeShell, installFakeShell } from '../../test/fakeShell';
import { App } from '../App';
import { NewSessionDialog } from '../dialogs/NewSessionDialog';
import { BRANCH_INVALID } from './worktreeChoice';

// The terminal widget measures itself in a real browser; these tests are about the sidebar and
// the dialogs.
vi.mock('../../terminal/TerminalView', () => ({ TerminalView: () => <div /> }));

afterEach(() => {
  delete window.codexApi;
  delete window.codexEnv;
});

const REPO = '/w/repo';

/** Folders under /w/repo are in a repository on branch main; anything else is not. */
function inspect(args: Record<string, unknown>) {
  const dir = String(args.workingDir);
  const inRepo = dir === REPO || dir.startsWith(`${REPO}/`);
  return {
    branch: inRepo ? 'main' : null,
    error: inRepo ? null : `Not a git repository: ${dir}`,
    isRepository: inRepo,
    repository: inRepo ? REPO : null,
    worktreesFolder: inRepo ? `${REPO}.worktrees` : null,
  };
}

describe('the new-session dialog', () => {
  function setup(handlers: ConstructorParameters<typeof FakeShell>[0] = {}) {
    const shell = installFakeShell(
      new FakeShell({
        inspect_git_repository: inspect,
        start_new_session: () => ({ ok: true, internal_id: 'local-1' }),
        start_worktree_session: () => ({ ok: true, internal_id: 'local-2' }),
        ...handlers,
      }),
    );
    const onCreated = vi.fn();
    const user = userEvent.setup();
    render(<NewSessionDialog open onClose={vi.fn()} onCreated={onCreated} onError={vi.fn()} />);
    return { shell, user, onCreated };
  }
  const option = () => screen.queryByRole('checkbox', { name: 'Work in a new git worktree' });

  // Pasted: one change per field keeps the tests quick on a busy machine.
  async function fill(user: ReturnType<typeof userEvent.setup>, caption: string, text: string) {
    const field = screen.getByLabelText(caption);
    await user.clear(field);
    await user.click(field);
    await user.paste(text);
  }
  async function chooseFolderAndName(user: ReturnType<typeof userEvent.setup>, dir: string) {
    await fill(user, 'Session name', 'Fix login');
    await fill(user, 'Startup folder *', dir);
  }

  it('offers the option, off, only for a folder in a repository', async () => {
    const { shell, user, onCreated } = setup();
    await chooseFolderAndName(user, '/w/plain');
    await waitFor(() => {
      expect(shell.callsOf('inspect_git_repository')).toContainEqual({ workingDir: '/w/plain' });
    });
    expect(option()).toBeNull();

    await fill(user, 'Startup folder *', `${REPO}/src`);
    expect(
      await screen.findByRole('checkbox', { name: 'Work in a new git worktree' }),
    ).not.toBeChecked();
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shell.callsOf('start_new_session')).toHaveLength(1);
    expect(shell.callsOf('start_worktree_session')).toEqual([]);
    expect(onCreated).toHaveBeenCalledWith('local-1');
  });

  it('creates in a worktree on the suggested branch from the current branch', async () => {
    const { shell, user, onCreated } = setup();
    await chooseFolderAndName(user, REPO);
    await user.click(await screen.findByRole('checkbox', { name: 'Work in a new git worktree' }));
    expect(screen.getByLabelText('Branch')).toHaveValue('pavora/fix-login');
    expect(screen.getByLabelText('Base')).toHaveValue('main');
    expect(screen.getByText(/\/w\/repo\.worktrees/)).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Create' }));
    const [args] = shell.callsOf('start_worktree_session');
    expect(args).toMatchObject({
      branch: 'pavora/fix-login',
      base: 'main',
      payload: { label: 'Fix login', working_dir: REPO },
    });
    expect(shell.callsOf('start_new_session')).toEqual([]);
    expect(onCreated).toHaveBeenCalledWith('local-2');
  });

  it('keeps a typed branch, refuses one git would not accept, and shows backend errors', async () => {
    const { shell, user } = setup({
      start_worktree_session: () => ({
        ok: false,
        internal_id: null,
        error: 'Branch already exists: feature/x',
      }),
    });
    await chooseFolderAndName(user, REPO);
    await user.click(await screen.findByRole('checkbox', { name: 'Work in a new git worktree' }));
    const branch = screen.getByLabelText('Branch');
    await fill(user, 'Branch', 'feature..x');
    expect(screen.getByRole('alert')).toHaveTextContent(BRANCH_INVALID);
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shell.callsOf('start_worktree_session')).toEqual([]);

    await fill(user, 'Branch', 'feature/x');
    // Renaming the session no longer changes a branch the user typed.
    await fill(user, 'Session name', 'Fix login again');
    expect(branch).toHaveValue('feature/x');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shell.callsOf('start_worktree_session')[0]).toMatchObject({ branch: 'feature/x' });
    expect(await screen.findByText('Branch already exists: feature/x')).toBeInTheDocument();
  });

  it('lets Cancel call off a worktree creation that takes long', async () => {
    const CANCELLED = 'Worktree creation cancelled; nothing was kept.';
    let answer: (value: unknown) => void = () => undefined;
    const { shell, user, onCreated } = setup({
      start_worktree_session: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
      cancel_worktree_start: () => {
        answer({ ok: false, internal_id: null, error: CANCELLED });
        return { ok: true, error: null };
      },
    });
    await chooseFolderAndName(user, REPO);
    await user.click(await screen.findByRole('checkbox', { name: 'Work in a new git worktree' }));
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(screen.getByRole('button', { name: 'Creating…' })).toBeDisabled();

    // The creation in flight is the one called off, by the id it was started with.
    const requestId = shell.callsOf('start_worktree_session')[0]?.requestId;
    expect(typeof requestId).toBe('string');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(shell.callsOf('cancel_worktree_start')).toEqual([{ requestId }]);
    expect(await screen.findByText(CANCELLED)).toBeInTheDocument();
    expect(onCreated).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Create' })).toBeEnabled();
  });

  it('forgets the option for a folder outside any repository', async () => {
    const { shell, user } = setup();
    await chooseFolderAndName(user, REPO);
    await user.click(await screen.findByRole('checkbox', { name: 'Work in a new git worktree' }));
    await fill(user, 'Startup folder *', '/w/repo-elsewhere');
    await waitFor(() => {
      expect(option()).toBeNull();
    });
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shell.callsOf('start_new_session')[0]?.payload).toMatchObject({
      working_dir: '/w/repo-elsewhere',
    });
    expect(shell.callsOf('start_worktree_session')).toEqual([]);
  });

  // A plain start is given up after 15 s; a checkout of a large repository takes longer, and
  // reporting a failure then would send the user to retry onto a branch that now exists.
  it('waits for git as long as the backend lets it run', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let answer: (value: unknown) => void = () => undefined;
      const { user, onCreated } = setup({
        start_worktree_session: () =>
          new Promise((resolve) => {
            answer = resolve;
          }),
      });
      await chooseFolderAndName(user, REPO);
      await user.click(await screen.findByRole('checkbox', { name: 'Work in a new git worktree' }));
      await user.click(screen.getByRole('button', { name: 'Create' }));
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(screen.queryByRole('alert')).toBeNull();
      expect(screen.getByRole('button', { name: 'Creating…' })).toBeDisabled();
      await act(async () => {
        answer({ ok: true, internal_id: 'local-slow' });
        await Promise.resolve();
      });
      expect(onCreated).toHaveBeenCalledWith('local-slow');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('worktree sessions in the application view', () => {
  const inWorktree = backendSession('local-1', {
    label: 'Fix login',
    working_dir: '/w/repo.worktrees/fix-login',
    worktree_path: '/w/repo.worktrees/fix-login',
    worktree_branch: 'pavora/fix-login',
    worktree_repo: REPO,
  });
  const plain = backendSession('local-2', { label: 'Plain' });

  async function renderApp(handlers: ConstructorParameters<typeof FakeShell>[0] = {}) {
    const shell = installFakeShell(
      new FakeShell({ load_sessions: () => ({ sessions: [inWorktree, plain] }), ...handlers }),
    );
    const user = userEvent.setup();
    render(<App />);
    await screen.findAllByRole('tab');
    return { shell, user };
  }
  const item = (label: string) => {
    const found = screen
      .getAllByText(label)
      .map((el) => el.closest('.sidebar__item'))
      .find(Boolean);
    if (!(found instanceof HTMLElement)) throw new Error(`no sidebar item ${label}`);
    return within(found);
  };

  it('shows the branch in the sidebar, only for the worktree session', async () => {
    await renderApp();
    expect(item('Fix login').getByText(/pavora\/fix-login/)).toHaveClass('worktree-branch');
    expect(item('Plain').queryByText(/⎇/)).toBeNull();
  });

  it('removes a clean worktree with the session when asked', async () => {
    const { shell, user } = await renderApp();
    await user.click(item('Fix login').getByTitle('Delete session'));
    const dialog = within(screen.getByRole('dialog', { name: 'Delete session?' }));
    expect(dialog.getByText('/w/repo.worktrees/fix-login')).toBeInTheDocument();
    await user.click(dialog.getByRole('button', { name: 'Remove worktree' }));

    expect(shell.callsOf('delete_session_and_worktree')).toEqual([{ internalId: 'local-1' }]);
    expect(shell.callsOf('delete_session')).toEqual([]);
    await waitFor(() => {
      expect(screen.queryByRole('dialog')).toBeNull();
    });
    expect(screen.queryByText('Fix login')).toBeNull();
  });

  it('keeps a dirty worktree: says so, then deletes the session alone', async () => {
    const { shell, user } = await renderApp({
      delete_session_and_worktree: () => ({
        ok: false,
        error: 'The worktree has uncommitted changes, so it was kept.',
      }),
    });
    await user.click(item('Fix login').getByTitle('Delete session'));
    await user.click(screen.getByRole('button', { name: 'Remove worktree' }));

    const dialog = within(screen.getByRole('dialog', { name: 'Delete session?' }));
    expect(await dialog.findByRole('alert')).toHaveTextContent('uncommitted changes');
    expect(dialog.queryByRole('button', { name: 'Remove worktree' })).toBeNull();
    expect(screen.getAllByText('Fix login').length).toBeGreaterThan(0);

    await user.click(dialog.getByRole('button', { name: 'Keep worktree' }));
    expect(shell.callsOf('delete_session')).toEqual([{ internalId: 'local-1' }]);
    await waitFor(() => {
      expect(screen.queryByRole('dialog')).toBeNull();
    });
  });

  it('reads and saves the project config in the worktree, and says which folder', async () => {
    const worktree = '/w/repo.worktrees/fix-login';
    const { shell, user } = await renderApp();
    await user.click(item('Fix login').getByText('Fix login'));
    await user.click(screen.getByRole('button', { name: 'Integrations…' }));
    const dialog = within(await screen.findByRole('dialog', { name: 'Integrations' }));
    expect(
      dialog.getByText(
        `No .codex-project.json found in ${worktree} (git worktree on branch pavora/fix-login). Configure to create it.`,
      ),
    ).toBeInTheDocument();
    expect(shell.callsOf('load_project_config')).toContainEqual({ workingDir: worktree });

    await user.type(dialog.getByLabelText('Project name'), 'Shop');
    await user.click(dialog.getByRole('button', { name: 'Save' }));
    await waitFor(() => {
      expect(shell.callsOf('update_session_integrations')[0]).toMatchObject({
        workingDir: worktree,
      });
    });
  });

  it('asks nothing about worktrees for a plain session', async () => {
    const { user } = await renderApp();
    await user.click(item('Plain').getByTitle('Delete session'));
    const dialog = within(screen.getByRole('dialog', { name: 'Delete session?' }));
    expect(dialog.queryByRole('button', { name: 'Keep worktree' })).toBeNull();
    expect(dialog.getByRole('button', { name: 'Delete' })).toBeInTheDocument();
  });
});
