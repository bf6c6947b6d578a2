import type { UiSession } from '../../bridge/types';

/**
 * A session's folder as dialogs name it. For a folder inside the session's git worktree the
 * text says so, so nobody looks for the files in the repository it came from; a worktree
 * session moved to another folder is named plainly.
 */
export function folderLabel(workingDir: string, session: UiSession | null | undefined): string {
  const worktree = session?.worktreePath;
  if (!worktree || !session.worktreeBranch) return workingDir;
  const inside = workingDir === worktree || workingDir.startsWith(`${worktree}/`);
  return inside ? `${workingDir} (git worktree on branch ${session.worktreeBranch})` : workingDir;
}
