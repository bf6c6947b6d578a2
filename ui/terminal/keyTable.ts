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

/** The bytes to send for a key, or null when the key is left to the page. */
export function mapFallbackKey({ key, ctrlKey, metaKey }: KeyPress): string | null {
  if (metaKey) return null;
  if (ctrlKey) return CONTROL_KEYS[key.toLowerCase()] ?? null;
  const named = NAMED_KEYS[key];
  if (named !== undefined) return named;
  return Array.from(key).length === 1 ? key : null;
}

/** Key names safe to log: named keys only, never a typed character. */
export function loggableKeyName(key: string | undefined): string | undefined {
  return key !== undefined && key.length > 1 ? key : undefined;
}
