import { isPlainLine } from './runMarkers';

// What the widget must never see: marker lines, colour announcements and queries (the widget
// would answer a query to the agent), and reports that belong to the agent's input side.

// Spaces before and after the bullet stay within the line: a match that ran back over blank lines
// would hold a line end, would not be plain and would be shown, and a flood of blank lines would
// cost time growing with its square. A line ends at CR or LF here: each drawing of a marker row
// redrawn after a bare CR is hidden, though the marker scan takes only the row's last one.
const INSTRUCTION_LINE =
  /^[^\S\r\n]*(?:[›>•-][^\S\r\n]*)?\[PVR_INSTRUCTION\][^\r\n]*(?:\r\n|\r|\n)?/gm;
const RUN_LINE = /^[^\S\r\n]*(?:[›>•-][^\S\r\n]*)?\[PVR_RUN\][^\r\n]*(?:\r\n|\r|\n)?/gm;
const DEVICE_ATTRIBUTES = /\u001b\[\?\d+(?:;\d+)*c/g;
const CURSOR_REPORT = /\u001b\[\d+;\d+R/g;
const APPLICATION_CURSOR_KEY = /\u001bO[ABCD]/g;

// Requests the widget answers to the backend as if typed: device attributes (CSI c, CSI > c),
// status and cursor-position reports (CSI n, CSI ? n), mode reports (CSI $ p, CSI ? $ p),
// setting reports (DCS $ q) and colour queries (OSC 4, OSC 12 to 19). The widget takes CSI, DCS
// and OSC in their one-character forms too, and ends a string at ST in either form or at any ESC
// (the ESC stays, it begins what follows).
const TERMINAL_QUERY =
  /(?:\u001b\[|\u009b)[>=?]?[\d;]*(?:c|n|\$p)|(?:\u001bP|\u0090)\$q[^\u0007\u001b\u009c]*(?:\u0007|\u009c|\u001b\\|(?=\u001b))|(?:\u001b\]|\u009d)(?:4;\d+|1\d);\?(?:\u0007|\u009c|\u001b\\|(?=\u001b))/g;
// Where one of the requests can begin.
const QUERY_START = /[\u001b\u0090\u009b\u009d]/;

/**
 * The text without its OSC 10 and OSC 11 sequences: ESC "]10;" or ESC "]11;", a value without
 * BEL or ESC, then BEL or ST (ESC "\\"). A sequence not ended that way stays. Written out by
 * hand: the same pattern as a regular expression costs several times more in the web view.
 */
export function withoutColourSequences(text: string): string {
  let at = text.indexOf('\u001b]1');
  if (at === -1) return text;
  let out = '';
  let from = 0;
  while (at !== -1) {
    const end = colourSequenceEnd(text, at);
    if (end === -1) {
      at = text.indexOf('\u001b]1', at + 1);
      continue;
    }
    out += text.slice(from, at);
    from = end;
    at = text.indexOf('\u001b]1', end);
  }
  return out + text.slice(from);
}

// Where the OSC 10 or 11 sequence starting at `at` ends (exclusive), or -1 when there is none.
function colourSequenceEnd(text: string, at: number): number {
  const code = text.charCodeAt(at + 3);
  if ((code !== 0x30 && code !== 0x31) || text.charCodeAt(at + 4) !== 0x3b) return -1;
  for (let i = at + 5; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x07) return i + 1;
    if (c === 0x1b) return text.charCodeAt(i + 1) === 0x5c ? i + 2 : -1;
  }
  return -1;
}

// The start of an escape sequence whose end has not arrived yet: a bare ESC, a control sequence
// without its final byte, a string sequence (OSC, DCS, APC, PM, SOS) without its terminator, or
// ESC with intermediates only. Text after a complete sequence is never held back.
const INCOMPLETE_ESCAPE = /^\u001b(?:\[[0-?]*[ -/]*|[\]P_^X][^\u0007\u001b]*|[ -/]*)$/;
// An OSC 10 or 11 sequence not ended yet, however its value ends, and one whose ST has only its
// ESC so far: the widget must not get either half, it would join them.
const OPEN_COLOUR_SEQUENCE = /^\u001b\]1[01];[^\u0007\u001b]*\u001b?$/;

/**
 * The most the escape carry holds. A string sequence may never end, and the widget swallows what
 * follows anyway: past this much it is handed on, so memory stays bounded and no chunk costs
 * more than this to look at again.
 */
export const ESCAPE_CARRY_LIMIT = 64 * 1024;

// Where the escape sequence cut off the end of the text begins, or -1 when nothing is cut.
function carryStart(text: string): number {
  const lastEsc = text.lastIndexOf('\u001b');
  if (lastEsc === -1) return -1;
  // An open colour sequence holds no ESC but the one its ST may have begun with.
  const colour = lastEsc === text.length - 1 ? text.lastIndexOf('\u001b', lastEsc - 1) : lastEsc;
  if (
    colour !== -1 &&
    text.length - colour <= ESCAPE_CARRY_LIMIT &&
    text.startsWith('\u001b]1', colour) &&
    OPEN_COLOUR_SEQUENCE.test(text.slice(colour))
  ) {
    return colour;
  }
  if (text.length - lastEsc > ESCAPE_CARRY_LIMIT) return -1;
  const tail = text.slice(lastEsc);
  // ESC O is the start of a cursor key (ESC O A), which is taken out whole.
  if (tail === '\u001bO') return lastEsc;
  return !/[\u0007\\A-Za-z]$/.test(tail) && INCOMPLETE_ESCAPE.test(tail) ? lastEsc : -1;
}

// A marker line is hidden only when it is plain: in a screen drawn with cursor addressing the
// match would run on over the rest of the update.
function dropPlain(line: string): string {
  return isPlainLine(line.replace(/(?:\r\n|\r|\n)$/, '')) ? '' : line;
}

/** Display sanitizer with the escape carry of one widget. */
export class DisplaySanitizer {
  /** An escape sequence cut off the end of the previous text, put in front of the next. */
  escapeCarry = '';

  sanitize(text: string, allowRunCommand: boolean): string {
    let work = this.escapeCarry + text;
    this.escapeCarry = '';
    const cut = carryStart(work);
    if (cut !== -1) {
      this.escapeCarry = work.slice(cut);
      work = work.slice(0, cut);
    }
    if (work.includes('[PVR_')) {
      work = work.replace(INSTRUCTION_LINE, dropPlain);
      if (allowRunCommand) work = work.replace(RUN_LINE, dropPlain);
    }
    // Each pass only where its sequence can be: most chunks hold none of them.
    work = withoutColourSequences(work);
    if (work.includes('\u001b[')) {
      work = work.replace(DEVICE_ATTRIBUTES, '').replace(CURSOR_REPORT, '');
    }
    if (work.includes('\u001bO')) work = work.replace(APPLICATION_CURSOR_KEY, '');
    return work;
  }

  /** `sanitize` for output shown again: also without the requests the widget would answer. */
  sanitizeReplay(text: string, allowRunCommand: boolean): string {
    return withoutTerminalQueries(this.sanitize(text, allowRunCommand));
  }
}

/**
 * Output shown again (a log, or what memory holds) without the requests in it: the agent that
 * asked is long gone or has had its answer, and the widget's answer would reach the agent now
 * as typed input.
 */
export function withoutTerminalQueries(text: string): string {
  return QUERY_START.test(text) ? text.replace(TERMINAL_QUERY, '') : text;
}

// Each as a literal where it is one: a substring search costs far less than a pattern.
const DESTRUCTIVE: [string, (text: string) => boolean][] = [
  ['CSI 2J', (text) => text.includes('\u001b[2J')],
  ['CSI 3J', (text) => text.includes('\u001b[3J')],
  ['CSI H', (text) => /\u001b\[\d*H/.test(text)],
  ['ALT_SCREEN_ON', (text) => text.includes('\u001b[?1049h')],
  ['ALT_SCREEN_OFF', (text) => text.includes('\u001b[?1049l')],
];

/** Labels of the screen-clearing sequences in the text, for diagnostics only. */
export function detectDestructiveSequences(text: string): string[] {
  return DESTRUCTIVE.filter(([, found]) => found(text)).map(([label]) => label);
}
