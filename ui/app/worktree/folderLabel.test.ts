import { describe, expect, it } from 'vitest';
import { backendSession } from '../../test/fakeShell';
import { toUiSession } from '../../bridge/codexApi';
import type { UiSession } from '../../bridge/types';
import { folderLabel } from './folderLabel';

const inWorktree = toUiSession(
  backendSession('local-1', {
    worktree_path: '/w/repo.worktrees/fix',
    worktree_branch: 'pavora/fix',
    worktree_repo: '/w/repo',
  }),
) as UiSession;
const plain = toUiSession(backendSession('local-2')) as UiSession;

describe('folderLabel', () => {
  it.each([
    [
      '/w/repo.worktrees/fix',
      inWorktree,
      '/w/repo.worktrees/fix (git worktree on branch pavora/fix)',
    ],
    [
      '/w/repo.worktrees/fix/src',
      inWorktree,
      '/w/repo.worktrees/fix/src (git worktree on branch pavora/fix)',
    ],
    // Moved elsewhere since, or only a name that starts alike: not the worktree.
    ['/w/repo', inWorktree, '/w/repo'],
    ['/w/repo.worktrees/fix-2', inWorktree, '/w/repo.worktrees/fix-2'],
    ['/w/repo', plain, '/w/repo'],
    ['/w/repo', null, '/w/repo'],
  ])('%s', (dir, session, shown) => {
    expect(folderLabel(dir, session)).toBe(shown);
  });
});
