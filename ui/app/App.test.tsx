import { screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  commandsSince,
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
import { backendSession } from '../test/fakeShell';

// The terminal widget and the run-tab hook: the stand-ins in their __mocks__ folders.
vi.mock('../terminal/TerminalView');
vi.mock('./runTabs/useRunTabs');

setUpAppTests();

describe('start-up selection', () => {
  it('opens and selects the newest session without a click and keeps its agent running', async () => {
    const { shell } = await renderApp([older, newer]);
    expect(tabLabels()).toEqual(['Newer']);
    expect(selectedTab()).toHaveTextContent('Newer');
    expect(sidebarItem('Newer')).toHaveClass('active');
    expect(screen.getByLabelText('Session name')).toHaveValue('Newer');
    // The terminal view is loaded apart from the page's first paint.
    expect(await screen.findByTestId('terminal')).toHaveAttribute('data-terminal-id', 'local-3');
    await waitFor(() => {
      expect(shell.callsOf('ensure_session_running')).toEqual([{ internalId: 'local-3' }]);
    });
  });

  it('shows the empty-list placeholder and no tab without sessions', async () => {
    await renderApp([]);
    expect(screen.getByText('No sessions yet. Start one to see it here.')).toBeInTheDocument();
    expect(tabLabels()).toEqual([]);
  });

  it('keeps the first-day help off output the terminal view took up without a tab', async () => {
    const { user } = await renderApp([]);
    const help = () => screen.queryByText(/Create a session with/);
    expect(help()).toBeInTheDocument();
    await user.click(await screen.findByRole('button', { name: "show a task's output" }));
    expect(help()).not.toBeInTheDocument();
  });
});

describe('selecting a session', () => {
  it('starts a fresh conversation for a session without a Codex ID, and says so', async () => {
    const pending = backendSession('local-9', { label: 'Pending', codex_id: null });
    const { shell, user } = await renderApp([pending, newer], {
      ensure_session_running: ({ internalId }) =>
        internalId === 'local-9'
          ? { attached: true, fresh: true, ok: true, resumed: true }
          : { attached: true, ok: true, resumed: false },
    });
    await waitFor(() => {
      expect(shell.callsOf('ensure_session_running')).toHaveLength(1);
    });

    await user.click(sidebarItem('Pending'));

    expect(selectedTab()).toHaveTextContent('Pending');
    await waitFor(() => {
      expect(toasts()).toContain(
        'Started a new Codex conversation: the earlier one had no messages',
      );
    });
    expect(shell.callsOf('ensure_session_running')).toEqual([
      { internalId: 'local-3' },
      { internalId: 'local-9' },
    ]);
    expect(shell.callsOf('resume_session')).toEqual([]);
  });

  it('resumes a stored session once, then only keeps it running', async () => {
    const { shell, user, focus } = await renderApp([older, newer]);
    await user.click(sidebarItem('Older'));
    await waitFor(() => {
      expect(shell.callsOf('resume_session')).toEqual([{ internalId: 'local-1' }]);
    });
    expect(focus).toHaveBeenCalledTimes(1);

    await user.click(screen.getByRole('tab', { name: /Newer/ }));
    const since = shell.calls.length;
    sidebarItem('Older').focus();
    await user.keyboard('{Enter}');
    const ensured = () =>
      commandsSince(shell, since).filter((call) => call.cmd === 'ensure_session_running');
    await waitFor(() => {
      expect(ensured()).not.toHaveLength(0);
    });
    // Asked once for the selected tab, not again by the selection itself.
    expect(ensured()).toEqual([{ cmd: 'ensure_session_running', args: { internalId: 'local-1' } }]);
    expect(focus).toHaveBeenCalledTimes(2);
    expect(shell.callsOf('resume_session')).toHaveLength(1);
  });

  it('shows a failed resume as an error toast', async () => {
    const { user } = await renderApp([older, newer], {
      resume_session: () => ({ ok: false, error: 'PTY missing' }),
    });
    await user.click(sidebarItem('Older'));
    expect(await screen.findByText('PTY missing')).toBeInTheDocument();
  });

  it('keeps a known Codex ID when an update arrives without one', async () => {
    const { shell } = await renderApp([newer]);
    shell.emit('sessions-updated', {
      sessions: [{ ...newer, codex_id: null, label: 'Renamed' }],
    });
    expect(await screen.findAllByText('Renamed')).not.toHaveLength(0);
    expect(screen.getByTitle(/^Codex session id/)).toHaveTextContent('guid-local-3');
    expect(tabLabels()).toEqual(['Renamed']);
  });

  it.each([
    ['copies it', () => Promise.resolve(true), 'Codex session id copied'],
    [
      'says so when the clipboard fails',
      () => Promise.reject(new Error('no clipboard')),
      'Could not copy the id',
    ],
  ])('a click on the Codex id %s', async (_name, write, toast) => {
    const { shell, user } = await renderApp([newer]);
    shell.writeClipboard = write;
    await user.click(screen.getByTitle(/^Codex session id/));
    await waitFor(() => {
      expect(toasts()).toContain(toast);
    });
  });

  it('only shows a waiting toast while terminal output is loading; closing still works', async () => {
    const { shell, user } = await renderApp([older, newer]);
    await user.click(sidebarItem('Older'));
    await user.click(await screen.findByText('start loading'));
    expect(screen.getAllByText('Loading terminal output…')).toHaveLength(1);
    const since = shell.calls.length;

    await user.click(sidebarItem('Newer'));
    expect(toasts()).toContain('Please wait, loading terminal output…');
    expect(selectedTab()).toHaveTextContent('Older');

    const newerTab = screen.getByRole('tab', { name: /Newer/ });
    expect(newerTab).toHaveClass('tab--disabled');
    newerTab.click();
    expect(selectedTab()).toHaveTextContent('Older');

    await user.click(within(newerTab).getByTitle('Close tab'));
    expect(tabLabels()).toEqual(['Older']);
    expect(commandsSince(shell, since)).toEqual([]);
  });
});

describe('tabs', () => {
  it('closing the active tab selects the first remaining one; a run tab stops its task first', async () => {
    const { shell, user } = await renderApp([older, newer]);
    await user.click(sidebarItem('Older'));
    openRunTab('task-1', 'local-1');
    expect(selectedTab()).toHaveTextContent('make task-1');
    expect(sidebarItem('Older').querySelector('.tab-count')).toHaveTextContent('▶ 1');
    expect(screen.getByText('Run: make task-1')).toBeInTheDocument();

    await user.click(within(selectedTab() as HTMLElement).getByTitle('Close tab'));
    expect(shell.callsOf('stop_terminal_task')).toEqual([{ internalId: 'task-1' }]);
    expect(tabLabels()).toEqual(['Newer', 'Older']);
    expect(selectedTab()).toHaveTextContent('Newer');
    expect(sidebarItem('Newer')).toHaveClass('active');
  });
});
