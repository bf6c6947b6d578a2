// What the App tests share: the app rendered against the fake shell, and queries.
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, vi } from 'vitest';
import { App } from '../app/App';
import { backendSession, FakeShell, installFakeShell, isRendererLog } from './fakeShell';

const focusListeners: (() => void)[] = [];

/** Registers the hooks every App test file needs. */
export function setUpAppTests() {
  beforeEach(() => {
    // "Renderer mounted" on every render would bury the failures.
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
  });
  afterEach(() => {
    focusListeners.splice(0).forEach((remove) => {
      remove();
    });
    delete window.codexApi;
    delete window.codexEnv;
    vi.useRealTimers();
  });
}

// Oldest first on purpose: the view sorts newest first.
export const older = backendSession('local-1', {
  label: 'Older',
  created_at: '2026-01-01T00:00:00Z',
});
export const middle = backendSession('local-2', {
  label: 'Middle',
  created_at: '2026-01-02T00:00:00Z',
});
export const newer = backendSession('local-3', {
  label: 'Newer',
  created_at: '2026-01-03T00:00:00Z',
});

export async function renderApp(
  sessions: object[],
  handlers: ConstructorParameters<typeof FakeShell>[0] = {},
  platform: 'linux' | 'darwin' = 'linux',
) {
  const shell = installFakeShell(
    new FakeShell({ load_sessions: () => ({ sessions }), ...handlers }),
    platform,
  );
  const user = userEvent.setup();
  const focus = vi.fn();
  window.addEventListener('pvr-focus-terminal', focus);
  focusListeners.push(() => {
    window.removeEventListener('pvr-focus-terminal', focus);
  });
  render(<App />);
  if (sessions.length > 0) await screen.findByRole('tab');
  else {
    await waitFor(() => {
      expect(shell.callsOf('load_sessions')).toHaveLength(1);
    });
  }
  return { shell, user, focus };
}

export function sidebarItem(label: string): HTMLElement {
  const item = screen
    .getAllByText(label)
    .map((el) => el.closest('.sidebar__item'))
    .find(Boolean);
  if (!(item instanceof HTMLElement)) throw new Error(`no sidebar item ${label}`);
  return item;
}

export const tabLabels = () =>
  screen.queryAllByRole('tab').map((tab) => tab.querySelector('.tab__label')?.textContent);
export const selectedTab = () =>
  screen.queryAllByRole('tab').find((tab) => tab.getAttribute('aria-selected') === 'true');
export const toasts = () =>
  screen.queryAllByRole('status').map((toast) => toast.firstChild?.textContent);

/** Commands sent from the moment `since` was taken, renderer-log lines left out. */
export function commandsSince(shell: FakeShell, since: number) {
  return shell.calls.slice(since).filter((call) => !isRendererLog(call.cmd));
}

export function openRunTab(id: string, owner: string, command = `make ${id}`) {
  act(() => {
    window.dispatchEvent(
      new CustomEvent('test-open-run-tab', {
        detail: { id, type: 'run', title: command, command, ptyId: id, ownerSessionId: owner },
      }),
    );
  });
}
