import type { UiSession } from '../../bridge/types';

/** The branch of a session that works in a git worktree of its own, for its sidebar entry. */
export function WorktreeBranch({ session }: { session: UiSession }) {
  if (!session.worktreeBranch) return null;
  return (
    <div className="worktree-branch" title={`Git worktree: ${session.worktreePath ?? ''}`}>
      ⎇ {session.worktreeBranch}
    </div>
  );
}
