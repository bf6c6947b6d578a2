// Following what the user types, to recognise typed run requests such as "pvr run ls". Pure.

const TYPED_PREFIXES = ['pvr run ', 'pvr run:', 'pvr:run ', '[pvr_run]'];
const TYPED_PREFIX_PATTERN = /^(pvr run:|pvr run |pvr:run |\[pvr_run\]\s*)/i;

/**
 * Feeds input into the line being typed: CR or LF ends it, DEL or backspace removes the last
 * character, ESC alone is skipped (the rest of a key sequence is kept as typed).
 */
export function feedTypedLine(
  typedLine: string,
  text: string,
): { typedLine: string; lines: string[] } {
  const lines: string[] = [];
  let line = typedLine;
  for (const ch of text) {
    if (ch === '\r' || ch === '\n') {
      if (line !== '') lines.push(line);
      line = '';
    } else if (ch === '\u007f' || ch === '\b') {
      line = Array.from(line).slice(0, -1).join('');
    } else if (ch !== '\u001b') {
      line += ch;
    }
  }
  return { typedLine: line, lines };
}

/**
 * A typed line that starts with a run prefix: the command after it (possibly empty, which asks
 * for the usage echo); null for any other line.
 */
export function typedRunRequest(line: string): string | null {
  const trimmed = line.trim();
  const lower = trimmed.toLowerCase();
  if (!TYPED_PREFIXES.some((prefix) => lower.startsWith(prefix))) return null;
  return trimmed.replace(TYPED_PREFIX_PATTERN, '').trim();
}

function firstGroup(text: string, patterns: RegExp[]): string | null {
  for (const pattern of patterns) {
    const match = pattern.exec(text);
    if (match) return (match[1] ?? '').trim();
  }
  return null;
}

// A request starts its row, after at most the input box's or a list's lead ("› ", "• "): a
// sentence the user writes to the agent that merely mentions "pvr run" is a message, not a run.
const TYPED_ON_SCREEN = /^\s*(?:[›>•-]\s*)?pvr\s+run[: ]+(.+)/im;
const MARKER_ON_SCREEN = /^\s*(?:[›>•-]\s*)?\[PVR_RUN\]\s*(.+)/im;

/** The request shown on the rows around the cursor when Enter is typed (typed form first). */
export function screenRunRequest(rowsText: string): string | null {
  return firstGroup(rowsText, [TYPED_ON_SCREEN, MARKER_ON_SCREEN]);
}

/** The request on the cursor row as the Enter key handler reads it (marker form first). */
export function cursorRowRunRequest(row: string): string | null {
  return firstGroup(row, [MARKER_ON_SCREEN, TYPED_ON_SCREEN]);
}
