import { appendCapped, OUTPUT_MEMORY_LIMIT } from './outputMemory';

/** Writes text and calls `done` once the widget has processed it. */
export type WriteFn = (text: string, done: () => void) => void;

/**
 * Hands text to the widget in batches, one write in flight at a time: what arrives meanwhile is
 * joined into the next batch, and the widget's write callback is the signal to send it. The
 * page therefore never queues more than one batch plus the text waiting. Producers keep the
 * waiting text short by waiting for `taken()`; should one not, the waiting text is capped (its
 * oldest lines go first), so the page's work cannot grow without bound. Every write to the
 * widget goes through here, so order is kept.
 */
export class WriteBatcher {
  private pending = '';
  private pendingCallbacks: { key: string | undefined; run: () => void }[] = [];
  private inFlight = false;
  private generation = 0;
  private takenWaiters: (() => void)[] = [];

  constructor(
    private readonly write: WriteFn,
    private readonly limit = OUTPUT_MEMORY_LIMIT,
  ) {}

  /**
   * Queues text; `done` runs once the batch holding it has been processed. A callback with a
   * `key` runs once per batch however many pushes in that batch gave it (the last one given
   * wins), so steps that follow every write run once per batch.
   */
  push(text: string, done?: () => void, key?: string): void {
    if (text !== '') this.pending = appendCapped(this.pending, text, this.limit);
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
    if (this.pending === '') return Promise.resolve();
    return new Promise((resolve) => this.takenWaiters.push(resolve));
  }

  /** Drops text not yet handed to the widget (its callbacks still run); used before a reset. */
  discard(): void {
    this.pending = '';
  }

  /** Stops every later callback; used when the widget goes away. */
  dispose(): void {
    this.generation++;
    this.pending = '';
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
    if (this.pending === '' && this.pendingCallbacks.length === 0) {
      this.settleTaken();
      return;
    }
    const batch = this.pending;
    const callbacks = this.pendingCallbacks;
    this.pending = '';
    this.pendingCallbacks = [];
    this.inFlight = true;
    this.settleTaken();
    const generation = this.generation;
    const finished = () => {
      if (generation !== this.generation) return;
      this.inFlight = false;
      for (const callback of callbacks) callback.run();
      this.flush();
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
