import { bridgeCall } from './bridgeCall';
import type { ContextMap } from './types';

/**
 * A line for the backend's renderer log. Nobody waits for it; a failure reaches the page's
 * unhandled-rejection handler, which logs it on the console.
 */
export function logToBackend(scope: string, msg: string, ctx: ContextMap): void {
  void bridgeCall('logRenderer', scope, msg, ctx);
}
