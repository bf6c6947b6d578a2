import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRendererLogger } from './rendererLogger';

describe('renderer logger', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-05T09:12:44.120Z'));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('writes the fixed line format to the console channel of its level', () => {
    const channels = {
      debug: vi.spyOn(console, 'debug').mockImplementation(() => undefined),
      info: vi.spyOn(console, 'info').mockImplementation(() => undefined),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => undefined),
      error: vi.spyOn(console, 'error').mockImplementation(() => undefined),
    };
    const logger = createRendererLogger('useSessions');
    logger.error('Failed to load sessions', { error: 'timeout' });
    logger.warn('w');
    logger.info('i');
    logger.debug('d');

    expect(channels.error).toHaveBeenCalledWith(
      '[2026-01-05T09:12:44.120Z][renderer:useSessions][ERROR] Failed to load sessions error=timeout',
    );
    expect(channels.warn).toHaveBeenCalledWith(
      '[2026-01-05T09:12:44.120Z][renderer:useSessions][WARN] w',
    );
    expect(channels.info).toHaveBeenCalledWith(
      '[2026-01-05T09:12:44.120Z][renderer:useSessions][INFO] i',
    );
    expect(channels.debug).toHaveBeenCalledWith(
      '[2026-01-05T09:12:44.120Z][renderer:useSessions][DEBUG] d',
    );
  });

  it.each([
    ['an empty sessionId is left out', {}, { sessionId: '', bytes: 3 }, ' bytes=3'],
    ['sessionId comes first as session=', {}, { ok: true, sessionId: 's1' }, ' session=s1 ok=true'],
    ['no context, no suffix', {}, undefined, ''],
    ['base names first, call values win', { a: 1, b: 2 }, { c: 3, a: 9 }, ' a=9 b=2 c=3'],
    [
      'values in their default text form',
      {},
      { list: [1, 2], obj: { x: 1 }, nil: null },
      ' list=1,2 obj=[object Object] nil=null',
    ],
  ])('%s', (_name, base, context, suffix) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    createRendererLogger('TerminalView', base).info('m', context);
    expect(info).toHaveBeenCalledWith(
      `[2026-01-05T09:12:44.120Z][renderer:TerminalView][INFO] m${suffix}`,
    );
  });

  it('withContext layers a context over the base without changing the original', () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const base = createRendererLogger('App', { sessionId: 's1', a: 1 });
    base.withContext({ a: 2, b: 3 }).info('child');
    base.info('parent');
    expect(info.mock.calls.map((call) => String(call[0]).split('] ')[1])).toEqual([
      'child session=s1 a=2 b=3',
      'parent session=s1 a=1',
    ]);
  });
});
