import { bridgeCall } from '../../bridge/bridgeCall';

/**
 * Types streamed run output into the owning agent's terminal. The one place that decides how a
 * message reaches the agent; its failure is not shown (the page's unhandled-rejection handler
 * logs it) and the buffers it carried are already emptied.
 */
export function sendToAgent(ownerId: string, text: string): void {
  void bridgeCall('sendTerminalInput', ownerId, text);
}
