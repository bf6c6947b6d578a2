import { useLayoutEffect, useState } from 'react';

/**
 * Runs `run` once the frame being prepared now has been painted: from an animation frame
 * callback (just before that frame's paint), a task queued then runs after it.
 */
export function afterNextPaint(run: () => void): void {
  requestAnimationFrame(() => {
    setTimeout(run, 0);
  });
}

/**
 * A part of the page that loads once the shell has been drawn: `load` (a stable function) is
 * called after the first frame that shows the view, and what it gave is returned from the render
 * after it arrived (null until then). Parsing a large chunk while the first frame is due holds
 * that frame back, which is why the terminal widget's chunk waits for it. The part is best not
 * behind a Suspense boundary: React holds back content that replaces a fallback until 300 ms
 * after the fallback showed, even content whose chunk is already loaded. A part that fails to
 * load throws in the render, for the error boundary.
 */
export function useLoadedAfterFirstPaint<T>(load: () => Promise<T>): T | null {
  const [loaded, setLoaded] = useState<{ value: T } | null>(null);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useLayoutEffect(() => {
    let live = true;
    afterNextPaint(() => {
      load().then(
        (value) => {
          if (live) setLoaded({ value });
        },
        (error: unknown) => {
          if (live) setFailure({ error });
        },
      );
    });
    return () => {
      live = false;
    };
  }, [load]);
  if (failure !== null) throw failure.error;
  return loaded?.value ?? null;
}
