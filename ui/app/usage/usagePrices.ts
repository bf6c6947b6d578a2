/**
 * The optional token prices: the "token_prices" setting in the app's settings file (all three
 * prices per million tokens, or an empty object for none). Earlier versions kept them in the web
 * view's local storage; from there they move into the settings once.
 */
import type { TokenPrices } from './usage';

/** Where earlier versions kept the prices in the page's local storage. */
export const STORED_PRICES_KEY = 'pvr-token-prices';

/** The prices as the settings file holds them: all three, or none (an empty object). */
export type PricesSetting =
  { input: number; cached_input: number; output: number } | Record<string, never>;

function price(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

function threePrices(input: unknown, cachedInput: unknown, output: unknown): TokenPrices | null {
  const i = price(input);
  const c = price(cachedInput);
  const o = price(output);
  return i === null || c === null || o === null ? null : { input: i, cachedInput: c, output: o };
}

/** The prices a setting names, or null for none (or a value that is not three prices). */
export function pricesFromSetting(value: unknown): TokenPrices | null {
  if (typeof value !== 'object' || value === null) return null;
  const { input, cached_input: cachedInput, output } = value as Record<string, unknown>;
  return threePrices(input, cachedInput, output);
}

export function settingFromPrices(prices: TokenPrices | null): PricesSetting {
  return prices
    ? { input: prices.input, cached_input: prices.cachedInput, output: prices.output }
    : {};
}

type LocalStore = Pick<Storage, 'getItem' | 'removeItem'>;

/** The prices an earlier version stored in the page, or null (none, or nothing readable). */
export function readStoredPrices(storage: LocalStore | undefined): TokenPrices | null {
  try {
    const text = storage?.getItem(STORED_PRICES_KEY);
    if (!text) return null;
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { input, cachedInput, output } = parsed as Record<string, unknown>;
    return threePrices(input, cachedInput, output);
  } catch {
    return null;
  }
}

/**
 * Moves prices an earlier version kept in the page into the settings, once: they are saved
 * when the settings have none (prices already there win), and the page's copy is forgotten
 * once the settings hold prices or it held nothing usable. A save that fails keeps the copy
 * for the next start (and the prices in use meanwhile). Answers the prices in effect.
 */
export async function moveStoredPrices(
  storage: LocalStore | undefined,
  inSettings: TokenPrices | null,
  save: (setting: PricesSetting) => Promise<boolean>,
): Promise<TokenPrices | null> {
  let stored: string | null;
  try {
    stored = storage?.getItem(STORED_PRICES_KEY) ?? null;
  } catch {
    return inSettings;
  }
  if (stored === null) return inSettings;
  const moving = inSettings ? null : readStoredPrices(storage);
  if (moving && !(await save(settingFromPrices(moving)))) return moving;
  try {
    storage?.removeItem(STORED_PRICES_KEY);
  } catch {
    // Tried again at the next start; the settings already hold the prices.
  }
  return moving ?? inSettings;
}

export type PriceFields = Record<keyof TokenPrices, string>;

export function fieldsFromPrices(prices: TokenPrices | null): PriceFields {
  return {
    input: prices ? String(prices.input) : '',
    cachedInput: prices ? String(prices.cachedInput) : '',
    output: prices ? String(prices.output) : '',
  };
}

/**
 * What the price fields' text means: `{prices: null}` when every field is blank (no prices),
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
