import { useEffect, useRef, useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import type { AppSettings, SettingsResult } from '../../bridge/types';
import { DialogFrame, ErrorList, TextField } from '../dialogs/DialogFrame';
import {
  fieldsFromPrices,
  pricesFromFields,
  pricesFromSetting,
  settingFromPrices,
  type PriceFields,
} from '../usage/usagePrices';

interface Props {
  open: boolean;
  onClose: () => void;
  /** Told the settings as saved. */
  onSaved: (settings: AppSettings | undefined) => void;
}

const CODEX_VARIABLE = 'PAVORA_CODEX';

const PRICE_FIELDS: { key: keyof PriceFields; caption: string }[] = [
  { key: 'input', caption: 'Input' },
  { key: 'cachedInput', caption: 'Cached input' },
  { key: 'output', caption: 'Output' },
];

const PRICES_PROBLEM = 'Token prices must be numbers of 0 or more: all three, or none.';

/**
 * The application's own settings (not a session's): which program runs the agents, and the
 * token prices that turn usage into cost estimates.
 */
export function SettingsDialog({ open, onClose, onSaved }: Props) {
  const [codexCommand, setCodexCommand] = useState('');
  const [priceText, setPriceText] = useState<PriceFields>(() => fieldsFromPrices(null));
  const [fromEnvironment, setFromEnvironment] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Save replaces every setting, so it waits until the stored ones are in the form: saving a
  // form that never got them would wipe the stored command and prices.
  const [loaded, setLoaded] = useState(false);
  // Fields typed into before the stored settings arrived keep what was typed.
  const typed = useRef(new Set<string>());

  useEffect(() => {
    if (!open) return;
    let live = true;
    typed.current = new Set();
    const fail = (reason: string) => {
      if (live) setError(`Could not read the settings: ${reason}`);
    };
    const show = (result: SettingsResult | undefined) => {
      if (!live) return;
      if (!result || result.ok === false) {
        fail(result?.error ?? 'no answer');
        return;
      }
      if (!typed.current.has('codexCommand')) setCodexCommand(result.settings?.codex_command ?? '');
      const stored = fieldsFromPrices(pricesFromSetting(result.settings?.token_prices));
      setPriceText((shown) => {
        const next = { ...stored };
        for (const { key } of PRICE_FIELDS) if (typed.current.has(key)) next[key] = shown[key];
        return next;
      });
      setFromEnvironment(result.environment?.[CODEX_VARIABLE] ?? null);
      setError(null);
      setLoaded(true);
    };
    // No shell to ask is a read without an answer.
    Promise.resolve(bridgeCall('getSettings'))
      .then(show)
      .catch((failure: unknown) => {
        fail(String(failure));
      });
    return () => {
      live = false;
      // Closed: the next opening reads the settings afresh.
      setLoaded(false);
      setError(null);
    };
  }, [open]);

  if (!open) return null;

  const save = async () => {
    const prices = pricesFromFields(priceText);
    if (!prices) {
      setError(PRICES_PROBLEM);
      return;
    }
    setBusy(true);
    try {
      const result = await bridgeCall('updateSettings', {
        codex_command: codexCommand.trim(),
        token_prices: settingFromPrices(prices.prices),
      });
      if (result?.ok === true) {
        onSaved(result.settings);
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
          <button
            type="button"
            className="primary"
            disabled={busy || !loaded}
            onClick={() => void save()}
          >
            {busy ? 'Saving…' : 'Save'}
          </button>
        </>
      }
    >
      <div className="dialog__body">
        <TextField
          caption="Codex command"
          value={codexCommand}
          onChange={(value) => {
            typed.current.add('codexCommand');
            setCodexCommand(value);
          }}
        />
        <p className="field__hint">
          Empty: the <code>codex</code> command found on PATH. Otherwise an absolute path (such as
          ~/.local/bin/codex written out in full) or a program name.
        </p>
        {fromEnvironment !== null && (
          <p className="field__hint" role="note">
            {CODEX_VARIABLE} is set to {fromEnvironment} and takes precedence over this setting.
          </p>
        )}
        <fieldset className="usage-prices">
          <legend>Token prices per million tokens (optional)</legend>
          {PRICE_FIELDS.map(({ key, caption }) => (
            <TextField
              key={key}
              caption={caption}
              value={priceText[key]}
              onChange={(value) => {
                typed.current.add(key);
                setPriceText((was) => ({ ...was, [key]: value }));
              }}
            />
          ))}
        </fieldset>
        <p className="field__hint">
          With prices, the usage of every session shows a cost estimate (≈). Leave all three empty
          for tokens only.
        </p>
        <ErrorList errors={error === null ? [] : [{ field: 'form', message: error }]} />
      </div>
    </DialogFrame>
  );
}
