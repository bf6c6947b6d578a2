// Rows the user sent, remembered as bands of three row texts, and which visible rows they mark.

export interface HighlightBand {
  texts: string[];
}

export const HIGHLIGHT_KEY_PREFIX = 'pvr-highlights-';

/**
 * Parses a stored band list. Throws on text that is not JSON (the caller logs it); any other
 * JSON value than an array gives an empty list, and entries without an array `texts` are dropped.
 */
export function parseStoredBands(raw: string | null): HighlightBand[] {
  if (raw === null) return [];
  const parsed: unknown = JSON.parse(raw);
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (entry): entry is HighlightBand =>
      typeof entry === 'object' &&
      entry !== null &&
      Array.isArray((entry as { texts?: unknown }).texts),
  );
}

/** The cursor's visible row and its neighbours, within the visible rows. */
export function liveBandRows(cursorRow: number, rowCount: number): number[] {
  return [cursorRow - 1, cursorRow, cursorRow + 1].filter((row) => row >= 0 && row < rowCount);
}

/**
 * Visible rows marked by stored bands. Each band text claims the first unclaimed row with the
 * same (trimmed) text, marking it and its neighbours, so two equal texts mark two rows.
 */
export function persistedBandRows(rowTexts: string[], bands: HighlightBand[]): Set<number> {
  const claimed = new Set<number>();
  for (const band of bands) {
    for (const text of band.texts) {
      if (typeof text !== 'string' || text === '') continue;
      const row = rowTexts.findIndex((rowText, index) => !claimed.has(index) && rowText === text);
      if (row === -1) continue;
      for (const marked of liveBandRows(row, rowTexts.length)) claimed.add(marked);
    }
  }
  return claimed;
}
