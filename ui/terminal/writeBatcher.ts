import { OUTPUT_MEMORY_LIMIT, OutputTail } from './outputMemory';

/** Writes text and calls `done` once the widget has processed it. */
export type WriteFn = (text: string, done: () => void) => void;

/** How the batcher sizes its writes; the defaults write everything waiting at once. */
export interface WritePacing {
  /**
   * True while something must not wait behind the widget (an answer to a call the page made).
   * The widget parses the writes it holds in slices of a few milliseconds, and a write handed
   * over from the last one's callback is parsed on within the same slice. While urgent, each
   * write is at most `urgentWrite` characters and the next one is handed over `later`, once the
   * widget has ended its slice, so what waits behind the widget runs first.
   *
   * Otherwise a write from the callback takes everything waiting: it is sized as the widget
   * parses it, and few large slices cost the fewest breaks and redraws. A write handed over at
   * any other time is at most `urgentWrite` too, since it waits for the widget's next task and
   * a call may begin before that; the callback of that short write then takes the rest.
   */
  urgent: () => boolean;
  urgentWrite: number;
  /** Runs a step in a task of its own. */
  later: (run: () => void) => void;
}

const UNPACED: WritePacing = {
  urgent: () => false,
  urgentWrite: Number.POSITIVE_INFINITY,
  later: (run) => {
    run();
  },
};

/**
 * Hands text to the widget in batches, one write in flight at a time: what arrives meanwhile is
 * joined into the next batch, and the widget's write callback is the signal to send it. The
 * page therefore never queues more than one batch plus the text waiting. Producers keep the
 * waiting text short by waiting for `taken()`; should one not, the waiting text is capped (its
 * oldest lines go first), so the page's work cannot grow without bound. Every write to the
 * widget goes through here, so order is kept.
 */
export class WriteBatcher {
  // Kept as the pieces pushed: a write taken from its front copies only what it writes.
  private readonly pending: OutputTail;
  private pendingCallbacks: { key: string | undefined; run: () => void }[] = [];
  private inFlight = false;
  private generation = 0;
  private takenWaiters: (() => void)[] = [];

  constructor(
    private readonly write: WriteFn,
    limit = OUTPUT_MEMORY_LIMIT,
    private readonly pacing: WritePacing = UNPACED,
  ) {
    this.pending = new OutputTail(limit);
  }

  /**
   * Queues text; `done` runs once the batch holding it has been processed. A callback with a
   * `key` runs once per batch however many pushes in that batch gave it (the last one given
   * wins), so steps that follow every write run once per batch.
   */
  push(text: string, done?: () => void, key?: string): void {
    this.pending.append(text);
    if (done) {
      const same = key === undefined ? -1 : this.pendingCallbacks.findIndex((c) => c.key === key);
      if (same === -1) this.pendingCallbacks.push({ key, run: done });
      else this.pendingCallbacks[same] = { key, run: done };
    }
    if (!this.inFlight) this.flush(false);
  }

  /** Characters waiting for the widget, not counting the batch it is working on. */
  get backlog(): number {
    return this.pending.length;
  }

  /**
   * Settles once the text waiting now has been handed to the widget (or the batcher goes): a
   * producer that waits for it keeps the backlog to what arrives while one batch is written.
   */
  taken(): Promise<void> {
    if (this.pending.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.takenWaiters.push(resolve));
  }

  /** Drops text not yet handed to the widget (its callbacks still run); used before a reset. */
  discard(): void {
    this.pending.clear();
  }

  /** Stops every later callback; used when the widget goes away. */
  dispose(): void {
    this.generation++;
    this.pending.clear();
    this.pendingCallbacks = [];
    this.settleTaken();
  }

  private settleTaken(): void {
    const waiters = this.takenWaiters;
    this.takenWaiters = [];
    for (const resolve of waiters) resolve();
  }

  get busy(): boolean {
    return this.inFlight;
  }

  /** `inCallback`: called from the widget's callback for the last write, so it parses on. */
  private flush(inCallback: boolean): void {
    if (this.pending.length === 0 && this.pendingCallbacks.length === 0) {
      this.inFlight = false;
      this.settleTaken();
      return;
    }
    const batch = this.pending.takeFront(
      inCallback && !this.pacing.urgent() ? Number.POSITIVE_INFINITY : this.pacing.urgentWrite,
    );
    const rest = this.pending.length > 0;
    // Callbacks wait for the write that holds the end of their text.
    const callbacks = rest ? [] : this.pendingCallbacks;
    if (!rest) this.pendingCallbacks = [];
    this.inFlight = true;
    if (!rest) this.settleTaken();
    const generation = this.generation;
    const next = () => {
      if (generation === this.generation) this.flush(false);
    };
    const finished = () => {
      if (generation !== this.generation) return;
      for (const callback of callbacks) callback.run();
      // Still counted in flight while deferred, so what arrives meanwhile joins the batch.
      if (this.pacing.urgent()) this.pacing.later(next);
      else this.flush(true);
    };
    if (batch === '') {
      finished();
      return;
    }
    try {
      this.write(batch, finished);
    } catch (error) {
      // The widget refused the batch: the next push starts a fresh one.
      this.inFlight = false;
      this.settleTaken();
      throw error;
    }
  }
}
