import { OUTPUT_MEMORY_LIMIT, OutputTail } from './outputMemory';

/** Writes text and calls `done` once the widget has processed it. */
export type WriteFn = (text: string, done: () => void) => void;

/** How the batcher sizes its writes; the defaults write everything waiting at once. */
export interface WritePacing {
  /**
   * True while something must not wait behind the widget (an answer to a call the page made):
   * the widget parses a write without a break, so writes are then at most `urgentWrite`
   * characters; otherwise large writes cost the fewest breaks and redraws.
   */
  urgent: () => boolean;
  urgentWrite: number;
  /**
   * Runs the step that sizes and hands over a write larger than `urgentWrite`, after the widget
   * took the last one: in a task of its own, so its size is chosen when the widget is about to
   * parse it, not before the widget's break for a redraw.
   */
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
    if (!this.inFlight) this.flush();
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

  private flush(): void {
    if (this.pending.length === 0 && this.pendingCallbacks.length === 0) {
      this.inFlight = false;
      this.settleTaken();
      return;
    }
    const { urgentWrite } = this.pacing;
    const batch = this.pending.takeFront(
      this.pacing.urgent() ? urgentWrite : Number.POSITIVE_INFINITY,
    );
    const rest = this.pending.length > 0;
    // Callbacks wait for the write that holds the end of their text.
    const callbacks = rest ? [] : this.pendingCallbacks;
    if (!rest) this.pendingCallbacks = [];
    this.inFlight = true;
    if (!rest) this.settleTaken();
    const generation = this.generation;
    const next = () => {
      if (generation === this.generation) this.flush();
    };
    const finished = () => {
      if (generation !== this.generation) return;
      for (const callback of callbacks) callback.run();
      // flush() also ends the write in flight when nothing waits.
      if (this.pending.length <= urgentWrite || this.pacing.urgent()) {
        this.flush();
      } else {
        // Still counted in flight, so what arrives meanwhile joins the batch.
        this.pacing.later(next);
      }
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
