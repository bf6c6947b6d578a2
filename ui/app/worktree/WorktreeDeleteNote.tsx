import type { UiSession } from '../../bridge/types';

/**
 * The delete confirmation's question for a session in a git worktree. `error` is why the
 * worktree was kept (uncommitted changes, files git ignores, a lock, or git's own message); the
 * session then still exists and the dialog offers to keep the worktree.
 */
export function WorktreeDeleteNote({
  session,
  error,
}: {
  session: UiSession;
  error: string | null;
}) {
  return (
    <>
      <p>
        It works in the git worktree <code>{session.worktreePath}</code> on branch{' '}
        <code>{session.worktreeBranch}</code>. Remove the worktree too? Only a worktree without
        uncommitted changes or files git ignores is removed; the branch is kept either way.
      </p>
      {error && (
        <p className="danger-msg" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
