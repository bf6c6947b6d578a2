import { useEffect, useState } from 'react';
import type { GitRepositoryInfo } from '../../bridge/types';

/** Typing a folder asks git once the typing pauses, not on every key. */
export const INSPECT_DELAY_MS = 300;

/**
 * Whether `workingDir` lies in a git repository, asked of the backend while `active`. Null
 * while unknown, for an empty folder, and when the bridge cannot tell; an answer for a folder
 * that has since changed is dropped.
 */
export function useGitRepository(workingDir: string, active: boolean): GitRepositoryInfo | null {
  const [answer, setAnswer] = useState<{ dir: string; info: GitRepositoryInfo } | null>(null);

  useEffect(() => {
    const inspect = window.codexApi?.inspectGitRepository;
    if (!active || workingDir === '' || !inspect) return;
    let current = true;
    const timer = setTimeout(() => {
      inspect(workingDir).then(
        (info) => {
          if (current) setAnswer({ dir: workingDir, info });
        },
        (error: unknown) => {
          console.error('[renderer:NewSessionDialog] git repository check failed', error);
        },
      );
    }, INSPECT_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [workingDir, active]);

  return active && answer?.dir === workingDir ? answer.info : null;
}
