import { describe, expect, it } from 'vitest';
import table from '../../../tests/fixtures/branch_names.json';
import { branchForLabel, isValidBranchName } from './branchName';

describe('isValidBranchName', () => {
  // The backend's test runs the same table and asks git about every name.
  it.each(table.valid)('accepts %j', (name) => {
    expect(isValidBranchName(name)).toBe(true);
  });
  it.each([...table.invalid, ...table.invalidThoughGitAccepts])('refuses %j', (name) => {
    expect(isValidBranchName(name)).toBe(false);
  });
});

describe('branchForLabel', () => {
  it.each([
    ['Fix login', 'pavora/fix-login'],
    ['New session', 'pavora/new-session'],
    ['  Übersicht: v2.0 / API  ', 'pavora/bersicht-v2-0-api'],
    ['', 'pavora/session'],
    ['***', 'pavora/session'],
  ])('%j suggests %j, a name git accepts', (label, branch) => {
    expect(branchForLabel(label)).toBe(branch);
    expect(isValidBranchName(branch)).toBe(true);
  });
});
