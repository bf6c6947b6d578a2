/**
 * The optional token prices, kept in the web view's local storage. The one place that knows
 * where they live, so they can move to the app's settings file without touching the meters.
 */
import type { TokenPrices } from './usage';

export const PRICES_KEY = 'pvr-token-prices';

function price(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/** The stored prices, or null when none (or something unreadable) is stored. */
export function readPrices(storage: Pick<Storage, 'getItem'> | undefined): TokenPrices | null {
  try {
    const text = storage?.getItem(PRICES_KEY);
    if (!text) return null;
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { input, cachedInput, output } = parsed as Record<string, unknown>;
    const i = price(input);
    const c = price(cachedInput);
    const o = price(output);
    if (i === null || c === null || o === null) return null;
    return { input: i, cachedInput: c, output: o };
  } catch {
    return null;
  }
}

/** Stores the prices, or forgets them for null. */
export function writePrices(
  storage: Pick<Storage, 'setItem' | 'removeItem'> | undefined,
  prices: TokenPrices | null,
) {
  try {
    if (prices) storage?.setItem(PRICES_KEY, JSON.stringify(prices));
    else storage?.removeItem(PRICES_KEY);
  } catch {
    // A storage that refuses writes only loses the prices at the next start.
  }
}

export type PriceFields = Record<keyof TokenPrices, string>;

/**
 * What the price form's text means: `{prices: null}` when every field is blank (no prices),
 * the prices when every field holds a number >= 0, null (not savable) otherwise.
 */
export function pricesFromFields(fields: PriceFields): { prices: TokenPrices | null } | null {
  const values = [fields.input, fields.cachedInput, fields.output].map((t) => t.trim());
  if (values.every((t) => t === '')) return { prices: null };
  const [input, cachedInput, output] = values.map((t) => (t === '' ? NaN : Number(t)));
  if (input === undefined || cachedInput === undefined || output === undefined) return null;
  if (![input, cachedInput, output].every((n) => Number.isFinite(n) && n >= 0)) return null;
  return { prices: { input, cachedInput, output } };
}
