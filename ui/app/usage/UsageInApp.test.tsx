import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendSession, FakeShell, installFakeShell } from '../../test/fakeShell';
import { App } from '../App';

vi.mock('../../terminal/TerminalView', () => ({ TerminalView: () => <div /> }));

const older = backendSession('local-1', { label: 'Older', created_at: '2026-01-01T00:00:00Z' });
const newer = backendSession('local-2', { label: 'Newer', created_at: '2026-01-02T00:00:00Z' });

function usage(internalId: string, total: number, left: number) {
  return {
    internalId,
    model: 'gpt-5-codex',
    total: { input: total - 1000, cachedInput: 0, output: 1000, reasoningOutput: 0, total },
    lastTurn: { input: 1000, cachedInput: 0, output: 100, reasoningOutput: 0, total: 1100 },
    contextWindow: 258400,
    contextLeftPercent: left,
    time: '2026-12-16T00:23:40.563+00:00',
  };
}

function limits(primary: number, secondary: number) {
  return {
    primary: { usedPercent: primary, windowMinutes: 300, resetsAt: null },
    secondary: { usedPercent: secondary, windowMinutes: 10080, resetsAt: null },
    time: '2026-12-16T00:23:40.563+00:00',
  };
}

function sidebarItem(label: string): HTMLElement {
  const item = screen.getByText(label, { selector: '.sidebar__label' }).closest('.sidebar__item');
  if (!(item instanceof HTMLElement)) throw new Error(`no sidebar item ${label}`);
  return item;
}

// Typing into the price form takes a while on a busy machine.
describe('usage in the window', { timeout: 20000 }, () => {
  let shell: FakeShell;
  beforeEach(async () => {
    localStorage.clear();
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    shell = installFakeShell(
      new FakeShell({
        load_sessions: () => ({ sessions: [older, newer] }),
        get_usage: () => ({ sessions: [usage('local-2', 37800, 86)], rateLimits: limits(14, 41) }),
        ensure_session_running: () => ({ attached: true, ok: true, resumed: false }),
      }),
    );
    render(<App />);
    await screen.findByRole('tab', undefined, { timeout: 5000 });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.codexApi;
  });

  it('shows the shown session in the header, context bars and the plan limits', async () => {
    const header = document.querySelector('.workspace__header');
    if (!(header instanceof HTMLElement)) throw new Error('no header');
    await within(header).findByText('37.8k tokens');
    expect(within(header).getByText('gpt-5-codex')).toBeTruthy();
    expect(within(header).getByText('86% context left')).toBeTruthy();
    expect(screen.getByText('5 h: 14% · week: 41%')).toBeTruthy();
    expect(within(sidebarItem('Newer')).getByRole('meter').getAttribute('aria-valuenow')).toBe(
      '86',
    );
    expect(within(sidebarItem('Older')).queryByRole('meter')).toBeNull();

    shell.emit('session-usage', usage('local-2', 250000, 20));
    expect(within(header).getByText('250k tokens')).toBeTruthy();
    expect(within(header).getByText('20% context left').className).toMatch(/context-meter--low/);
  });

  it('notifies once when a session out of view runs out of context or a limit nears', () => {
    shell.emit('session-usage', usage('local-1', 5000, 40));
    shell.emit('session-usage', usage('local-1', 9000, 8));
    shell.emit('session-usage', usage('local-1', 9500, 6));
    shell.emit('rate-limits', limits(95, 41));
    expect(shell.callsOf('notify_session')).toEqual([
      {
        internalId: 'local-1',
        title: 'Older: context almost full',
        body: '8% of the context window left.',
      },
      { internalId: 'local-1', title: 'Plan limit almost reached', body: '5 h: 95% used' },
    ]);
  });

  it('the popover sums every session and turns totals into estimates with prices', async () => {
    const user = userEvent.setup();
    shell.emit('session-usage', usage('local-1', 2_000_000, 40));
    await user.click(await screen.findByRole('button', { name: '37.8k tokens' }));
    const popover = screen.getByRole('dialog', { name: 'Token usage' });
    const sumRow = within(popover).getByText('All sessions').closest('tr');
    if (!(sumRow instanceof HTMLElement)) throw new Error('no sum row');
    // 2,035,800 input and 2,037,800 in all.
    expect(within(sumRow).getAllByText('2M')).toHaveLength(2);
    expect(within(popover).queryByText(/≈/)).toBeNull();

    await user.type(within(popover).getByLabelText('Input'), '1');
    await user.type(within(popover).getByLabelText('Cached input'), '0');
    await user.type(within(popover).getByLabelText('Output'), '10');
    await user.click(within(popover).getByRole('button', { name: 'Save prices' }));
    // 2,035,800 input and 2,000 output tokens at 1 and 10 per million.
    await waitFor(() => {
      expect(within(sumRow).getByText('≈ 2.06')).toBeTruthy();
    });
    expect(JSON.parse(localStorage.getItem('pvr-token-prices') ?? 'null')).toEqual({
      input: 1,
      cachedInput: 0,
      output: 10,
    });
  });
});
