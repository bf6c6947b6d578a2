// Keys pressed while the focus is outside the widget, as the bytes a terminal would send. Pure.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

const CONTROL_KEYS: Record<string, string> = {
  c: '\u0003',
  d: '\u0004',
  u: '\u0015',
  a: '\u0001',
  e: '\u0005',
};

const NAMED_KEYS: Record<string, string> = {
  Enter: '\r',
  Backspace: '\u007f',
  Tab: '\t',
  ArrowUp: '\u001b[A',
  ArrowDown: '\u001b[B',
  ArrowRight: '\u001b[C',
  ArrowLeft: '\u001b[D',
};

// A named key ("Enter", "F5", "Dead", "Unidentified") is ASCII letters and digits from a capital
// on. Any other key value is the text the key types, which may be more than one code point: an
// astral character, or a cluster such as "क्ष" that one key of some layouts gives.
const KEY_NAME = /^[A-Z][A-Za-z0-9]+$/;

/** The bytes to send for a key, or null when the key is left to the page. */
export function mapFallbackKey({ key, ctrlKey, metaKey }: KeyPress): string | null {
  if (metaKey) return null;
  if (ctrlKey) return CONTROL_KEYS[key.toLowerCase()] ?? null;
  const named = NAMED_KEYS[key];
  if (named !== undefined) return named;
  return key !== '' && !KEY_NAME.test(key) ? key : null;
}

/** Key names safe to log: named keys only, never a typed character. */
export function loggableKeyName(key: string | undefined): string | undefined {
  return key !== undefined && KEY_NAME.test(key) ? key : undefined;
}
