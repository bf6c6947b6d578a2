import type { UiSession } from '../../bridge/types';

/** The host of a session whose agent runs on another machine, for its sidebar entry. */
export function RemoteHost({ session }: { session: UiSession }) {
  if (!session.remote) return null;
  return (
    <div className="worktree-branch" title={`Runs on ${session.remote} over ssh, in tmux`}>
      ⇄ {session.remote}
    </div>
  );
}
