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

// Typing into the price fields takes a while on a busy machine.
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

  it('the popover sums every session and turns totals into estimates with the prices in Settings', async () => {
    const user = userEvent.setup();
    let stored: Record<string, unknown> = { codex_command: '', token_prices: {} };
    const answer = () => ({ environment: {}, error: null, ok: true, settings: stored });
    shell.on('get_settings', answer);
    shell.on('update_settings', ({ settings }) => {
      stored = { ...stored, ...(settings as Record<string, unknown>) };
      return answer();
    });
    shell.emit('session-usage', usage('local-1', 2_000_000, 40));
    await user.click(await screen.findByRole('button', { name: '37.8k tokens' }));
    const popover = screen.getByRole('dialog', { name: 'Token usage' });
    const sumRow = within(popover).getByText('All sessions').closest('tr');
    if (!(sumRow instanceof HTMLElement)) throw new Error('no sum row');
    // 2,035,800 input and 2,037,800 in all.
    expect(within(sumRow).getAllByText('2M')).toHaveLength(2);
    expect(within(popover).queryByText(/≈/)).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Settings…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Settings' });
    await user.type(within(dialog).getByLabelText('Input'), '1');
    await user.type(within(dialog).getByLabelText('Cached input'), '0');
    await user.type(within(dialog).getByLabelText('Output'), '10');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    // 2,035,800 input and 2,000 output tokens at 1 and 10 per million.
    await waitFor(() => {
      expect(within(sumRow).getByText('≈ 2.06')).toBeTruthy();
    });
    expect(stored.token_prices).toEqual({ input: 1, cached_input: 0, output: 10 });
  });
});

describe('token prices an earlier version kept in the page', () => {
  afterEach(() => {
    localStorage.clear();
    delete window.codexApi;
  });

  it.each([
    { what: 'move into settings that have none', inSettings: {}, moved: true, cost: '≈ 2.01' },
    {
      what: 'give way to prices already in the settings',
      inSettings: { input: 2, cached_input: 0, output: 10 },
      moved: false,
      cost: '≈ 4.01',
    },
  ])('$what, and the page forgets them', async ({ inSettings, moved, cost }) => {
    localStorage.setItem(
      'pvr-token-prices',
      JSON.stringify({ input: 1, cachedInput: 0, output: 10 }),
    );
    const settings = { codex_command: '', token_prices: inSettings };
    const shell = installFakeShell(
      new FakeShell({
        load_sessions: () => ({ sessions: [newer] }),
        get_usage: () => ({ sessions: [usage('local-2', 2_000_000, 40)], rateLimits: null }),
        ensure_session_running: () => ({ attached: true, ok: true, resumed: false }),
        get_settings: () => ({ environment: {}, error: null, ok: true, settings }),
      }),
    );
    render(<App />);
    await userEvent.setup().click(await screen.findByRole('button', { name: '2M tokens' }));
    const popover = screen.getByRole('dialog', { name: 'Token usage' });
    await waitFor(() => {
      expect(within(popover).getByText('All sessions').closest('tr')).toHaveTextContent(cost);
    });
    expect(shell.callsOf('update_settings')).toEqual(
      moved ? [{ settings: { token_prices: { input: 1, cached_input: 0, output: 10 } } }] : [],
    );
    expect(localStorage.getItem('pvr-token-prices')).toBeNull();
  });
});
