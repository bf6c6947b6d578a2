import type { GitRepositoryInfo } from '../../bridge/types';
import { branchForLabel, isValidBranchName } from './branchName';

/**
 * The new-session dialog's worktree option. A null branch or base follows the suggestion (the
 * branch from the session name, the base from the folder's current branch) until the user
 * types one of their own.
 */
export interface WorktreeChoice {
  enabled: boolean;
  branch: string | null;
  base: string | null;
}

export const initialWorktreeChoice: WorktreeChoice = { enabled: false, branch: null, base: null };

export function shownBranch(choice: WorktreeChoice, label: string): string {
  return choice.branch ?? branchForLabel(label || 'New session');
}

export function shownBase(choice: WorktreeChoice, repo: GitRepositoryInfo | null): string {
  return choice.base ?? repo?.branch ?? '';
}

/** The option counts only while it is shown, that is while the folder is in a repository. */
export function worktreeApplies(choice: WorktreeChoice, repo: GitRepositoryInfo | null): boolean {
  return choice.enabled && repo?.isRepository === true;
}

export const BRANCH_INVALID = 'Branch name is not one git accepts';

export function validateWorktree(
  choice: WorktreeChoice,
  label: string,
  repo: GitRepositoryInfo | null,
): { field: string; message: string }[] {
  if (!worktreeApplies(choice, repo)) return [];
  return isValidBranchName(shownBranch(choice, label))
    ? []
    : [{ field: 'worktree.branch', message: BRANCH_INVALID }];
}

/** What start_worktree_session gets besides the payload; null when no worktree is wanted. */
export function worktreeRequest(
  choice: WorktreeChoice,
  label: string,
  repo: GitRepositoryInfo | null,
): { branch: string; base: string | undefined } | null {
  if (!worktreeApplies(choice, repo)) return null;
  const base = shownBase(choice, repo).trim();
  return { branch: shownBranch(choice, label), base: base === '' ? undefined : base };
}
