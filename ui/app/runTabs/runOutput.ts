// Run-tab output on its way back into the owning agent: cleaning, capping, error filtering and
// building the typed message. Pure: no timers, no bridge, no view.

/** Cleaned output kept per run tab between flushes; older text is cut from the front. */
export const BUFFER_CAP = 8000;
/** The most of one tab's buffer that one message carries. */
export const EXCERPT_CAP = 1800;
/** The most one typed message carries; older text is cut from the front, unmarked. */
export const MESSAGE_CAP = 4000;
export const DEFAULT_INTERVAL_MS = 4000;
/** At most one "Streamed run output" log line per owner in this time. */
export const STREAM_LOG_THROTTLE_MS = 3000;
export const RUN_OUTPUT_MARKER = '[PVR_RUN_OUTPUT] ';
export const TRUNCATED_MARKER = '…(truncated)';

const ERROR_WORDS = [
  'error',
  'failed',
  'exception',
  'traceback',
  'panic',
  'fatal',
  'segfault',
  'errno',
  'exit code',
  'stack trace',
];

/* eslint-disable no-control-regex -- the point is to remove terminal control characters */
const CSI = /\x1b\[[0-9;?]*[A-Za-z]/g;
const OSC_BEL = /\x1b\][^\x07]*\x07/g;
const OSC_ST = /\x1b\][\s\S]*?\x1b\\/g;
const NOT_PLAIN = /[^\t\n\x20-\x7e]/g;
/* eslint-enable no-control-regex */

/**
 * Plain ASCII text of a terminal chunk: colour and cursor sequences, title sequences, carriage
 * returns and every other character outside tab, line feed and printable ASCII removed. A title
 * sequence left open at the chunk's end is not closed by a later chunk: its remains, down to
 * printable text, pass on.
 */
export function cleanRunOutput(chunk: string): string {
  return chunk
    .replace(CSI, '')
    .replace(OSC_BEL, '')
    .replace(OSC_ST, '')
    .replace(/\r/g, '')
    .replace(NOT_PLAIN, '');
}

export function isBlank(text: string): boolean {
  return text.trim() === '';
}

/** The buffer with `text` appended, keeping only its last `BUFFER_CAP` characters. */
export function appendCapped(buffer: string, text: string): string {
  const joined = buffer + text;
  return joined.length > BUFFER_CAP ? joined.slice(joined.length - BUFFER_CAP) : joined;
}

/** The lines that mention an error, in any letter case, joined again with line feeds. */
export function errorLines(text: string): string {
  return text
    .split('\n')
    .filter((line) => {
      const lower = line.toLowerCase();
      return ERROR_WORDS.some((word) => lower.includes(word));
    })
    .join('\n');
}

/** An excerpt of at most `EXCERPT_CAP` characters, marked when it was cut. */
export function shortenExcerpt(text: string): string {
  if (text.length <= EXCERPT_CAP) return text;
  return `${TRUNCATED_MARKER}\n${text.slice(text.length - EXCERPT_CAP)}`;
}

export interface RunTabOutput {
  /** The key of the tab's buffer. */
  ptyId: string;
  /** The command the block is headed with. */
  command: string;
  buffer: string;
}

export interface RunOutputMessage {
  /** The text to type, without its framing line breaks. */
  message: string;
  blocks: number;
  /** Buffers that went into the message and are emptied now. */
  sent: string[];
}

/**
 * One message for all of an owner's run tabs, in tab order: a "[PVR_RUN_OUTPUT] <command>"
 * block per tab with output. With `errorsOnly`, a tab without error lines makes no block and
 * keeps its buffer for a later flush. Null when no tab has anything to send.
 */
export function buildRunOutputMessage(
  tabs: RunTabOutput[],
  errorsOnly: boolean,
): RunOutputMessage | null {
  const blocks: string[] = [];
  const sent: string[] = [];
  for (const tab of tabs) {
    if (isBlank(tab.buffer)) continue;
    const excerpt = errorsOnly ? errorLines(tab.buffer) : tab.buffer;
    if (isBlank(excerpt)) continue;
    blocks.push(`${RUN_OUTPUT_MARKER}${tab.command}\n${shortenExcerpt(excerpt)}`);
    sent.push(tab.ptyId);
  }
  if (blocks.length === 0) return null;
  const joined = `${blocks.join('\n\n')}\n`;
  const message = joined.length > MESSAGE_CAP ? joined.slice(joined.length - MESSAGE_CAP) : joined;
  return { message, blocks: blocks.length, sent };
}
