import type { GitRepositoryInfo } from '../../bridge/types';
import { isValidBranchName } from './branchName';
import { BRANCH_INVALID, shownBase, shownBranch, type WorktreeChoice } from './worktreeChoice';

interface Props {
  repo: GitRepositoryInfo | null;
  label: string;
  choice: WorktreeChoice;
  onChange: (choice: WorktreeChoice) => void;
}

/**
 * The new-session dialog's "Work in a new git worktree" option, shown only while the chosen
 * folder lies in a git repository: the branch to create (suggested from the session name) and
 * the commit to start it from (the folder's current branch unless changed).
 */
export function WorktreeOption({ repo, label, choice, onChange }: Props) {
  if (!repo?.isRepository) return null;
  const branch = shownBranch(choice, label);
  const branchOk = isValidBranchName(branch);
  return (
    <div className="integration-block worktree-option">
      <label className="field checkbox">
        <input
          type="checkbox"
          checked={choice.enabled}
          onChange={(event) => {
            onChange({ ...choice, enabled: event.target.checked });
          }}
        />
        Work in a new git worktree
      </label>
      {choice.enabled && (
        <>
          <div className="field-grid">
            <div className="field">
              <label className="field">
                Branch
                <input
                  type="text"
                  value={branch}
                  aria-invalid={branchOk ? undefined : true}
                  onChange={(event) => {
                    onChange({ ...choice, branch: event.target.value });
                  }}
                />
              </label>
              {!branchOk && (
                <span className="danger-msg" role="alert">
                  {BRANCH_INVALID}
                </span>
              )}
            </div>
            <label className="field">
              Base
              <input
                type="text"
                value={shownBase(choice, repo)}
                placeholder="HEAD"
                onChange={(event) => {
                  onChange({ ...choice, base: event.target.value });
                }}
              />
            </label>
          </div>
          <p className="field-hint">
            Created in a new folder in {repo.worktreesFolder}, beside the repository. Deleting the
            session offers to remove the worktree; the branch is kept.
          </p>
        </>
      )}
    </div>
  );
}
