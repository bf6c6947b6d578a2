/**
 * Whether an answer to a call the page made may be about to arrive, from the number of calls
 * waiting now. An answer usually comes within milliseconds; a call that has waited longer (a
 * folder picker open, a slow git command) is not about to be answered, and the terminal would
 * otherwise take its output in small pieces the whole time. So a stretch of waiting calls is
 * urgent for its first `windowMs`, and again from each new call on.
 */
export class CallUrgency {
  private waiting = 0;
  private since = 0;

  constructor(private readonly windowMs: number) {}

  /** `waiting`: calls without their answer now; `now` in milliseconds. */
  urgent(waiting: number, now: number): boolean {
    if (waiting <= 0) {
      this.waiting = 0;
      return false;
    }
    if (waiting > this.waiting) this.since = now;
    this.waiting = waiting;
    return now - this.since < this.windowMs;
  }
}
