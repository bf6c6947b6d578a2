// A session in a git worktree of its own, created from the New session dialog in the real
// window: the option appears for a folder in a repository, and the sidebar shows the branch.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import webdriver from 'selenium-webdriver';

import { removeDir, startApp, tempDir, waitFor } from './lib/app.mjs';

const { By } = webdriver;

function git(cwd, ...args) {
  return execFileSync(
    'git',
    ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args],
    { cwd, encoding: 'utf8' },
  );
}

describe('worktree sessions in the window', () => {
  let dataHome;
  let scratch;
  let repo;
  let app;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    scratch = tempDir('pavora-e2e-git-');
    repo = join(scratch, 'repo');
    mkdirSync(repo);
    git(repo, 'init', '-q', '-b', 'main');
    writeFileSync(join(repo, 'README'), 'hello\n');
    git(repo, 'add', '.');
    git(repo, 'commit', '-q', '-m', 'initial');
    app = await startApp({ dataHome });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(scratch);
  });

  test('the dialog creates a worktree session and the sidebar shows its branch', async () => {
    const { driver } = app;
    const field = (caption) =>
      driver.findElement(By.xpath(`//label[contains(., '${caption}')]//input`));

    // The page is loaded before React has drawn it.
    const newSession = await waitFor('the sidebar', async () => {
      const found = await driver.findElements(
        By.xpath("//button[normalize-space()='+ New Session']"),
      );
      return found[0];
    });
    await newSession.click();
    // The dialog's code loads on its own beside the first paint, so it may come a moment later.
    const name = await waitFor('the dialog', async () => {
      const found = await driver.findElements(
        By.xpath("//label[contains(., 'Session name')]//input"),
      );
      return found[0];
    });
    await name.clear();
    await name.sendKeys('Fix login');
    await (await field('Startup folder')).sendKeys(repo);

    // Offered once the backend has seen that the folder is in a repository; off by default.
    const option = await waitFor('the worktree option', async () => {
      const found = await driver.findElements(
        By.xpath("//label[contains(., 'Work in a new git worktree')]//input"),
      );
      return found[0];
    });
    assert.equal(await option.isSelected(), false);
    await option.click();
    assert.equal(await (await field('Branch')).getAttribute('value'), 'pavora/fix-login');
    assert.equal(await (await field('Base')).getAttribute('value'), 'main');

    await driver.findElement(By.xpath("//button[normalize-space()='Create']")).click();

    // The list may show the session before the dialog has its answer and closes.
    await waitFor(
      'the dialog to close',
      async () => (await driver.findElements(By.css('.dialog-backdrop'))).length === 0,
      30000,
    );
    const badge = await waitFor('the branch in the sidebar', async () => {
      const found = await driver.findElements(By.css('.sidebar__item .worktree-branch'));
      return found[0];
    });
    // WebKitWebDriver's element text is empty for any element with overflow: hidden (as the
    // one-line ellipsis needs), so the text is read from the DOM and its showing checked apart.
    assert.ok(await badge.isDisplayed());
    assert.match(await badge.getAttribute('textContent'), /pavora\/fix-login/);

    const worktree = join(scratch, 'repo.worktrees', 'fix-login');
    assert.ok(existsSync(join(worktree, 'README')), 'the worktree is checked out beside the repo');
    assert.equal(git(worktree, 'symbolic-ref', '--short', 'HEAD').trim(), 'pavora/fix-login');
    const listed = await app.invoke('load_sessions', {});
    assert.equal(listed.value.sessions[0].working_dir, worktree);
  });
});
