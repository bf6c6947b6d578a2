import { describe, expect, it } from 'vitest';
import { describeFolderCheck, remoteFolderProblem } from './remoteFolder';

describe('remote folders', () => {
  it.each([
    ['', null],
    ['/srv/app', null],
    ['/home/me/it has spaces', null],
    ['~/project', 'full path'],
    ['project', 'full path'],
  ])('folder %j', (folder, problem) => {
    const found = remoteFolderProblem(folder);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  it.each([
    [
      { ok: false, error: 'The folder does not exist on devbox.' },
      'The folder does not exist on devbox.',
    ],
    [{ ok: false }, 'The check failed.'],
    [{ ok: true, entries: [] }, 'The folder is there and empty.'],
    [{ ok: true, entries: ['README', 'src/'] }, 'The folder is there: README, src/'],
    [
      { ok: true, entries: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'] },
      'The folder is there: a, b, c, d, e, f, g, h, …',
    ],
    [{ ok: true, entries: ['a'], truncated: true }, 'The folder is there: a, …'],
  ])('check answer %j', (check, text) => {
    expect(describeFolderCheck(check)).toBe(text);
  });
});
