// Run-request lines in agent output: "[PVR_RUN] <command>" asks for a run tab, a line starting
// with "[PVR_INSTRUCTION]" is never shown. Pure: the caller keeps the carry per terminal.

export const RUN_MARKER = '[PVR_RUN]';
export const INSTRUCTION_MARKER = '[PVR_INSTRUCTION]';

/** An unfinished marker line longer than this is taken as it is instead of being carried. */
export const MARKER_CARRY_LIMIT = 4096;
/** A carried marker line is taken as it is after this long without further output. */
export const MARKER_CARRY_IDLE_MS = 300;

const SGR = /\u001b\[[0-9;:]*m/g;
// After colours are taken out, anything that moves the cursor, erases or switches screens shows
// up as an ESC or another control character.
const SCREEN_CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/;

/**
 * True when the text holds only printable characters and colour changes. A full-screen agent
 * draws its rows with cursor addressing and no line ends; hiding such a "line" would swallow the
 * rest of a screen update and its words would run together into a wrong command, so only plain
 * lines are ever taken as marker lines.
 */
export function isPlainLine(text: string): boolean {
  return !SCREEN_CONTROL.test(text.replace(SGR, ''));
}

// Every marker rule below needs one of the markers in the line, in any case.
const ANY_MARKER = /^\[PVR_(?:RUN|INSTRUCTION)\]/i;
const MARKER_PREFIX_MAX = INSTRUCTION_MARKER.length - 1;

const MARKER_LEADS = ['[P', '[p'];

/**
 * Where each marker in the text begins, in order. Looks only where a "[" is followed by a "P":
 * far quicker than a case-blind search of all text.
 */
function markerStarts(text: string): number[] {
  const found: number[] = [];
  for (const lead of MARKER_LEADS) {
    for (let at = text.indexOf(lead); at !== -1; at = text.indexOf(lead, at + 2)) {
      if (ANY_MARKER.test(text.slice(at, at + MARKER_PREFIX_MAX + 1))) found.push(at);
    }
  }
  return found.sort((a, b) => a - b);
}

const RUN_ANYWHERE = /\[PVR_RUN\]\s*([^\r\n]*)/i;
const INSTRUCTION_AT_START = /^\s*(?:[›>•-]\s*)?\[PVR_INSTRUCTION\]/;
const RUN_AT_START_WITH_REST = /^\s*(?:[›>•-]\s*)?\[PVR_RUN\]\s*(.+)\s*$/;
const RUN_AT_START = /^\s*(?:[›>•-]\s*)?\[PVR_RUN\]/;
// The end of a piece that may be the start of a marker cut by a chunk boundary ("[P" at least,
// so an ordinary "[" at the end of a chunk is not held back).
const MARKER_START_AT_END =
  /\[P(?:V(?:R(?:_(?:R(?:U(?:N)?)?|I(?:N(?:S(?:T(?:R(?:U(?:C(?:T(?:I(?:O(?:N)?)?)?)?)?)?)?)?)?)?)?)?)?)?$/i;

export interface MarkerScan {
  /** The text to show: the input without marker lines and without the carried piece. */
  cleaned: string;
  /** Commands found, trimmed, in order (not yet cleaned of escape sequences). */
  commands: string[];
  /** An unfinished plain marker line to put in front of the next chunk of the same terminal. */
  carry: string;
}

function runCommandIn(content: string): string | null {
  const match = RUN_ANYWHERE.exec(content);
  const command = match?.[1]?.trim() ?? '';
  return command === '' ? null : command;
}

/**
 * The text a plain line leaves on its row. A carriage return without a line feed redraws the row
 * (an agent that types its answer out, a status that replaces it): only the last drawing counts,
 * and only when it covers every earlier one, so what is taken is what the row shows. Null when
 * the line is not plain or an earlier drawing still shows through.
 */
function rowText(content: string): string | null {
  if (!content.includes('\r')) return isPlainLine(content) ? content : null;
  const width = (drawing: string) => Array.from(drawing.replace(SGR, '')).length;
  // A drawing of colour changes only leaves the row as it was.
  const drawings = content.split('\r').filter((drawing) => width(drawing) > 0);
  if (!drawings.every(isPlainLine)) return null;
  const last = drawings.at(-1) ?? '';
  return drawings.every((drawing) => width(drawing) <= width(last)) ? last : null;
}

// Rules for a complete line: returns true when the line is dropped.
function takeLine(line: string, commands: string[]): boolean {
  const content = rowText(line);
  if (content === null) return false;
  const command = runCommandIn(content);
  if (command !== null) {
    commands.push(command);
    return true;
  }
  return INSTRUCTION_AT_START.test(content) || RUN_AT_START_WITH_REST.test(content);
}

// Rules for a piece taken as it is, without its line end: returns true when it is dropped.
function takePiece(text: string, commands: string[]): boolean {
  const piece = rowText(text);
  if (piece === null) return false;
  const command = runCommandIn(piece);
  if (command !== null) {
    commands.push(command);
    return true;
  }
  return INSTRUCTION_AT_START.test(piece) || RUN_AT_START.test(piece);
}

function mayBecomeMarkerLine(piece: string): boolean {
  return (
    RUN_ANYWHERE.test(piece) || INSTRUCTION_AT_START.test(piece) || MARKER_START_AT_END.test(piece)
  );
}

/**
 * Takes marker lines out of one output chunk. `carry` is what the previous call returned for the
 * same terminal. A line ends at a line feed (with the carriage return before it); a carriage
 * return alone redraws the line's row rather than ending the line. A plain last piece without a
 * line end that holds (or may be starting) a marker is carried until its line end arrives, so a
 * command cut by a chunk boundary is taken whole; once longer than `MARKER_CARRY_LIMIT` it is
 * taken as it is. A carried piece that turns out not to be plain is shown unchanged.
 */
export function extractRunMarkers(carry: string, text: string): MarkerScan {
  const work = carry + text;
  // Most output holds no marker at all: no line of it is dropped and nothing is carried.
  const marks = markerStarts(work);
  if (marks.length === 0 && !MARKER_START_AT_END.test(work.slice(-MARKER_PREFIX_MAX))) {
    return { cleaned: work, commands: [], carry: '' };
  }
  const commands: string[] = [];
  let cleaned = '';
  let kept = 0; // where the text kept but not yet copied into `cleaned` begins
  let start = 0;
  let next = 0; // the first of `marks` not before `start`
  for (;;) {
    const feed = work.indexOf('\n', start);
    if (feed === -1) break;
    const end = feed > start && work[feed - 1] === '\r' ? feed - 1 : feed;
    const endLength = feed - end + 1;
    while ((marks[next] ?? Infinity) < start) next++;
    // Every rule needs a marker in the line: the other lines are kept without a look.
    if ((marks[next] ?? Infinity) < end && takeLine(work.slice(start, end), commands)) {
      cleaned += work.slice(kept, start);
      kept = end + endLength;
    }
    start = end + endLength;
  }
  cleaned += work.slice(kept, start);
  const piece = work.slice(start);
  if (piece !== '' && mayBecomeMarkerLine(piece) && rowText(piece) !== null) {
    if (piece.length <= MARKER_CARRY_LIMIT) return { cleaned, commands, carry: piece };
    if (!takePiece(piece, commands)) cleaned += piece;
    return { cleaned, commands, carry: '' };
  }
  return { cleaned: cleaned + piece, commands, carry: '' };
}

/** Takes a carried piece as it is (no further output came): its command, or the text to show. */
export function releaseMarkerCarry(carry: string): { cleaned: string; commands: string[] } {
  const commands: string[] = [];
  if (carry === '' || takePiece(carry, commands)) return { cleaned: '', commands };
  return { cleaned: carry, commands };
}

/**
 * The command text without escape sequences, trimmed. Parameters take every byte a control
 * sequence may hold: a colour with ":" in it (ESC [ 4:3 m) passes as plain, and its ESC must not
 * reach the command.
 */
export function cleanCommand(text: string | null | undefined): string {
  if (!text) return '';
  return text
    .replace(/\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)/g, '')
    .replace(/\u001b\[[0-?]*[ -/]*[@-~]/g, '')
    .replace(/\u001bO[ABCD]/g, '')
    .trim();
}
