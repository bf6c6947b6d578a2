import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Early } from './bridge/codexApi';
import { bootstrap } from './bridge/bootstrap';
import { start } from './start';

vi.mock('./bridge/bootstrap', () => ({ bootstrap: vi.fn() }));
vi.mock('./app/App', () => ({ App: () => null }));

const early = {} as Early;

afterEach(() => {
  vi.mocked(bootstrap).mockClear();
});

describe('start', () => {
  it('mounts the view at once when the page is parsed, handing it what the entry asked for', () => {
    start(early);
    expect(bootstrap).toHaveBeenCalledTimes(1);
    expect(vi.mocked(bootstrap).mock.calls[0]?.[2]).toBe(early);
  });

  it('waits for the rest of the page when it runs before the body is parsed', () => {
    const readyState = vi.spyOn(document, 'readyState', 'get').mockReturnValue('loading');
    start(early);
    expect(bootstrap).not.toHaveBeenCalled();

    readyState.mockRestore();
    document.dispatchEvent(new Event('DOMContentLoaded'));
    expect(bootstrap).toHaveBeenCalledTimes(1);
    document.dispatchEvent(new Event('DOMContentLoaded'));
    expect(bootstrap).toHaveBeenCalledTimes(1);
  });
});
