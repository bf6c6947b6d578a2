import { afterEach, describe, expect, test, vi } from 'vitest';

import type { RendererLogEntry } from './types';
import { RENDERER_LOG_FLUSH_MS, RendererLogQueue } from './rendererLogQueue';

afterEach(() => {
  vi.useRealTimers();
});

describe('RendererLogQueue', () => {
  test('entries of one interval go in one call, in order; the next interval starts anew', () => {
    vi.useFakeTimers();
    const sent: RendererLogEntry[][] = [];
    const queue = new RendererLogQueue(() => (entries) => {
      sent.push(entries);
      return Promise.resolve();
    });
    queue.add('TerminalView', 'a', { bytes: 1 });
    queue.add('TerminalView', 'b');
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(RENDERER_LOG_FLUSH_MS);
    queue.add('TerminalView', 'c');
    vi.advanceTimersByTime(RENDERER_LOG_FLUSH_MS);
    expect(sent).toEqual([
      [
        { scope: 'TerminalView', msg: 'a', ctx: { bytes: 1 } },
        { scope: 'TerminalView', msg: 'b' },
      ],
      [{ scope: 'TerminalView', msg: 'c' }],
    ]);
  });

  test('past the limit the oldest entries go; without a bridge entries wait for one', () => {
    const bridge: { send?: (entries: RendererLogEntry[]) => Promise<unknown> } = {};
    const sent: RendererLogEntry[][] = [];
    const queue = new RendererLogQueue(() => bridge.send, 3);
    for (const msg of ['1', '2', '3', '4', '5']) queue.add('S', msg);
    queue.flush();
    bridge.send = (entries) => {
      sent.push(entries);
      return Promise.resolve();
    };
    queue.flush();
    expect(sent).toEqual([['3', '4', '5'].map((msg) => ({ scope: 'S', msg }))]);
  });
});
