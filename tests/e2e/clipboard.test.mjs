// Copy, paste and find in the terminal against the X server's real clipboard and primary
// selection (read and set with xclip), as a user of a Linux terminal expects them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import webdriver from 'selenium-webdriver';

import { removeDir, startApp, tempDir, waitFor } from './lib/app.mjs';
import { createSession, typeIntoWidget, waitForRow } from './lib/widget.mjs';

const { By, Key } = webdriver;

function xclipOut(selection) {
  const run = spawnSync('xclip', ['-o', '-selection', selection], { encoding: 'utf8', timeout: 5000 });
  return run.status === 0 ? run.stdout : '';
}

function xclipIn(selection, text) {
  // xclip keeps serving the text from a process of its own until another program takes over.
  const run = spawnSync('xclip', ['-i', '-selection', selection], {
    input: text,
    stdio: ['pipe', 'ignore', 'ignore'],
    timeout: 5000,
  });
  assert.equal(run.status, 0, 'xclip -i');
}

// The bytes the stand-in agent read, in order.
function agentInput(record) {
  if (!existsSync(record)) return '';
  return readFileSync(record, 'utf8')
    .split('\n')
    .map((line) => line.split('\t'))
    .filter(([name]) => name === 'in')
    .map(([, , data]) =>
      data.replace(/\\x([0-9a-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))),
    )
    .join('');
}

describe('the terminal and the X clipboard', () => {
  let dataHome;
  let workDir;
  let record;
  let app;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    workDir = tempDir('pavora-e2e-clip-');
    record = join(workDir, 'agent.record');
    app = await startApp({ dataHome, env: { PVR_FAKE_CODEX_RECORD: record } });
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    await createSession(app, 'Clip', workDir);
    await waitForRow(app, 'the status answer', /Session: /);
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  async function menu(choice) {
    const terminal = await app.driver.findElement(By.css('.terminal-container .xterm-screen'));
    await app.driver.actions().contextClick(terminal).perform();
    const item = await waitFor(`the menu's ${choice}`, async () => {
      const found = await app.driver.findElements(
        By.xpath(`//div[@role="menu"]//button[contains(., "${choice}")]`),
      );
      return found[0] ?? null;
    });
    await item.click();
  }

  test('Ctrl+Shift+C copies the selection, which is also the primary selection', async () => {
    await typeIntoWidget(app, `copy-me-please${Key.ENTER}`);
    await waitForRow(app, 'the echo', /echo: copy-me-please/);
    await menu('Select all');
    await waitFor('the selection as primary selection', () =>
      xclipOut('primary').includes('echo: copy-me-please'),
    );
    assert.ok(!xclipOut('clipboard').includes('copy-me-please'), 'selecting alone does not copy');

    await app.driver
      .actions()
      .keyDown(Key.CONTROL)
      .keyDown(Key.SHIFT)
      .sendKeys('c')
      .keyUp(Key.SHIFT)
      .keyUp(Key.CONTROL)
      .perform();
    await waitFor('the clipboard', () => xclipOut('clipboard').includes('echo: copy-me-please'));
  });

  test('Ctrl+C stays the interrupt for the program', async () => {
    const before = agentInput(record);
    // Held down around the letter: a chord given to sendKeys presses and lets go of each key
    // in turn, which types a plain "c".
    await app.driver.executeScript("window.dispatchEvent(new CustomEvent('pvr-focus-terminal'))");
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    await waitFor('the interrupt byte at the agent', () =>
      agentInput(record).slice(before.length).includes('\u0003'),
    );
  });

  test("the menu's Paste types the clipboard's text into the terminal", async () => {
    xclipIn('clipboard', 'pasted-from-x');
    await menu('Paste');
    await typeIntoWidget(app, Key.ENTER);
    await waitForRow(app, 'the pasted line echoed', /echo: .*pasted-from-x/);
  });

  test('Ctrl+Shift+F finds text in the scrollback and selects it', async () => {
    await app.driver
      .actions()
      .keyDown(Key.CONTROL)
      .keyDown(Key.SHIFT)
      .sendKeys('f')
      .keyUp(Key.SHIFT)
      .keyUp(Key.CONTROL)
      .perform();
    const field = await waitFor('the find bar', async () => {
      const found = await app.driver.findElements(By.css('input[aria-label="Find in terminal"]'));
      return found[0] ?? null;
    });
    await field.sendKeys('copy-me', Key.ENTER);
    // The match is selected, and so becomes the primary selection.
    await waitFor('the match selected', () => xclipOut('primary') === 'copy-me');
    await field.sendKeys(Key.ESCAPE);
    await waitFor(
      'the find bar closed',
      async () => (await app.driver.findElements(By.css('.find-bar'))).length === 0,
    );
  });
});
