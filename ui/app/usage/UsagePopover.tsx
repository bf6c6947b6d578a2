import { useState } from 'react';
import type { UiSession } from '../../bridge/types';
import {
  costText,
  estimateCost,
  shortCount,
  sumTotals,
  type TokenCounts,
  type TokenPrices,
  type UsageMap,
} from './usage';
import { pricesFromFields, type PriceFields } from './usagePrices';

interface Props {
  usage: UsageMap;
  sessions: UiSession[];
  prices: TokenPrices | null;
  onPricesChange: (prices: TokenPrices | null) => void;
  onClose: () => void;
}

function Row({
  label,
  total,
  prices,
}: {
  label: string;
  total: TokenCounts;
  prices: TokenPrices | null;
}) {
  const cost = costText(estimateCost(total, prices));
  return (
    <tr>
      <th scope="row">{label}</th>
      <td>{shortCount(total.input)}</td>
      <td>{shortCount(total.cachedInput)}</td>
      <td>{shortCount(total.output)}</td>
      <td>{shortCount(total.total)}</td>
      {prices && <td>{cost}</td>}
    </tr>
  );
}

const PRICE_FIELDS: { key: keyof TokenPrices; label: string }[] = [
  { key: 'input', label: 'Input' },
  { key: 'cachedInput', label: 'Cached input' },
  { key: 'output', label: 'Output' },
];

function PriceForm({
  prices,
  onChange,
}: {
  prices: TokenPrices | null;
  onChange: Props['onPricesChange'];
}) {
  const [text, setText] = useState<PriceFields>(() => ({
    input: prices ? String(prices.input) : '',
    cachedInput: prices ? String(prices.cachedInput) : '',
    output: prices ? String(prices.output) : '',
  }));
  const outcome = pricesFromFields(text);
  return (
    <form
      className="usage-prices"
      onSubmit={(event) => {
        event.preventDefault();
        if (outcome) onChange(outcome.prices);
      }}
    >
      <div className="usage-prices__title">Prices per million tokens (optional)</div>
      {PRICE_FIELDS.map(({ key, label }) => (
        <label key={key}>
          {label}
          <input
            inputMode="decimal"
            value={text[key]}
            onChange={(event) => {
              setText({ ...text, [key]: event.target.value });
            }}
          />
        </label>
      ))}
      <button type="submit" className="ghost" disabled={!outcome}>
        {outcome && !outcome.prices ? 'Clear prices' : 'Save prices'}
      </button>
    </form>
  );
}

/** Every session's totals and their sum; with prices, an estimate of each. */
export function UsagePopover({ usage, sessions, prices, onPricesChange, onClose }: Props) {
  const listed = sessions.flatMap((s) => {
    const total = usage.get(s.internalId)?.total;
    return total ? [{ id: s.internalId, label: s.label || 'Untitled session', total }] : [];
  });
  const sum = sumTotals(listed);
  return (
    <div
      className="usage-popover"
      role="dialog"
      aria-label="Token usage"
      onKeyDown={(event) => {
        if (event.key === 'Escape') onClose();
      }}
    >
      <table>
        <thead>
          <tr>
            <th scope="col">Session</th>
            <th scope="col">Input</th>
            <th scope="col">Cached</th>
            <th scope="col">Output</th>
            <th scope="col">Total</th>
            {prices && <th scope="col">Cost</th>}
          </tr>
        </thead>
        <tbody>
          {listed.map((l) => (
            <Row key={l.id} label={l.label} total={l.total} prices={prices} />
          ))}
        </tbody>
        <tfoot>
          <Row label="All sessions" total={sum} prices={prices} />
        </tfoot>
      </table>
      <PriceForm prices={prices} onChange={onPricesChange} />
      <button type="button" className="ghost" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
