import { render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { convertSessionList } from '../../bridge/codexApi';
import type { UiSession } from '../../bridge/types';
import { backendSession, FakeShell, installFakeShell } from '../../test/fakeShell';
import { NOTIFICATIONS_KEY } from './notificationSetting';
import { useSessionAttention } from './useSessionAttention';

const sessions = (
  convertSessionList({ sessions: [backendSession('a'), backendSession('b')] }) as {
    sessions: UiSession[];
  }
).sessions;

function status(internalId: string, s: string, detail: unknown = null) {
  return { internalId, status: s, detail, time: '2026-12-15T10:00:00+00:00' };
}

function Probe(props: { shown: string | null; onShow?: (id: string) => void }) {
  const { statuses, notificationsOn } = useSessionAttention({
    sessions,
    shownSessionId: props.shown,
    onShowSession: props.onShow ?? (() => undefined),
  });
  return (
    <div data-testid="probe" data-on={String(notificationsOn)}>
      {[...statuses.values()].map((s) => `${s.internalId}:${s.status}`).join(',')}
    </div>
  );
}

describe('useSessionAttention', () => {
  let shell: FakeShell;
  beforeEach(() => {
    localStorage.clear();
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    shell = installFakeShell(
      new FakeShell({ get_session_statuses: () => ({ statuses: [status('a', 'done')] }) }),
    );
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('starts from the loaded statuses without notifying, counts them in the title', async () => {
    render(<Probe shown={null} />);
    await waitFor(() => {
      expect(document.title).toBe('(1) Pavora');
    });
    shell.emit('session-status', status('b', 'waiting', { kind: 'permission', id: 'x' }));
    await waitFor(() => {
      expect(document.title).toBe('(2) Pavora');
    });
    // Only the change was news; what was loaded was not.
    expect(shell.callsOf('notify_session')).toEqual([
      { internalId: 'b', title: 'Session b', body: expect.stringMatching(/Needs you/) as unknown },
    ]);
    // A status of a session that is not listed does not count.
    shell.emit('session-status', status('zz', 'waiting'));
    expect(document.title).toBe('(2) Pavora');
  });

  it('keeps quiet about the shown session and acknowledges its finished turn', async () => {
    render(<Probe shown="b" />);
    shell.emit('session-status', status('b', 'working'));
    shell.emit('session-status', status('b', 'done'));
    await waitFor(() => {
      expect(shell.callsOf('acknowledge_session_status')).toContainEqual({ internalId: 'b' });
    });
    expect(shell.callsOf('notify_session')).toEqual([]);
  });

  it('notifies about the shown session while the window is not focused', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    render(<Probe shown="b" />);
    shell.emit('session-status', status('b', 'exited', { code: 1 }));
    await waitFor(() => {
      expect(shell.callsOf('notify_session')).toHaveLength(1);
    });
    expect(shell.callsOf('acknowledge_session_status')).toEqual([]);
  });

  it('sends nothing while switched off, and remembers the switch', async () => {
    localStorage.setItem(NOTIFICATIONS_KEY, 'off');
    const { getByTestId } = render(<Probe shown={null} />);
    expect(getByTestId('probe').dataset.on).toBe('false');
    shell.emit('session-status', status('b', 'waiting'));
    await waitFor(() => {
      expect(getByTestId('probe').textContent).toContain('b:waiting');
    });
    expect(shell.callsOf('notify_session')).toEqual([]);
  });

  it('shows the session whose notification was clicked', async () => {
    const onShow = vi.fn();
    const { getByTestId } = render(<Probe shown={null} onShow={onShow} />);
    await waitFor(() => {
      expect(getByTestId('probe').textContent).toBe('a:done');
    });
    shell.emit('session-activated', { internalId: 'b' });
    shell.emit('session-activated', { nothing: true });
    expect(onShow).toHaveBeenCalledTimes(1);
    expect(onShow).toHaveBeenCalledWith('b');
  });
});
