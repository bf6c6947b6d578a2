import { bridgeCall } from '../bridge/bridgeCall';
import { errorText, viewLog } from './viewContext';

/**
 * Tells the shell which terminal the view shows, once per change. The shell then hands over the
 * output of the others joined, a few times a second, and the shown one's at once; output of a
 * terminal that becomes shown and is still held by the shell comes right after, in order, so a
 * switch that repaints from memory shows it as it would show any output arriving meanwhile.
 */
export class ShownTerminalNotice {
  // undefined: nothing told yet, so the first id (null included) is always sent.
  private told: string | null | undefined = undefined;

  tell(id: string | null): void {
    if (id === this.told) return;
    this.told = id;
    bridgeCall('showTerminal', id)?.catch((error: unknown) => {
      // The shell then goes on pacing as it last heard; the next change tells it again.
      this.told = undefined;
      viewLog.renderer('showTerminal failed', { sessionId: id, err: errorText(error) });
    });
  }
}
