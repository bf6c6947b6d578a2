import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from '../../test/fakeShell';
import { IntegrationsDialog } from './IntegrationsDialog';
import type { ProjectConfig } from './projectConfig';

afterEach(() => {
  delete window.codexApi;
  delete window.codexEnv;
});

function setup(
  initial: ProjectConfig | null,
  handlers: ConstructorParameters<typeof FakeShell>[0] = {},
  arriving: ProjectConfig | null = null,
) {
  const shell = installFakeShell(new FakeShell(handlers));
  const onSaved = vi.fn();
  function Harness() {
    const [open, setOpen] = useState(true);
    const [config, setConfig] = useState(initial);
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
        <button
          type="button"
          onClick={() => {
            setConfig(arriving);
          }}
        >
          config arrives
        </button>
        <IntegrationsDialog
          open={open}
          workingDir="/work/shop"
          sessionId="local-1"
          initialConfig={config}
          onClose={() => {
            setOpen(false);
          }}
          onSaved={onSaved}
        />
      </>
    );
  }
  render(<Harness />);
  return { shell, onSaved, user: userEvent.setup() };
}

const saves = (shell: FakeShell) => shell.callsOf('update_session_integrations');
const dialog = () => screen.queryByRole('dialog', { name: 'Integrations' });

describe('integrations dialog', () => {
  it('fills from a config that arrives while it is open, but never over what the user typed', async () => {
    const arriving: ProjectConfig = { projectName: 'Loaded', integrations: {} };
    // Untouched: the config that arrives fills the form.
    let { user } = setup(null, {}, arriving);
    await user.click(screen.getByRole('button', { name: 'config arrives' }));
    expect(screen.getByLabelText('Project name')).toHaveValue('Loaded');
    cleanup();

    // Typed into: the typing stays; reopening starts from the config again.
    ({ user } = setup(null, {}, arriving));
    await user.type(screen.getByLabelText('Project name'), 'Mine');
    await user.click(screen.getByRole('button', { name: 'config arrives' }));
    expect(screen.getByLabelText('Project name')).toHaveValue('Mine');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'reopen' }));
    expect(screen.getByLabelText('Project name')).toHaveValue('Loaded');
  });

  it('saves the edited config with the secrets, then offers a restart', async () => {
    const { shell, onSaved, user } = setup({
      projectName: 'Shop',
      integrations: { github: { enabled: true, repo: 'me/shop' } },
    });
    expect(screen.getByText('Loaded from .codex-project.json in /work/shop')).toBeInTheDocument();
    expect(screen.getByText('Active: GitHub')).toBeInTheDocument();

    await user.type(screen.getByLabelText('Token env var'), 'GH_TOKEN');
    const token = screen.getByLabelText('Token value (optional, saved to env)');
    expect(token).toHaveAttribute('type', 'password');
    await user.type(token, 's3cret');
    await user.click(screen.getByRole('button', { name: 'Save' }));

    await waitFor(() => {
      expect(saves(shell)).toHaveLength(1);
    });
    expect(saves(shell)[0]).toMatchObject({
      workingDir: '/work/shop',
      config: {
        projectName: 'Shop',
        integrations: { github: { enabled: true, repo: 'me/shop', tokenEnvVar: 'GH_TOKEN' } },
      },
      secrets: { GH_TOKEN: 's3cret' },
    });
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Restart Codex to apply env/config changes?')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Restart now' }));
    await waitFor(() => {
      expect(dialog()).toBeNull();
    });
    expect(shell.callsOf('restart_session')).toEqual([{ internalId: 'local-1' }]);
  });

  it('a refused restart keeps the dialog open and says why', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { user } = setup(
      { projectName: 'Shop', integrations: {} },
      { restart_session: () => ({ ok: false, error: 'session is gone' }) },
    );
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await user.click(await screen.findByRole('button', { name: 'Restart now' }));
    expect(await screen.findByText('Saved, but Codex did not restart')).toBeInTheDocument();
    expect(screen.getByText('session is gone')).toBeInTheDocument();
    expect(dialog()).not.toBeNull();
  });

  it('after "Later", opens again with "Save" and no restart question', async () => {
    const { user } = setup({ projectName: 'Shop', integrations: {} });
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await user.click(await screen.findByRole('button', { name: 'Later' }));
    expect(dialog()).toBeNull();

    await user.click(screen.getByRole('button', { name: 'reopen' }));
    expect(screen.getByRole('button', { name: 'Save' })).toBeInTheDocument();
    expect(screen.queryByText('Restart Codex to apply env/config changes?')).toBeNull();
  });

  it('shows a secrets-file rule at its field and sends nothing', async () => {
    const { shell, user } = setup(null);
    expect(
      screen.getByText('No .codex-project.json found in /work/shop. Configure to create it.'),
    ).toBeInTheDocument();
    await user.type(screen.getByLabelText('Project name'), 'Shop');
    await user.click(screen.getByRole('button', { name: '+ Add MCP' }));
    await user.type(screen.getByLabelText('Name'), 'db');
    await user.type(screen.getByLabelText('Env var'), 'DB URL');
    await user.type(screen.getByLabelText('Value (optional, env)'), 'postgres://x');
    await user.click(screen.getByRole('button', { name: 'Save' }));

    expect(screen.getByLabelText('Env var')).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getAllByText(/"DB URL" is not an environment variable name/)).not.toHaveLength(0);
    expect(saves(shell)).toEqual([]);
  });

  it.each([
    ['a refusal', () => ({ ok: false, error: 'Secret DB holds a line break or NUL character' })],
    [
      'a failed call',
      () => {
        throw new Error('shell gone');
      },
    ],
  ])('shows %s and never reports it as saved', async (_name, answer) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { onSaved, user } = setup(
      { projectName: 'Shop', integrations: {} },
      { update_session_integrations: answer },
    );
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Failed to save integrations')).toBeInTheDocument();
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
    expect(screen.queryByText('Restart Codex to apply env/config changes?')).toBeNull();
    expect(String(error.mock.calls[0]?.[0])).toContain('Failed to save integrations');
  });
});
