import { describe, expect, it, vi } from 'vitest';

const invoke = vi.fn(() => Promise.resolve());
vi.mock('./earlyAsk', () => ({ early: {} }));
vi.mock('./bridge/shellAdapter', () => ({ shellAdapter: () => ({ invoke }) }));
vi.mock('./start', () => {
  throw new Error('chunk missing');
});

describe('the entry', () => {
  it('shows and logs why the view could not be loaded, instead of leaving the window blank', async () => {
    await import('./main');
    await vi.waitFor(() => {
      expect(document.body.textContent).toContain("The window's view could not be loaded");
    });
    expect(invoke).toHaveBeenCalledWith('log_renderer', {
      scope: 'bootstrap',
      msg: document.body.textContent,
    });
  });
});
