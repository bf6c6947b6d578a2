import { describe, expect, it } from 'vitest';
import type { GitRepositoryInfo } from '../../bridge/types';
import {
  BRANCH_INVALID,
  initialWorktreeChoice,
  validateWorktree,
  worktreeRequest,
  type WorktreeChoice,
} from './worktreeChoice';

const repo: GitRepositoryInfo = {
  isRepository: true,
  branch: 'main',
  repository: '/w/repo',
  worktreesFolder: '/w/repo.worktrees',
  error: null,
};
const detached: GitRepositoryInfo = { ...repo, branch: null };
const notRepo: GitRepositoryInfo = {
  isRepository: false,
  branch: null,
  repository: null,
  worktreesFolder: null,
  error: 'Not a git repository: /w/plain',
};
const on: WorktreeChoice = { ...initialWorktreeChoice, enabled: true };

describe('worktreeRequest', () => {
  it.each<[string, WorktreeChoice, string, GitRepositoryInfo | null, unknown]>([
    ['off by default', initialWorktreeChoice, 'Fix login', repo, null],
    [
      'suggested branch, current branch as base',
      on,
      'Fix login',
      repo,
      { branch: 'pavora/fix-login', base: 'main' },
    ],
    [
      'an empty name suggests from the default name',
      on,
      '',
      repo,
      { branch: 'pavora/new-session', base: 'main' },
    ],
    ['detached: git takes HEAD', on, 'x', detached, { branch: 'pavora/x', base: undefined }],
    [
      'typed branch and base win',
      { enabled: true, branch: 'feat/a', base: ' dev ' },
      'x',
      repo,
      { branch: 'feat/a', base: 'dev' },
    ],
    [
      'a cleared base means the current branch',
      { enabled: true, branch: null, base: '' },
      'x',
      repo,
      { branch: 'pavora/x', base: undefined },
    ],
    // Ticked, then a folder outside any repository: the hidden option does not count.
    ['folder not in a repository', on, 'x', notRepo, null],
    ['repository not known yet', on, 'x', null, null],
  ])('%s', (_, choice, label, info, expected) => {
    expect(worktreeRequest(choice, label, info)).toEqual(expected);
  });
});

describe('validateWorktree', () => {
  it('checks the branch that would be sent, only while the option counts', () => {
    expect(validateWorktree({ ...on, branch: 'bad..name' }, 'x', repo)).toEqual([
      { field: 'worktree.branch', message: BRANCH_INVALID },
    ]);
    expect(validateWorktree({ ...on, branch: '' }, 'x', repo)).toHaveLength(1);
    expect(validateWorktree(on, 'Fix login', repo)).toEqual([]);
    expect(validateWorktree({ ...on, branch: 'bad..name' }, 'x', notRepo)).toEqual([]);
    expect(
      validateWorktree({ enabled: false, branch: 'bad..name', base: null }, 'x', repo),
    ).toEqual([]);
  });
});
