/**
 * Token usage, context left and plan limits as the backend announces them ("session-usage",
 * "rate-limits", get_usage), and what the view makes of them: short figures, meter levels,
 * notifications on crossing a threshold, a price estimate. Pure: no React, no DOM.
 */

export interface TokenCounts {
  input: number;
  cachedInput: number;
  output: number;
  reasoningOutput: number;
  total: number;
}

export interface SessionUsage {
  internalId: string;
  model: string | null;
  total: TokenCounts | null;
  lastTurn: TokenCounts | null;
  contextWindow: number | null;
  contextLeftPercent: number | null;
  time: string;
}

export interface LimitWindow {
  usedPercent: number;
  windowMinutes: number | null;
  /** RFC 3339, or null when the agent was not told. */
  resetsAt: string | null;
}

export interface RateLimits {
  primary: LimitWindow | null;
  secondary: LimitWindow | null;
  time: string;
}

export type UsageMap = ReadonlyMap<string, SessionUsage>;

/** Prices in currency units per million tokens. */
export interface TokenPrices {
  input: number;
  cachedInput: number;
  output: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function parseCounts(value: unknown): TokenCounts | null {
  if (!isRecord(value)) return null;
  return {
    input: count(value.input),
    cachedInput: count(value.cachedInput),
    output: count(value.output),
    reasoningOutput: count(value.reasoningOutput),
    total: count(value.total),
  };
}

function parseWindow(value: unknown): LimitWindow | null {
  if (!isRecord(value)) return null;
  const usedPercent = numberOrNull(value.usedPercent);
  if (usedPercent === null) return null;
  return {
    usedPercent,
    windowMinutes: numberOrNull(value.windowMinutes),
    resetsAt: typeof value.resetsAt === 'string' ? value.resetsAt : null,
  };
}

/** A "session-usage" payload, or null for anything malformed. */
export function parseSessionUsage(payload: unknown): SessionUsage | null {
  if (!isRecord(payload) || typeof payload.internalId !== 'string') return null;
  return {
    internalId: payload.internalId,
    model: typeof payload.model === 'string' ? payload.model : null,
    total: parseCounts(payload.total),
    lastTurn: parseCounts(payload.lastTurn),
    contextWindow: numberOrNull(payload.contextWindow),
    contextLeftPercent: numberOrNull(payload.contextLeftPercent),
    time: typeof payload.time === 'string' ? payload.time : '',
  };
}

/** A "rate-limits" payload, or null when it holds no window. */
export function parseRateLimits(payload: unknown): RateLimits | null {
  if (!isRecord(payload)) return null;
  const primary = parseWindow(payload.primary);
  const secondary = parseWindow(payload.secondary);
  if (!primary && !secondary) return null;
  return { primary, secondary, time: typeof payload.time === 'string' ? payload.time : '' };
}

/** The result of get_usage. */
export function usageFrom(result: unknown): {
  sessions: Map<string, SessionUsage>;
  limits: RateLimits | null;
} {
  const sessions = new Map<string, SessionUsage>();
  if (!isRecord(result)) return { sessions, limits: null };
  if (Array.isArray(result.sessions)) {
    for (const entry of result.sessions) {
      const parsed = parseSessionUsage(entry);
      if (parsed) sessions.set(parsed.internalId, parsed);
    }
  }
  return { sessions, limits: parseRateLimits(result.rateLimits) };
}

/** 950, 37.8k, 1.2M: one decimal from a thousand on, none below. */
export function shortCount(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n < 1_000_000) return `${trimDecimal(n / 1000)}k`;
  return `${trimDecimal(n / 1_000_000)}M`;
}

function trimDecimal(x: number): string {
  const text = (Math.floor(x * 10) / 10).toFixed(1);
  return text.endsWith('.0') ? text.slice(0, -2) : text;
}

export function tokensText(total: TokenCounts | null): string | null {
  return total ? `${shortCount(total.total)} tokens` : null;
}

export type ContextLevel = 'ok' | 'low' | 'critical';

/** Amber under 25% left, red under 10%. */
export function contextLevel(percentLeft: number): ContextLevel {
  if (percentLeft < 10) return 'critical';
  if (percentLeft < 25) return 'low';
  return 'ok';
}

/** "5 h", "week", "day", "90 min", "3 d": how the plan's windows are named. */
export function windowLabel(minutes: number | null): string {
  if (minutes === null) return 'limit';
  if (minutes === 10080) return 'week';
  if (minutes === 1440) return 'day';
  if (minutes % 1440 === 0) return `${String(minutes / 1440)} d`;
  if (minutes % 60 === 0) return `${String(minutes / 60)} h`;
  return `${String(minutes)} min`;
}

export function windowsOf(limits: RateLimits | null): LimitWindow[] {
  return limits ? [limits.primary, limits.secondary].filter((w) => w !== null) : [];
}

/** "5 h: 14% · week: 41%". */
export function limitsText(limits: RateLimits | null): string | null {
  const windows = windowsOf(limits);
  if (windows.length === 0) return null;
  return windows
    .map((w) => `${windowLabel(w.windowMinutes)}: ${String(Math.round(w.usedPercent))}%`)
    .join(' · ');
}

/** "5 h resets 16 Dec, 05:46" per window, for the hover text. */
export function resetsText(limits: RateLimits | null, locale?: string): string {
  return windowsOf(limits)
    .map((w) => {
      const label = windowLabel(w.windowMinutes);
      if (!w.resetsAt) return `${label}: reset time not reported`;
      const at = new Date(w.resetsAt);
      if (Number.isNaN(at.getTime())) return `${label}: reset time not reported`;
      return `${label} resets ${at.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' })}`;
    })
    .join('\n');
}

export function sumTotals(usages: Iterable<{ total: TokenCounts | null }>): TokenCounts {
  const sum: TokenCounts = { input: 0, cachedInput: 0, output: 0, reasoningOutput: 0, total: 0 };
  for (const u of usages) {
    if (!u.total) continue;
    sum.input += u.total.input;
    sum.cachedInput += u.total.cachedInput;
    sum.output += u.total.output;
    sum.reasoningOutput += u.total.reasoningOutput;
    sum.total += u.total.total;
  }
  return sum;
}

/**
 * The cost of `total` at `prices`: cached input at its own price, the rest of the input at the
 * input price, output (reasoning included) at the output price. Null without prices.
 */
export function estimateCost(total: TokenCounts, prices: TokenPrices | null): number | null {
  if (!prices) return null;
  const cached = Math.min(total.cachedInput, total.input);
  return (
    ((total.input - cached) * prices.input +
      cached * prices.cachedInput +
      total.output * prices.output) /
    1_000_000
  );
}

export function costText(cost: number | null): string | null {
  if (cost === null) return null;
  return `≈ ${cost < 0.01 && cost > 0 ? '<0.01' : cost.toFixed(2)}`;
}

export interface UsageNews {
  title: string;
  body: string;
}

export const CONTEXT_ALERT_PERCENT = 10;
export const LIMIT_ALERT_PERCENT = 90;

/** Once, when a known context share falls under 10% left. */
export function contextNews(
  previous: SessionUsage | undefined,
  next: SessionUsage,
  label: string,
): UsageNews | null {
  const before = previous?.contextLeftPercent ?? null;
  const after = next.contextLeftPercent;
  if (before === null || after === null) return null;
  if (!(before >= CONTEXT_ALERT_PERCENT && after < CONTEXT_ALERT_PERCENT)) return null;
  return {
    title: `${label}: context almost full`,
    body: `${String(after)}% of the context window left.`,
  };
}

/** Once per window, when a known plan limit passes 90% used. */
export function limitNews(previous: RateLimits | null, next: RateLimits): UsageNews | null {
  const crossed = (before: LimitWindow | null, after: LimitWindow | null) =>
    before !== null &&
    after !== null &&
    before.usedPercent <= LIMIT_ALERT_PERCENT &&
    after.usedPercent > LIMIT_ALERT_PERCENT;
  const windows: LimitWindow[] = [];
  if (previous && crossed(previous.primary, next.primary) && next.primary)
    windows.push(next.primary);
  if (previous && crossed(previous.secondary, next.secondary) && next.secondary) {
    windows.push(next.secondary);
  }
  if (windows.length === 0) return null;
  return {
    title: 'Plan limit almost reached',
    body: windows
      .map((w) => `${windowLabel(w.windowMinutes)}: ${String(Math.round(w.usedPercent))}% used`)
      .join(' · '),
  };
}
