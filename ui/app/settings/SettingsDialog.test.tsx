import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from '../../test/fakeShell';
import { SettingsDialog } from './SettingsDialog';

afterEach(() => {
  delete window.codexApi;
});

function setup(handlers: ConstructorParameters<typeof FakeShell>[0]) {
  const shell = installFakeShell(new FakeShell(handlers));
  const onClose = vi.fn();
  const onSaved = vi.fn();
  render(<SettingsDialog open onClose={onClose} onSaved={onSaved} />);
  return { shell, onClose, onSaved, user: userEvent.setup() };
}

const answer = (codexCommand: string, env: string | null = null, error: string | null = null) => ({
  environment: { PAVORA_CODEX: env },
  error,
  ok: error === null,
  settings: { codex_command: codexCommand },
});

describe('SettingsDialog', () => {
  it('shows the stored command and saves the trimmed new one', async () => {
    const { shell, user, onSaved, onClose } = setup({
      get_settings: () => answer('/opt/codex'),
      update_settings: ({ settings }) =>
        answer((settings as { codex_command: string }).codex_command),
    });
    const field = screen.getByLabelText('Codex command');
    expect(await screen.findByDisplayValue('/opt/codex')).toBe(field);
    await user.clear(field);
    await user.type(field, ' /u/codex ');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(shell.callsOf('update_settings')).toEqual([{ settings: { codex_command: '/u/codex' } }]);
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the dialog open with the reason when the backend refuses', async () => {
    const { user, onSaved } = setup({
      get_settings: () => answer(''),
      update_settings: () => answer('', null, 'No executable file at /x.'),
    });
    await user.type(screen.getByLabelText('Codex command'), '/x');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No executable file at /x.');
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('says when PAVORA_CODEX overrides the setting', async () => {
    setup({ get_settings: () => answer('', '/env/codex') });
    expect(await screen.findByRole('note')).toHaveTextContent(
      'PAVORA_CODEX is set to /env/codex and takes precedence over this setting.',
    );
  });
});
