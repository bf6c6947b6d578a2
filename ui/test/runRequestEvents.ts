import { afterEach, beforeEach } from 'vitest';

/**
 * The details of the "pvr-run-command" events the window gets, emptied before each test of the
 * file or block that calls this.
 */
export function collectRunRequests(): unknown[] {
  const requests: unknown[] = [];
  const onRequest = (event: Event) => requests.push((event as CustomEvent).detail);
  beforeEach(() => {
    requests.length = 0;
    window.addEventListener('pvr-run-command', onRequest);
  });
  afterEach(() => {
    window.removeEventListener('pvr-run-command', onRequest);
  });
  return requests;
}
