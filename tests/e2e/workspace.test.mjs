// The workspace never locks up: a run request shows its tab at once and leaves the other tabs
// clickable, and a reloaded page shows each live agent's earlier output.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import webdriver from 'selenium-webdriver';

import { removeDir, startApp, tempDir, waitFor } from './lib/app.mjs';
import {
  createSession,
  requestRun,
  rows,
  tabNamed,
  typeIntoWidget,
  waitForRow,
} from './lib/widget.mjs';

const { By, Key } = webdriver;

function isActive(tab) {
  return tab.getAttribute('class').then((names) => names.includes('tab--active'));
}

describe('a run request while the user watches the agent', () => {
  let dataHome;
  let workDir;
  let app;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    workDir = tempDir('pavora-e2e-work-');
    app = await startApp({ dataHome });
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  test('the run tab shows its output and the agent tab takes a click within a second', async () => {
    const id = await createSession(app, 'Watcher', workDir);
    await waitForRow(app, "the agent's status answer", /Session: /);
    // The most copies of the loading text on the page at any one time.
    await app.driver.executeScript(`
      window.__overlayCopies = 0;
      const count = () => {
        const copies = [...document.querySelectorAll('body *')].filter(
          (e) => e.childElementCount === 0 && e.textContent.includes('Loading terminal output'));
        window.__overlayCopies = Math.max(window.__overlayCopies, copies.length);
      };
      new MutationObserver(count).observe(document.body, { childList: true, subtree: true });`);

    await requestRun(app, 'echo from-the-run-tab', id);
    const runTab = await tabNamed(app, 'from-the-run-tab');
    await waitFor('the run tab selected', () => isActive(runTab), 5000);
    await waitForRow(app, 'the task output', /^from-the-run-tab/, 1000);

    const agentTab = await tabNamed(app, 'Watcher');
    const clickedAt = Date.now();
    await agentTab.click();
    await waitFor('the agent tab selected', () => isActive(agentTab), 1000);
    await waitForRow(app, "the agent's output again", /Session: /, 1000 - (Date.now() - clickedAt));
    assert.ok(
      !(await rows(app)).some((row) => row.startsWith('from-the-run-tab')),
      'the agent tab shows the agent, not the task',
    );
    assert.ok((await app.driver.executeScript('return window.__overlayCopies')) <= 1);
  });

  test("F1 opens the shortcuts, and a toast shown meanwhile leaves the dialog's buttons free", async () => {
    await app.driver.actions().sendKeys(Key.F1).perform();
    await waitFor('the help dialog', async () =>
      (await app.driver.findElements(By.css('[role="dialog"][aria-label="Keyboard shortcuts"]')))
        .length === 1,
    );
    await requestRun(app, 'echo toast-while-the-dialog-is-open');
    const overlaps = await waitFor('a toast over the open dialog', () =>
      app.driver.executeScript(`
        const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
        if (toasts.length === 0) return null;
        const buttons = [...document.querySelectorAll('.dialog button')]
          .map((b) => b.getBoundingClientRect());
        const hit = (a, b) =>
          a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        return { count: toasts.filter((t) => buttons.some((b) => hit(t, b))).length };`),
    );
    assert.equal(overlaps.count, 0, 'no toast covers a button of the dialog');
    const close = await app.driver.findElement(
      By.xpath('//div[@role="dialog"]//button[normalize-space()="Close"]'),
    );
    await close.click();
  });
});

describe('a reloaded page', () => {
  let dataHome;
  let workDir;
  let app;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    workDir = tempDir('pavora-e2e-work-');
    app = await startApp({ dataHome });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  test("shows the live agent's earlier output, and typing still reaches it", async () => {
    await createSession(app, 'Survivor', workDir);
    await waitForRow(app, 'the status answer', /Session: /);
    await typeIntoWidget(app, `typed-before-the-reload${Key.ENTER}`);
    await waitForRow(app, 'the echo', /echo: typed-before-the-reload/);

    await app.driver.navigate().refresh();
    await waitFor(
      'the page again',
      async () =>
        (await app.driver.executeScript(
          "return document.readyState === 'complete' && !!window.__PAVORA__",
        )) === true,
    );
    await waitForRow(app, 'the earlier output', /echo: typed-before-the-reload/);
    await typeIntoWidget(app, `typed-after-the-reload${Key.ENTER}`);
    const shown = await waitForRow(app, 'the new echo', /echo: typed-after-the-reload/);
    assert.equal(
      shown.filter((row) => row.includes('echo: typed-before-the-reload')).length,
      1,
      'the earlier output once',
    );
  });
});
