// Per-terminal state of the view, with the limit that keeps long sessions from filling memory.

/** At most this much output (in UTF-16 code units) is kept per terminal. */
export const OUTPUT_MEMORY_LIMIT = 8 * 1024 * 1024;
// Trimming goes below the limit so that a steady stream trims once per megabyte, not per chunk.
const TRIM_SLACK = 1024 * 1024;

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

/** Appends and, past the limit, keeps only a tail (cut where a line begins). */
export function appendCapped(text: string, more: string, limit = OUTPUT_MEMORY_LIMIT): string {
  const joined = text + more;
  if (joined.length <= limit) return joined;
  return tailFromLineStart(joined, Math.max(limit - TRIM_SLACK, limit / 2));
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
  rawOutput: string;
  heldOutput: string;
  lastOutputAt: number;
  ptyActive: boolean;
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

function freshState(): TerminalState {
  return {
    rawOutput: '',
    heldOutput: '',
    lastOutputAt: 0,
    ptyActive: false,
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
      state = freshState();
      this.states.set(id, state);
    }
    return state;
  }

  peek(id: string): TerminalState | undefined {
    return this.states.get(id);
  }

  appendRaw(id: string, text: string): void {
    const state = this.get(id);
    state.rawOutput = appendCapped(state.rawOutput, text, this.limit);
  }

  setRaw(id: string, text: string): void {
    this.get(id).rawOutput = tailFromLineStart(text, this.limit);
  }

  appendHeld(id: string, text: string): void {
    const state = this.get(id);
    state.heldOutput = appendCapped(state.heldOutput, text, this.limit);
  }

  anyOutput(): boolean {
    for (const state of this.states.values()) if (state.rawOutput !== '') return true;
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
