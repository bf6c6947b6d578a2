import { render, screen, waitFor } from '@testing-library/react';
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

const answer = (
  codexCommand: string,
  env: string | null = null,
  error: string | null = null,
  prices: Record<string, number> = {},
) => ({
  environment: { PAVORA_CODEX: env },
  error,
  ok: error === null,
  settings: { codex_command: codexCommand, token_prices: prices },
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
    expect(shell.callsOf('update_settings')).toEqual([
      { settings: { codex_command: '/u/codex', token_prices: {} } },
    ]);
    expect(onSaved).toHaveBeenCalledWith(answer('/u/codex').settings);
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

  it('saves nothing until the stored settings are in the form', async () => {
    let answerRead: (value: ReturnType<typeof answer>) => void = () => undefined;
    const { shell, user } = setup({
      get_settings: () =>
        new Promise((resolve) => {
          answerRead = resolve;
        }),
      update_settings: () => answer(''),
    });
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    // What is typed meanwhile stays; the fields not typed into get the stored values.
    await user.type(screen.getByLabelText('Codex command'), '/typed/codex');
    answerRead(answer('/opt/codex', null, null, { input: 1, cached_input: 0, output: 2 }));
    await waitFor(() => {
      expect(save).toBeEnabled();
    });
    expect(screen.getByLabelText('Codex command')).toHaveValue('/typed/codex');
    await user.click(save);
    expect(shell.callsOf('update_settings')).toEqual([
      {
        settings: {
          codex_command: '/typed/codex',
          token_prices: { input: 1, cached_input: 0, output: 2 },
        },
      },
    ]);
  });

  it('a failed read says why and never saves the empty form over the stored settings', async () => {
    const { shell, user } = setup({
      get_settings: () => {
        throw new Error('backend gone');
      },
      update_settings: () => answer(''),
    });
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not read the settings: Error: backend gone',
    );
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    await user.click(save);
    expect(shell.callsOf('update_settings')).toEqual([]);
  });

  it('says when PAVORA_CODEX overrides the setting', async () => {
    setup({ get_settings: () => answer('', '/env/codex') });
    expect(await screen.findByRole('note')).toHaveTextContent(
      'PAVORA_CODEX is set to /env/codex and takes precedence over this setting.',
    );
  });

  const stored = { input: 1.25, cached_input: 0.125, output: 10 };
  interface PriceCase {
    what: string;
    /** Field caption to new text ("" leaves it empty). */
    typed: Record<string, string>;
    sent?: Record<string, number>;
    refusal?: string;
    error?: string;
  }
  it.each<PriceCase>([
    {
      what: 'saves changed prices',
      typed: { Input: '2', 'Cached input': ' 0.5 ', Output: '8' },
      sent: { input: 2, cached_input: 0.5, output: 8 },
    },
    {
      what: 'clears all three to save no prices',
      typed: { Input: '', 'Cached input': '', Output: '' },
      sent: {},
    },
    {
      what: 'refuses a negative price before asking the backend',
      typed: { Input: '-1' },
      error: 'Token prices must be numbers of 0 or more: all three, or none.',
    },
    {
      what: 'refuses a price left out',
      typed: { Output: '' },
      error: 'Token prices must be numbers of 0 or more: all three, or none.',
    },
    {
      what: "shows the backend's refusal",
      typed: { Output: '2000000' },
      refusal: 'token_prices.output is more than 1000000 per million tokens',
      error: 'token_prices.output is more than 1000000 per million tokens',
    },
  ])('token prices: shows the stored ones and $what', async ({ typed, sent, error, refusal }) => {
    const { shell, user, onSaved } = setup({
      get_settings: () => answer('', null, null, stored),
      update_settings: ({ settings }) =>
        answer(
          '',
          null,
          refusal ?? null,
          (settings as { token_prices: Record<string, number> }).token_prices,
        ),
    });
    expect(await screen.findByDisplayValue('0.125')).toBe(screen.getByLabelText('Cached input'));
    for (const [caption, text] of Object.entries(typed)) {
      const field = screen.getByLabelText(caption);
      await user.clear(field);
      if (text) await user.type(field, text);
    }
    await user.click(screen.getByRole('button', { name: 'Save' }));
    if (error) {
      expect(await screen.findByRole('alert')).toHaveTextContent(error);
      expect(onSaved).not.toHaveBeenCalled();
    }
    const calls = shell.callsOf('update_settings');
    if (sent) {
      expect(calls).toEqual([{ settings: { codex_command: '', token_prices: sent } }]);
    } else if (!refusal) {
      expect(calls).toEqual([]);
    }
  });
});
