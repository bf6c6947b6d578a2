import { useState } from 'react';
import type { UiSession } from '../../bridge/types';
import { ContextMeter } from './ContextMeter';
import { tokensText, type SessionUsage, type TokenPrices, type UsageMap } from './usage';
import { UsagePopover } from './UsagePopover';

interface Props {
  /** The shown session's usage; nothing is shown before its first report. */
  usage: SessionUsage | undefined;
  all: UsageMap;
  sessions: UiSession[];
  prices: TokenPrices | null;
}

/** The header's model, tokens and context meter; the tokens open the usage of every session. */
export function UsageSummary({ usage, all, sessions, prices }: Props) {
  const [open, setOpen] = useState(false);
  if (!usage) return null;
  const tokens = tokensText(usage.total);
  return (
    <div className="usage-summary">
      {usage.model && <span className="usage-summary__model">{usage.model}</span>}
      {tokens && (
        <button
          type="button"
          className="linkish usage-summary__tokens"
          aria-expanded={open}
          title="Token usage of every session"
          onClick={() => {
            setOpen((was) => !was);
          }}
        >
          {tokens}
        </button>
      )}
      {usage.contextLeftPercent !== null && <ContextMeter percentLeft={usage.contextLeftPercent} />}
      {open && (
        <UsagePopover
          usage={all}
          sessions={sessions}
          prices={prices}
          onClose={() => {
            setOpen(false);
          }}
        />
      )}
    </div>
  );
}
