import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from '../bridge/ErrorBoundary';
import { useLoadedAfterFirstPaint } from './afterFirstPaint';

// Animation frames run only when the test says a frame is painted.
let frames: FrameRequestCallback[] = [];
function paintFrame() {
  const due = frames;
  frames = [];
  for (const callback of due) callback(performance.now());
}

beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    frames.push(callback);
    return frames.length;
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function Part({ load }: { load: () => Promise<string> }) {
  const loaded = useLoadedAfterFirstPaint(load);
  return <div>{loaded ?? 'shell only'}</div>;
}

describe('a part loaded after the first paint', () => {
  it('is asked for only once the first frame is painted, and shows once it arrives', async () => {
    let arrive: (value: string) => void = () => undefined;
    const load = vi.fn(() => new Promise<string>((resolve) => (arrive = resolve)));
    render(<Part load={load} />);
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(load).not.toHaveBeenCalled();
    expect(screen.getByText('shell only')).toBeInTheDocument();

    paintFrame();
    expect(load).not.toHaveBeenCalled(); // not within the frame, after it
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(load).toHaveBeenCalledTimes(1);

    await act(async () => {
      arrive('terminal');
      await Promise.resolve();
    });
    expect(screen.getByText('terminal')).toBeInTheDocument();
  });

  it('that fails to load reaches the error boundary', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const load = () => Promise.reject(new Error('chunk missing'));
    render(
      <ErrorBoundary>
        <Part load={load} />
      </ErrorBoundary>,
    );
    paintFrame();
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(screen.getByText('Something went wrong')).toBeInTheDocument();
    expect(screen.getByText('chunk missing')).toBeInTheDocument();
  });
});
