import { limitsText, resetsText, type RateLimits } from './usage';

/** The sidebar foot's "5 h: 14% · week: 41%", with the reset times on hover. */
export function PlanLimits({ limits }: { limits: RateLimits | null }) {
  const text = limitsText(limits);
  if (!text) return null;
  return (
    <div className="plan-limits" title={resetsText(limits)}>
      {text}
    </div>
  );
}
