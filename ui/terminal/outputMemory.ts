// Per-terminal state of the view, with the limit that keeps long sessions from filling memory.

/** At most this much output (in UTF-16 code units) is kept per terminal. */
export const OUTPUT_MEMORY_LIMIT = 8 * 1024 * 1024;
// Trimming goes below the limit so that a steady stream trims once per megabyte, not per chunk.
const TRIM_SLACK = 1024 * 1024;

/**
 * `text` cut after at most `max` characters (never between the halves of a surrogate pair, and
 * never to nothing): the part to write now and the rest.
 */
export function cutWrite(text: string, max: number): [string, string] {
  if (text.length <= max) return [text, ''];
  let end = Math.max(1, Math.floor(max));
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end = end > 1 ? end - 1 : end + 1;
  return [text.slice(0, end), text.slice(end)];
}

/**
 * The last `limit` characters of the text or fewer, starting where a line begins so that the
 * widget never replays half a row; a tail without any line start is cut at a character boundary.
 */
export function tailFromLineStart(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let start = text.length - limit;
  const lineStart = text.indexOf('\n', start - 1);
  if (lineStart !== -1 && lineStart + 1 < text.length) return text.slice(lineStart + 1);
  const code = text.charCodeAt(start);
  if (code >= 0xdc00 && code <= 0xdfff) start++;
  return text.slice(start);
}

// What a trim keeps: below the limit by the slack.
function trimTarget(limit: number): number {
  return Math.max(limit - TRIM_SLACK, Math.floor(limit / 2));
}

/** Appends and, past the limit, keeps only a tail (cut where a line begins). */
export function appendCapped(text: string, more: string, limit = OUTPUT_MEMORY_LIMIT): string {
  const joined = text + more;
  if (joined.length <= limit) return joined;
  return tailFromLineStart(joined, trimTarget(limit));
}

/**
 * The text `appendCapped` would give, kept as the pieces appended: a flood of output costs one
 * array entry a chunk and an occasional cut of the front pieces, never a copy of megabytes of
 * text. The pieces are joined only when the whole text is read.
 */
export class OutputTail {
  private parts: string[] = [];
  private size = 0;

  constructor(private readonly limit = OUTPUT_MEMORY_LIMIT) {}

  get length(): number {
    return this.size;
  }

  text(): string {
    if (this.parts.length > 1) this.parts = [this.parts.join('')];
    return this.parts[0] ?? '';
  }

  set(text: string): void {
    const kept = tailFromLineStart(text, this.limit);
    this.parts = kept === '' ? [] : [kept];
    this.size = kept.length;
  }

  append(more: string): void {
    if (more === '') return;
    this.parts.push(more);
    this.size += more.length;
    if (this.size > this.limit) this.cutAt(this.tailStart(trimTarget(this.limit)));
  }

  /** Drops the text. */
  clear(): void {
    this.parts = [];
    this.size = 0;
  }

  /**
   * Removes and returns the first `max` characters or fewer: never half a surrogate pair, and
   * never nothing while text is kept. Only the pieces taken are copied, so taking a flood in
   * small pieces costs what the pieces hold, not the whole text once per piece.
   */
  takeFront(max: number): string {
    if (this.size <= max) {
      const all = this.text();
      this.clear();
      return all;
    }
    const taken: string[] = [];
    let left = Math.max(1, Math.floor(max));
    while (left > 0 && this.parts.length > 0) {
      const first = this.parts[0] ?? '';
      if (first.length <= left) {
        taken.push(first);
        this.parts.shift();
        left -= first.length;
        continue;
      }
      const [piece, rest] = cutWrite(first, left);
      // A pair that does not fit waits for the next take, unless nothing was taken yet.
      if (piece.length <= left || taken.length === 0) {
        taken.push(piece);
        if (rest === '') this.parts.shift();
        else this.parts[0] = rest;
      }
      break;
    }
    const text = taken.join('');
    this.size -= text.length;
    return text;
  }

  // Where `tailFromLineStart` of the joined text would begin: the first line start at or after
  // `size - target` (a line end just before that index counts), else that index itself.
  private tailStart(target: number): number {
    const start = this.size - target;
    let offset = 0;
    for (const part of this.parts) {
      const from = start - 1 - offset;
      if (from < part.length) {
        const found = part.indexOf('\n', Math.max(0, from));
        if (found !== -1) {
          const lineStart = offset + found + 1;
          return lineStart < this.size ? lineStart : this.charStart(start);
        }
      }
      offset += part.length;
    }
    return this.charStart(start);
  }

  // `at`, or one further when it would split a surrogate pair.
  private charStart(at: number): number {
    let offset = 0;
    for (const part of this.parts) {
      if (at < offset + part.length) {
        const code = part.charCodeAt(at - offset);
        return code >= 0xdc00 && code <= 0xdfff ? at + 1 : at;
      }
      offset += part.length;
    }
    return at;
  }

  private cutAt(at: number): void {
    let dropped = 0;
    while (this.parts.length > 0) {
      const first = this.parts[0] ?? '';
      if (dropped + first.length <= at) {
        dropped += first.length;
        this.parts.shift();
        continue;
      }
      if (at > dropped) this.parts[0] = first.slice(at - dropped);
      break;
    }
    this.size -= at;
  }
}

/**
 * How much of `held` a log read already holds. Output reaches the log before it is sent to the
 * page, so a log read ends inside or after the held stretch: it ends with a prefix of `held` at
 * least `known` long (what had arrived before the log was asked for). Returns that prefix's
 * length, so that only the rest of `held` is shown after the log.
 */
export function loggedPrefix(log: string, held: string, known: number): number {
  if (held === '') return 0;
  const floor = Math.min(Math.max(known, 0), held.length);
  const probe = held.slice(0, Math.max(floor, 1));
  // The earliest start inside the log's tail gives the longest prefix.
  let at = log.indexOf(probe, Math.max(0, log.length - held.length));
  while (at !== -1) {
    if (held.startsWith(log.slice(at))) return log.length - at;
    at = log.indexOf(probe, at + 1);
  }
  return floor;
}

export interface Size {
  cols: number;
  rows: number;
}

export interface TerminalState {
  /** The output kept for repaints; read it only when the whole text is needed. */
  rawOutput: string;
  /** The same output as it is kept; its length costs nothing. */
  readonly rawTail: OutputTail;
  heldOutput: string;
  lastOutputAt: number;
  ptyActive: boolean;
  /**
   * The terminal was running before this page loaded (a reload, a crashed web process): output
   * from before the page is only in its log, however much has arrived since.
   */
  missedOutput: boolean;
  hydrated: boolean;
  needsReload: boolean;
  resetAt: number;
  loadInFlight: boolean;
  resetReloadTimer: ReturnType<typeof setTimeout> | null;
  switchReloadTimer: ReturnType<typeof setTimeout> | null;
  lastSentSize: Size | null;
  runArmed: boolean;
  armNotBefore: number;
  runMarkerCarry: string;
  markerCarryTimer: ReturnType<typeof setTimeout> | null;
  /** The backend reads this agent's run requests from its transcript, not from its screen. */
  transcriptFollowed: boolean;
  typedLine: string;
  oscColours: { fg?: string; bg?: string } | null;
}

function freshState(limit: number): TerminalState {
  const rawTail = new OutputTail(limit);
  return {
    get rawOutput() {
      return rawTail.text();
    },
    set rawOutput(text: string) {
      rawTail.set(text);
    },
    rawTail,
    heldOutput: '',
    lastOutputAt: 0,
    ptyActive: false,
    missedOutput: false,
    hydrated: false,
    needsReload: false,
    resetAt: 0,
    loadInFlight: false,
    resetReloadTimer: null,
    switchReloadTimer: null,
    lastSentSize: null,
    runArmed: false,
    armNotBefore: 0,
    runMarkerCarry: '',
    markerCarryTimer: null,
    transcriptFollowed: false,
    typedLine: '',
    oscColours: null,
  };
}

/** Every terminal's state, created on first use and kept for the life of the view. */
export class TerminalStates {
  private readonly states = new Map<string, TerminalState>();

  constructor(private readonly limit = OUTPUT_MEMORY_LIMIT) {}

  get(id: string): TerminalState {
    let state = this.states.get(id);
    if (!state) {
      state = freshState(this.limit);
      this.states.set(id, state);
    }
    return state;
  }

  peek(id: string): TerminalState | undefined {
    return this.states.get(id);
  }

  appendRaw(id: string, text: string): void {
    this.get(id).rawTail.append(text);
  }

  setRaw(id: string, text: string): void {
    this.get(id).rawTail.set(text);
  }

  appendHeld(id: string, text: string): void {
    const state = this.get(id);
    state.heldOutput = appendCapped(state.heldOutput, text, this.limit);
  }

  anyOutput(): boolean {
    for (const state of this.states.values()) if (state.rawTail.length > 0) return true;
    return false;
  }

  /** Every pending timer, for disposal. */
  timers(): ReturnType<typeof setTimeout>[] {
    const found: ReturnType<typeof setTimeout>[] = [];
    for (const s of this.states.values()) {
      for (const t of [s.resetReloadTimer, s.switchReloadTimer, s.markerCarryTimer]) {
        if (t !== null) found.push(t);
      }
    }
    return found;
  }
}
