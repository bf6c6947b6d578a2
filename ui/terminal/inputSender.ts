/**
 * Joins the input given to one terminal within one task into one send. The widget answers the
 * agent's queries (cursor position, device attributes) through the same path as keys, several
 * to a chunk of output, and each send is a round trip to the backend. Order is kept: input for
 * another terminal first sends what was waiting.
 */
export class InputSender {
  private pending: { id: string; text: string } | null = null;

  constructor(
    private readonly send: (id: string, text: string) => void,
    private readonly schedule: (run: () => void) => void = (run) => {
      queueMicrotask(run);
    },
  ) {}

  push(id: string, text: string): void {
    if (this.pending !== null && this.pending.id !== id) this.flush();
    if (this.pending !== null) {
      this.pending.text += text;
      return;
    }
    this.pending = { id, text };
    this.schedule(() => {
      this.flush();
    });
  }

  /** Sends what is waiting now. */
  flush(): void {
    const waiting = this.pending;
    this.pending = null;
    if (waiting !== null) this.send(waiting.id, waiting.text);
  }
}
