import { afterEach, expect, test } from 'vitest';

import { queueRunRequest, RUN_QUEUE_LIMIT } from './runRequests';

afterEach(() => {
  delete window.__pvrRunQueue;
});

test('the run queue keeps the newest fifty requests', () => {
  for (let i = 0; i < 51; i++) {
    queueRunRequest({ command: `cmd ${i}`, sessionId: 'local-1', source: 'codex' }, 1000 + i);
  }
  const queue = window.__pvrRunQueue ?? [];
  expect(queue).toHaveLength(RUN_QUEUE_LIMIT);
  expect(queue[0]).toEqual({ command: 'cmd 1', sessionId: 'local-1', source: 'codex', ts: 1001 });
  expect(queue.at(-1)?.command).toBe('cmd 50');
});
