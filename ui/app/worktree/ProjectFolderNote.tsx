import type { UiSession } from '../../bridge/types';

/**
 * Which folder the integrations dialog reads and writes: the session's own, which for a
 * session in a git worktree is the worktree, not the repository it came from.
 */
export function ProjectFolderNote({
  workingDir,
  session,
}: {
  workingDir: string;
  session: UiSession | null | undefined;
}) {
  return (
    <p className="field-hint">
      Folder: <code>{workingDir || 'none'}</code>
      {session?.worktreeBranch && (
        <>
          {' '}
          (git worktree on branch <code>{session.worktreeBranch}</code>, not the repository at{' '}
          <code>{session.worktreeRepo}</code>)
        </>
      )}
    </p>
  );
}
