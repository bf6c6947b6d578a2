import { contextLevel } from './usage';

/** "86% context left" with a short bar; amber under 25%, red under 10%. */
export function ContextMeter({ percentLeft }: { percentLeft: number }) {
  const level = contextLevel(percentLeft);
  return (
    <span className={`context-meter context-meter--${level}`} data-level={level}>
      <span className="context-meter__track" aria-hidden="true">
        <span className="context-meter__fill" style={{ width: `${String(100 - percentLeft)}%` }} />
      </span>
      {percentLeft}% context left
    </span>
  );
}

/** The sidebar's thin line: how full the session's context is. */
export function ContextBar({ percentLeft }: { percentLeft: number | null | undefined }) {
  if (percentLeft === null || percentLeft === undefined) return null;
  const level = contextLevel(percentLeft);
  return (
    <div
      className={`context-bar context-bar--${level}`}
      role="meter"
      aria-label="Context left"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percentLeft}
      title={`${String(percentLeft)}% context left`}
    >
      <div className="context-bar__fill" style={{ width: `${String(100 - percentLeft)}%` }} />
    </div>
  );
}
