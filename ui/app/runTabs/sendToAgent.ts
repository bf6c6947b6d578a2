import { bridgeCall } from '../../bridge/bridgeCall';

/**
 * Hands streamed run output to the backend, which types it into the owning agent the way that
 * agent accepts a message (waiting until it is ready). The one place that decides how a message
 * reaches the agent; its failure is not shown (the page's unhandled-rejection handler logs it)
 * and the buffers it carried are already emptied.
 */
export function sendToAgent(ownerId: string, text: string): void {
  void bridgeCall('sendAgentMessage', ownerId, text);
}
