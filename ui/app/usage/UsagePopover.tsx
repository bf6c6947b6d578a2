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

interface Props {
  usage: UsageMap;
  sessions: UiSession[];
  prices: TokenPrices | null;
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

/** Every session's totals and their sum; with prices, an estimate of each. */
export function UsagePopover({ usage, sessions, prices, onClose }: Props) {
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
      {!prices && (
        <p className="usage-popover__hint">
          Token prices in Settings turn these totals into cost estimates.
        </p>
      )}
      <button type="button" className="ghost" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
