import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from '../../test/fakeShell';
import { NewSessionDialog } from './NewSessionDialog';

afterEach(() => {
  delete window.codexApi;
  vi.useRealTimers();
});

function setup(options: { importGuid?: boolean; shell?: FakeShell } = {}) {
  const shell = installFakeShell(
    options.shell ??
      new FakeShell({ start_new_session: () => ({ ok: true, internal_id: 'local-1' }) }),
  );
  const onClose = vi.fn();
  const onCreated = vi.fn();
  const onError = vi.fn();
  const user = userEvent.setup();
  render(
    <NewSessionDialog
      open
      importGuid={options.importGuid}
      onClose={onClose}
      onCreated={onCreated}
      onError={onError}
    />,
  );
  return { shell, onClose, onCreated, onError, user };
}

const shownErrors = () =>
  screen.queryByRole('alert')
    ? within(screen.getByRole('alert'))
        .getAllByRole('listitem')
        .map((li) => li.textContent)
    : [];

function payloadOf(shell: FakeShell) {
  const args = shell.callsOf('start_new_session');
  expect(args).toHaveLength(1);
  return args[0]?.payload as Record<string, unknown>;
}

function block(name: string) {
  const box = screen.getByRole('checkbox', { name });
  const found = box.closest('.integration-block');
  if (!(found instanceof HTMLElement)) throw new Error(`no block for ${name}`);
  return within(found);
}

describe('validation', () => {
  it('lists folder, then GitHub errors in order, and sends nothing', async () => {
    const { shell, user } = setup();
    await user.clear(screen.getByLabelText('Startup folder *'));
    await user.click(screen.getByRole('checkbox', { name: 'GitHub' }));
    await user.click(screen.getByRole('checkbox', { name: 'Jira' }));
    await user.type(block('Jira').getByLabelText('Base URL'), 'https://jira');
    await user.click(screen.getByRole('button', { name: 'Create' }));

    expect(shownErrors()).toEqual([
      'Startup folder is required',
      'GitHub repo required',
      'GitHub token env var required',
      'Jira projectKey required',
      'Jira email env var required',
      'Jira API token env var required',
    ]);
    expect(shell.callsOf('start_new_session')).toEqual([]);
  });

  it('accepts a folder of blanks and sends it as typed', async () => {
    const { shell, user, onCreated, onClose } = setup();
    await user.type(screen.getByLabelText('Startup folder *'), '   ');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(payloadOf(shell).working_dir).toBe('   ');
    expect(onCreated).toHaveBeenCalledWith('local-1');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onCreated.mock.invocationCallOrder[0]).toBeLessThan(
      onClose.mock.invocationCallOrder[0] ?? 0,
    );
  });

  it('does not validate an integration that was filled in part and then disabled', async () => {
    const { shell, user } = setup();
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    await user.click(screen.getByRole('checkbox', { name: 'GitHub' }));
    await user.type(block('GitHub').getByLabelText('Repo'), 'me/repo');
    await user.click(screen.getByRole('checkbox', { name: 'GitHub' }));
    await user.click(screen.getByRole('button', { name: 'Create' }));

    const integrations = (payloadOf(shell).integrations_config as { integrations: unknown })
      .integrations;
    expect(integrations).toMatchObject({
      github: { enabled: false, repo: 'me/repo', tokenEnvVar: '' },
    });
  });
});

describe('the start record', () => {
  it('has the documented keys in order, with the default name', async () => {
    const { shell, user } = setup();
    await user.type(screen.getByLabelText('Startup folder *'), '/proj');
    await user.selectOptions(screen.getByLabelText('Mode'), 'dangerous');
    await user.click(
      screen.getByRole('checkbox', { name: 'Stream run tab output back into Codex' }),
    );
    await user.selectOptions(screen.getByLabelText('Stream interval'), '8000');
    await user.click(screen.getByRole('button', { name: 'Create' }));

    const payload = payloadOf(shell);
    expect(Object.keys(payload)).toEqual([
      'label',
      'working_dir',
      'mode',
      'auto_bootstrap',
      'search_enabled',
      'auto_run_tabs',
      'stream_run_output',
      'stream_interval_ms',
      'stream_errors_only',
      'integrations_config',
    ]);
    expect(payload).toMatchObject({
      label: 'New session',
      working_dir: '/proj',
      mode: 'dangerous',
      auto_bootstrap: true,
      search_enabled: false,
      auto_run_tabs: false,
      stream_run_output: true,
      stream_interval_ms: 8000,
      stream_errors_only: false,
    });
    const config = payload.integrations_config as { project_name: string; integrations: object };
    expect(config.project_name).toBe('New session');
    expect(Object.keys(config.integrations)).toEqual([
      'git',
      'github',
      'jira',
      'confluence',
      'docker',
      'androidEmulator',
      'customMcp',
    ]);
  });

  it('sends "New session" when the name was cleared', async () => {
    const { shell, user } = setup();
    await user.clear(screen.getByLabelText('Session name'));
    await user.type(screen.getByLabelText('Startup folder *'), '/proj');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    const payload = payloadOf(shell);
    expect(payload.label).toBe('New session');
    expect((payload.integrations_config as { project_name: string }).project_name).toBe(
      'New session',
    );
  });
});

describe('importing', () => {
  it('requires a GUID that is more than blanks, once', async () => {
    const { shell, user } = setup({ importGuid: true });
    expect(screen.getByText('Import Session')).toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: 'Send bootstrap prompt on start' })).toBeNull();
    await user.type(screen.getByLabelText('Startup folder *'), '/proj');
    await user.type(screen.getByLabelText('Codex session GUID *'), '   ');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shownErrors()).toEqual(['Codex GUID is required']);
    expect(shell.callsOf('start_new_session')).toEqual([]);
  });

  it('sends the GUID trimmed, with the bootstrap prompt on', async () => {
    const { shell, user } = setup({ importGuid: true });
    await user.type(screen.getByLabelText('Startup folder *'), '/proj');
    await user.type(screen.getByLabelText('Codex session GUID *'), '  0199-abcd  ');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    const payload = payloadOf(shell);
    expect(Object.keys(payload).at(-1)).toBe('codex_id');
    expect(payload).toMatchObject({ codex_id: '0199-abcd', auto_bootstrap: true });
  });
});

describe('folder picker', () => {
  it('fills the folder and removes only the folder error', async () => {
    const { shell, user } = setup();
    shell.picked = ['/picked', '/other'];
    await user.click(screen.getByRole('checkbox', { name: 'GitHub' }));
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shownErrors()).toHaveLength(3);

    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    expect(screen.getByLabelText('Startup folder *')).toHaveValue('/picked');
    expect(shownErrors()).toEqual(['GitHub repo required', 'GitHub token env var required']);
  });

  it('changes nothing when cancelled', async () => {
    const { shell, user } = setup();
    shell.picked = null;
    await user.type(screen.getByLabelText('Startup folder *'), '/typed');
    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    expect(screen.getByLabelText('Startup folder *')).toHaveValue('/typed');
  });

  it('reports a missing picker in the form and to the caller', async () => {
    const { user, onError } = setup();
    delete window.codexApi?.pickWorkingDirectory;
    await user.click(screen.getByRole('button', { name: 'Browse…' }));
    expect(shownErrors()).toEqual(['Folder picker unavailable. Check preload/IPC wiring.']);
    expect(onError).toHaveBeenCalledWith('Folder picker unavailable.');
  });
});

describe('start failures', () => {
  it.each([
    [
      'the backend error',
      () => ({ ok: false, error: 'Folder does not exist' }),
      'Folder does not exist',
    ],
    ['a fallback without one', () => ({ ok: true }), 'Failed to start session. Please try again.'],
    [
      'a thrown error message',
      () => {
        throw new Error('socket closed');
      },
      'socket closed',
    ],
  ])('shows %s and keeps the dialog open', async (_name, answer, message) => {
    const { user, onCreated, onClose } = setup({
      shell: new FakeShell({ start_new_session: answer }),
    });
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shownErrors()).toEqual([message]);
    expect(onCreated).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Create' })).toBeEnabled();
  });

  it('shows a plain failure for a rejection that is not an error object', async () => {
    const shell = new FakeShell();
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with the error text
    shell.invoke = () => Promise.reject('unknown command');
    const { user } = setup({ shell });
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shownErrors()).toEqual(['Failed to start session.']);
  });

  it('reports a success that arrives after the dialog was closed', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const shell = new FakeShell({
      start_new_session: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    });
    const { user, onCreated, onClose } = setup({ shell });
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);

    await act(async () => {
      answer({ ok: true, internal_id: 'local-7' });
      await Promise.resolve();
    });
    expect(onCreated).toHaveBeenCalledWith('local-7');
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('says the API is not ready when the bridge has no start method', async () => {
    const { user } = setup();
    delete window.codexApi?.startNewSession;
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shownErrors()).toEqual(['App API not ready yet. Please try again.']);
  });

  it('gives up waiting after 15 s, is busy until then, and ignores a later answer', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let answer: (value: unknown) => void = () => undefined;
    const shell = new FakeShell({
      start_new_session: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    });
    const { user, onCreated } = setup({ shell });
    await user.type(screen.getByLabelText('Startup folder *'), '/p');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(screen.getByRole('button', { name: 'Creating…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Close' })).toBeEnabled();

    await act(() => vi.advanceTimersByTimeAsync(14_900));
    expect(shownErrors()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(shownErrors()).toEqual(['Request timed out. Please try again.']);
    expect(screen.getByRole('button', { name: 'Create' })).toBeEnabled();

    await act(async () => {
      answer({ ok: true, internal_id: 'local-late' });
      await Promise.resolve();
    });
    expect(onCreated).not.toHaveBeenCalled();
  });
});

it('keeps its values between openings, also after a success', async () => {
  installFakeShell(new FakeShell({ start_new_session: () => ({ ok: true, internal_id: 'x' }) }));
  function Host() {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button
          type="button"
          onClick={() => {
            setOpen(true);
          }}
        >
          reopen
        </button>
        <NewSessionDialog
          open={open}
          onClose={() => {
            setOpen(false);
          }}
          onCreated={() => undefined}
          onError={() => undefined}
        />
      </>
    );
  }
  const user = userEvent.setup();
  render(<Host />);
  await user.clear(screen.getByLabelText('Session name'));
  await user.type(screen.getByLabelText('Session name'), 'Backend');
  await user.type(screen.getByLabelText('Startup folder *'), '/srv');
  await user.click(screen.getByRole('button', { name: 'Create' }));
  expect(screen.queryByRole('dialog')).toBeNull();

  await user.click(screen.getByRole('button', { name: 'reopen' }));
  expect(screen.getByLabelText('Session name')).toHaveValue('Backend');
  expect(screen.getByLabelText('Startup folder *')).toHaveValue('/srv');
});

describe('first message', () => {
  const cases = [
    { name: 'sent while the box is ticked', untick: false, text: 'Read the README', sent: true },
    { name: 'not sent once the box is unticked', untick: true, text: 'Hi', sent: false },
    { name: 'not sent when only blanks', untick: false, text: '   ', sent: false },
  ];
  it.each(cases)('is $name', async ({ untick, text, sent }) => {
    const { shell, user } = setup();
    await user.type(screen.getByLabelText('Startup folder *'), '/w');
    await user.type(screen.getByLabelText('First message'), text);
    if (untick) {
      await user.click(screen.getByRole('checkbox', { name: 'Send bootstrap prompt on start' }));
      expect(screen.queryByLabelText('First message')).toBeNull();
    }
    await user.click(screen.getByRole('button', { name: 'Create' }));
    const payload = payloadOf(shell);
    expect(payload.auto_bootstrap).toBe(!untick);
    expect(payload.bootstrap_prompt).toBe(sent ? text : undefined);
  });

  it('is not offered when importing', () => {
    setup({ importGuid: true });
    expect(screen.queryByLabelText('First message')).toBeNull();
  });
});

describe('runs on another machine', () => {
  it('sends the host last, wants a full path there, and checks the folder over ssh', async () => {
    const shell = new FakeShell({
      start_new_session: () => ({ ok: true, internal_id: 'local-1' }),
      check_remote_folder: () => ({ ok: true, entries: ['README', 'src/'] }),
    });
    const { user } = setup({ shell });
    expect(screen.queryByLabelText('Host *')).toBeNull();
    await user.selectOptions(screen.getByLabelText('Runs on'), 'remote');
    await user.type(screen.getByLabelText('Host *'), 'me@devbox:2222');
    await user.type(screen.getByLabelText('Startup folder *'), '~/proj');
    expect(screen.getByRole('button', { name: 'Browse…' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(shownErrors()).toEqual([
      'On another machine the folder must be a full path, such as /home/you/project',
    ]);
    expect(shell.callsOf('start_new_session')).toEqual([]);

    await user.clear(screen.getByLabelText('Startup folder *'));
    await user.type(screen.getByLabelText('Startup folder *'), '/srv/proj');
    await user.click(screen.getByRole('button', { name: 'Check' }));
    expect(await screen.findByRole('status')).toHaveTextContent(
      'The folder is there: README, src/',
    );
    expect(shell.callsOf('check_remote_folder')).toEqual([
      { remote: 'me@devbox:2222', workingDir: '/srv/proj' },
    ]);
    await user.click(screen.getByRole('button', { name: 'Create' }));
    const payload = payloadOf(shell);
    expect(Object.keys(payload).at(-1)).toBe('remote');
    expect(payload).toMatchObject({ remote: 'me@devbox:2222', working_dir: '/srv/proj' });
  });

  it('offers the hosts of the ssh configuration as the host is typed', async () => {
    const shell = new FakeShell({
      list_ssh_hosts: () => ({ hosts: ['devbox', 'gpu.example.com', 7] }),
    });
    const { user } = setup({ shell });
    await user.selectOptions(screen.getByLabelText('Runs on'), 'remote');
    const field = screen.getByLabelText('Host *');
    const list = document.getElementById(field.getAttribute('list') ?? '');
    await waitFor(() => {
      expect(
        Array.from(list?.querySelectorAll('option') ?? []).map((o) => o.getAttribute('value')),
      ).toEqual(['devbox', 'gpu.example.com']);
    });
    expect(shell.callsOf('list_ssh_hosts')).toHaveLength(1);
  });

  it('sends no host once switched back to this computer', async () => {
    const { shell, user } = setup();
    await user.selectOptions(screen.getByLabelText('Runs on'), 'remote');
    await user.type(screen.getByLabelText('Host *'), 'devbox');
    await user.selectOptions(screen.getByLabelText('Runs on'), 'local');
    await user.type(screen.getByLabelText('Startup folder *'), 'relative/is/fine/here');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(payloadOf(shell).remote).toBeUndefined();
  });
});
