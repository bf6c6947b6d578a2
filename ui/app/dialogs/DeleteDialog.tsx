import type { UiSession } from '../../bridge/types';
import { WorktreeDeleteNote } from '../worktree/WorktreeDeleteNote';
import { DialogFrame } from './DialogFrame';

/**
 * The delete confirmation. For a session in a git worktree of its own it also asks about the
 * worktree: "Keep worktree" deletes the session alone, "Remove worktree" removes a clean
 * worktree too. After a refused removal only keeping it is offered.
 */
export function DeleteDialog({
  session = null,
  worktreeError = null,
  busy = false,
  onCancel,
  onDelete,
  onRemoveWorktree,
}: {
  session?: UiSession | null;
  worktreeError?: string | null;
  /** A delete is under way: its buttons wait for it, Cancel only closes the confirmation. */
  busy?: boolean;
  onCancel: () => void;
  onDelete: () => void;
  onRemoveWorktree?: () => void;
}) {
  const worktree = session?.worktreePath ? session : null;
  return (
    <DialogFrame
      title="Delete session?"
      footer={
        <>
          <button type="button" className="ghost" onClick={onCancel}>
            Cancel
          </button>
          {worktree ? (
            <>
              <button
                type="button"
                className={worktreeError ? 'primary' : 'ghost'}
                disabled={busy}
                onClick={onDelete}
              >
                Keep worktree
              </button>
              {!worktreeError && onRemoveWorktree && (
                <button
                  type="button"
                  className="primary"
                  disabled={busy}
                  onClick={onRemoveWorktree}
                >
                  Remove worktree
                </button>
              )}
            </>
          ) : (
            <button type="button" className="primary" disabled={busy} onClick={onDelete}>
              Delete
            </button>
          )}
        </>
      }
    >
      <div className="dialog__body">
        <p>This will remove the session from the list. Project files remain untouched.</p>
        {worktree && <WorktreeDeleteNote session={worktree} error={worktreeError} />}
      </div>
    </DialogFrame>
  );
}
