import { useEffect, useState } from 'react';
import { bridgeCall } from '../../bridge/bridgeCall';
import type { ChangeTotals } from '../../bridge/types';

/** Each session's totals since its first baseline, as the backend last announced them. */
export function useChangeTotals(): Map<string, ChangeTotals> {
  const [totals, setTotals] = useState(() => new Map<string, ChangeTotals>());
  useEffect(() => {
    const unsubscribe = bridgeCall('onSessionChanges', (payload) => {
      setTotals((current) => new Map(current).set(payload.internalId, payload.totals));
    });
    return () => {
      unsubscribe?.();
    };
  }, []);
  return totals;
}
