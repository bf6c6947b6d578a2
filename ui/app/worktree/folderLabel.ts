import type { UiSession } from '../../bridge/types';

/**
 * A session's folder as dialogs name it. For a session in a git worktree the folder is the
 * worktree, which the text says, so nobody looks for the files in the repository it came from.
 */
export function folderLabel(workingDir: string, session: UiSession | null | undefined): string {
  if (!session?.worktreeBranch) return workingDir;
  return `${workingDir} (git worktree on branch ${session.worktreeBranch})`;
}
