/**
 * Branch names for a session's own git worktree. The rules are git's (refs/heads/<name> as
 * `git check-ref-format --branch` accepts it), shared with the backend through one table of
 * cases, so the dialog never offers a name the backend refuses.
 */

/** Git refuses control characters, space, DEL and these anywhere in a name. */
function hasForbiddenCharacter(name: string): boolean {
  for (const char of name) {
    const code = char.charCodeAt(0);
    if (code <= 0x20 || code === 0x7f || '~^:?*[\\'.includes(char)) return true;
  }
  return false;
}

export function isValidBranchName(name: string): boolean {
  if (name === '' || name === '@' || name === 'HEAD' || name.startsWith('-')) return false;
  if (name.endsWith('.') || name.includes('..') || name.includes('@{')) return false;
  if (hasForbiddenCharacter(name)) return false;
  return name
    .split('/')
    .every((part) => part !== '' && !part.startsWith('.') && !part.endsWith('.lock'));
}

export const BRANCH_PREFIX = 'pavora/';

/** The suggested branch for a session name: "pavora/" and the name in lower-case words. */
export function branchForLabel(label: string): string {
  const slug = label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return BRANCH_PREFIX + (slug || 'session');
}
