import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendSession, FakeShell, installFakeShell } from '../../test/fakeShell';
import { App } from '../App';
import { NOTIFICATIONS_KEY } from './notificationSetting';

vi.mock('../../terminal/TerminalView', () => ({ TerminalView: () => <div /> }));

const older = backendSession('local-1', { label: 'Older', created_at: '2026-01-01T00:00:00Z' });
const newer = backendSession('local-2', { label: 'Newer', created_at: '2026-01-02T00:00:00Z' });

function status(internalId: string, s: string, detail: unknown = null) {
  return { internalId, status: s, detail, time: '2026-12-15T10:00:00+00:00' };
}

function sidebarItem(label: string): HTMLElement {
  const item = screen.getByText(label, { selector: '.sidebar__label' }).closest('.sidebar__item');
  if (!(item instanceof HTMLElement)) throw new Error(`no sidebar item ${label}`);
  return item;
}

describe('statuses in the window', () => {
  let shell: FakeShell;
  beforeEach(async () => {
    localStorage.clear();
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    shell = installFakeShell(
      new FakeShell({
        load_sessions: () => ({ sessions: [older, newer] }),
        get_session_statuses: () => ({ statuses: [status('local-2', 'working')] }),
        ensure_session_running: () => ({ attached: true, ok: true, resumed: false }),
      }),
    );
    render(<App />);
    await screen.findByRole('tab');
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.codexApi;
  });

  it('badges the sidebar item and the tab, counts in the title, shows a clicked session', async () => {
    // The newest session is shown; its status came with the load.
    await waitFor(() => {
      expect(within(sidebarItem('Newer')).getByText('working')).toBeTruthy();
    });
    expect(within(screen.getByRole('tab')).getByText('working')).toBeTruthy();

    shell.emit('session-status', status('local-1', 'waiting', { kind: 'permission', id: 'x' }));
    expect(within(sidebarItem('Older')).getByText('needs you')).toBeTruthy();
    expect(document.title).toBe('(1) Pavora');
    expect(shell.callsOf('notify_session')).toEqual([
      {
        internalId: 'local-1',
        title: 'Older',
        body: expect.stringMatching(/Needs you/) as unknown,
      },
    ]);

    shell.emit('session-activated', { internalId: 'local-1' });
    await waitFor(() => {
      expect(sidebarItem('Older').classList.contains('active')).toBe(true);
    });

    shell.emit('session-status', status('local-2', 'exited', { code: 3 }));
    expect(within(sidebarItem('Newer')).getByText('exited 3')).toBeTruthy();
  });

  it('the switch turns notifications off and is remembered', async () => {
    const user = userEvent.setup();
    await user.click(screen.getByRole('switch', { name: 'Desktop notifications' }));
    expect(localStorage.getItem(NOTIFICATIONS_KEY)).toBe('off');
    shell.emit('session-status', status('local-1', 'done'));
    expect(within(sidebarItem('Older')).getByText('✓ done')).toBeTruthy();
    expect(shell.callsOf('notify_session')).toEqual([]);
  });
});
