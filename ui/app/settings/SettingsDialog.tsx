import { useEffect, useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import type { SettingsResult } from '../../bridge/types';
import { DialogFrame, ErrorList, TextField } from '../dialogs/DialogFrame';

interface Props {
  open: boolean;
  onClose: () => void;
  onSaved: () => void;
}

const CODEX_VARIABLE = 'PAVORA_CODEX';

/** The application's own settings (not a session's): for now, which program runs the agents. */
export function SettingsDialog({ open, onClose, onSaved }: Props) {
  const [codexCommand, setCodexCommand] = useState('');
  const [fromEnvironment, setFromEnvironment] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    const show = (result: SettingsResult | undefined) => {
      if (!live || !result) return;
      setCodexCommand(result.settings?.codex_command ?? '');
      setFromEnvironment(result.environment?.[CODEX_VARIABLE] ?? null);
      setError(null);
    };
    bridgeCall('getSettings')
      ?.then(show)
      .catch((failure: unknown) => {
        if (live) setError(`Could not read the settings: ${String(failure)}`);
      });
    return () => {
      live = false;
    };
  }, [open]);

  if (!open) return null;

  const save = async () => {
    setBusy(true);
    try {
      const result = await bridgeCall('updateSettings', { codex_command: codexCommand.trim() });
      if (result?.ok === true) {
        onSaved();
        onClose();
      } else {
        setError(result?.error ?? 'The settings could not be saved.');
      }
    } catch (failure) {
      setError(`The settings could not be saved: ${String(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title="Settings"
      subtitle="Apply to every session; a change takes effect at the next agent start."
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void save()}>
            {busy ? 'Saving…' : 'Save'}
          </button>
        </>
      }
    >
      <div className="dialog__body">
        <TextField caption="Codex command" value={codexCommand} onChange={setCodexCommand} />
        <p className="field__hint">
          Empty: the <code>codex</code> command found on PATH. Otherwise an absolute path (such as
          ~/.local/bin/codex written out in full) or a program name.
        </p>
        {fromEnvironment !== null && (
          <p className="field__hint" role="note">
            {CODEX_VARIABLE} is set to {fromEnvironment} and takes precedence over this setting.
          </p>
        )}
        <ErrorList errors={error === null ? [] : [{ field: 'form', message: error }]} />
      </div>
    </DialogFrame>
  );
}
