import type { RemoteFolderCheck } from '../../bridge/types';

/** Shown entries of a folder check, at most. */
const SHOWN_ENTRIES = 8;

/** Why `workingDir` cannot be a folder on another machine, or null when it can. */
export function remoteFolderProblem(workingDir: string): string | null {
  if (workingDir === '') return null;
  return workingDir.startsWith('/')
    ? null
    : 'On another machine the folder must be a full path, such as /home/you/project';
}

/** One line about a folder check's answer. */
export function describeFolderCheck(check: RemoteFolderCheck): string {
  if (!check.ok) return check.error ?? 'The check failed.';
  const entries = check.entries ?? [];
  if (entries.length === 0) return 'The folder is there and empty.';
  const shown = entries.slice(0, SHOWN_ENTRIES).join(', ');
  const more = entries.length > SHOWN_ENTRIES || check.truncated === true;
  return `The folder is there: ${shown}${more ? ', …' : ''}`;
}
