// The terminal view end to end: the real app, the stand-in agent, the widget's rows read from
// the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import webdriver from 'selenium-webdriver';

import { removeDir, sessionPayload, startApp, tempDir, waitFor } from './lib/app.mjs';

const { By, Key } = webdriver;

const INSTRUCTION =
  'PVR: When you want a separate terminal tab, output exactly one line: [PVR_RUN] <command>. ' +
  'Use this when you want to run a command in a new tab.';

// The text of the widget's rendered rows, top to bottom.
function rows(app) {
  return app.driver.executeScript(
    `const rows = document.querySelector('.terminal-container .xterm-rows');
     return rows ? Array.from(rows.children, (row) => row.textContent) : [];`,
  );
}

async function waitForRow(app, what, match, timeoutMs = 15000) {
  return waitFor(
    what,
    async () => {
      const shown = await rows(app);
      return shown.some((row) => match.test(row)) && shown;
    },
    timeoutMs,
  ).catch(async (error) => {
    throw new Error(`${error.message}; rows: ${JSON.stringify(await rows(app))}`);
  });
}

// Real key presses into the widget, focused the way the app focuses it after a selection.
async function typeIntoWidget(app, text) {
  await app.driver.executeScript("window.dispatchEvent(new CustomEvent('pvr-focus-terminal'))");
  await app.driver.actions().sendKeys(text).perform();
}

async function createSession(app, label, workDir, extra = {}) {
  const started = await app.invoke('start_new_session', {
    payload: { ...sessionPayload(label, workDir), ...extra },
  });
  assert.equal(started.ok, true, started.error);
  return started.value.internal_id;
}

// Clicks the session until its tab is the active one (a click while the view is loading is
// turned away with a toast, as a user's would be).
async function selectInSidebar(app, label) {
  const state = () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('.tab, .toast, .sidebar__item, .workspace-overlay')]
         .map((e) => e.className + ': ' + e.textContent).join(' | ')`,
    );
  await waitFor(`${label} selected`, async () => {
    const items = await app.driver.findElements(By.css('.sidebar__item'));
    for (const item of items) {
      if ((await item.getText()).includes(label)) await item.click();
    }
    const active = await app.driver.executeScript(
      "return [...document.querySelectorAll('.tab--active')].map((tab) => tab.textContent)",
    );
    return active.length === 1 && active[0].includes(label);
  }).catch(async (error) => {
    throw new Error(`${error.message}; page: ${await state()}`);
  });
}

function rendererLog(dataHome) {
  try {
    return readFileSync(join(dataHome, 'dev.pavora.app', 'renderer.log'), 'utf8');
  } catch {
    return '';
  }
}

describe('a live agent terminal', () => {
  let dataHome;
  let workA;
  let workB;
  let app;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    workA = tempDir('pavora-e2e-a-');
    workB = tempDir('pavora-e2e-b-');
    app = await startApp({ dataHome });
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workA);
    removeDir(workB);
  });

  test('typed keys reach the agent and its answer appears in the widget', async () => {
    await createSession(app, 'Alpha', workA);
    await waitForRow(app, 'the banner', /cwd: .*pavora-e2e-a-/);
    // The app types "/status" into a fresh agent after 2.5 s; typing before that would mix.
    await waitForRow(app, 'the answer to the status request', /Session: /);
    await typeIntoWidget(app, `typed-by-hand${Key.ENTER}`);
    await waitForRow(app, 'the echo', /echo: typed-by-hand/);
  });

  test('resizing the window resizes the pseudo-terminal', async () => {
    await typeIntoWidget(app, `/size${Key.ENTER}`);
    const before = await waitForRow(app, 'the first size', /size: \d+ \d+/);
    const first = before.find((row) => /size: \d+ \d+/.test(row)).match(/size: (\d+) (\d+)/);
    await app.driver.manage().window().setRect({ width: 1240, height: 900 });
    await waitFor('a new size to reach the agent', async () => {
      await typeIntoWidget(app, `/size${Key.ENTER}`);
      const shown = await rows(app);
      const sizes = shown.map((row) => row.match(/size: (\d+) (\d+)/)).filter(Boolean);
      const last = sizes.at(-1);
      if (!last || (last[1] === first[1] && last[2] === first[2])) return false;
      // the agent's rows are the widget's rows
      assert.equal(Number(last[1]), shown.length);
      assert.ok(Number(last[2]) > Number(first[2]), `wider: ${last[0]} after ${first[0]}`);
      return true;
    });
  });

  test('switching sessions repaints each from memory, without a log fetch', async () => {
    await createSession(app, 'Beta', workB);
    await selectInSidebar(app, 'Beta');
    await waitForRow(app, "Beta's status answer", /Session: /);
    await typeIntoWidget(app, `only-in-beta${Key.ENTER}`);
    await waitForRow(app, "Beta's echo", /echo: only-in-beta/);

    const loadsBefore = rendererLog(dataHome)
      .split('\n')
      .filter((l) => /\bloadSessionLog\b/.test(l));
    for (const [label, mine, other] of [
      ['Alpha', /echo: typed-by-hand/, /only-in-beta/],
      ['Beta', /echo: only-in-beta/, /typed-by-hand/],
      ['Alpha', /echo: typed-by-hand/, /only-in-beta/],
    ]) {
      await selectInSidebar(app, label);
      const shown = await waitForRow(app, `${label} repainted`, mine);
      assert.ok(!shown.some((row) => other.test(row)), `${label} shows only its own output`);
    }
    await new Promise((done) => setTimeout(done, 1000));
    const loadsAfter = rendererLog(dataHome)
      .split('\n')
      .filter((l) => /\bloadSessionLog\b/.test(l));
    assert.deepEqual(loadsAfter, loadsBefore, 'no log was fetched for a live session');
  });

  test('a printed run line is hidden while disarmed and becomes one request once armed', async () => {
    await app.driver.executeScript(`
      window.__requests = [];
      window.addEventListener('pvr-run-command', (e) => window.__requests.push(e.detail));
      window.__markerShown = false;
      const rows = document.querySelector('.terminal-container .xterm-rows');
      new MutationObserver(() => {
        if (rows.textContent.includes('[PVR_RUN]')) window.__markerShown = true;
      }).observe(rows, { childList: true, subtree: true, characterData: true });`);
    const id = await createSession(app, 'Runner', workA, {
      auto_run_tabs: true,
    });
    await selectInSidebar(app, 'Runner');
    // The app types its run-tab instruction 1.5 s after the start; the answer comes while the
    // view is still disarmed after the switch.
    await waitFor('the instruction to be answered', async () => {
      const log = readFileSync(
        join(dataHome, 'dev.pavora.app', 'logs', `terminal-${id}.log`),
        'utf8',
      );
      return log.includes('[PVR_RUN] echo hello');
    });
    await new Promise((done) => setTimeout(done, 3500));
    assert.deepEqual(await app.driver.executeScript('return window.__requests'), []);

    await app.invoke('send_terminal_input', {
      internalId: id,
      data: `${INSTRUCTION}\r`,
    });
    const requests = await waitFor('the request', async () => {
      const got = await app.driver.executeScript('return window.__requests');
      return got.length > 0 && got;
    });
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(await app.driver.executeScript('return window.__requests'), [
      { command: 'echo hello', sessionId: id, source: 'codex' },
    ]);
    assert.equal(requests.length, 1);
    assert.equal(await app.driver.executeScript('return window.__markerShown'), false);
  });
});

describe('after a restart', () => {
  let dataHome;
  let workA;
  let workB;
  before(() => {
    dataHome = tempDir('pavora-e2e-data-');
    workA = tempDir('pavora-e2e-a-');
    workB = tempDir('pavora-e2e-b-');
  });
  after(() => {
    removeDir(dataHome);
    removeDir(workA);
    removeDir(workB);
  });

  test('selecting a session shows its earlier output from the log', async () => {
    let app = await startApp({ dataHome });
    try {
      await createSession(app, 'Older', workA);
      await waitForRow(app, 'the status answer', /Session: /);
      await typeIntoWidget(app, `from-before-the-restart${Key.ENTER}`);
      await waitForRow(app, 'the echo', /echo: from-before-the-restart/);
      await new Promise((done) => setTimeout(done, 50));
      const newer = await createSession(app, 'Newer', workB);
      await waitFor('the second banner', () => {
        try {
          const log = join(dataHome, 'dev.pavora.app', 'logs', `terminal-${newer}.log`);
          return readFileSync(log, 'utf8').includes('cwd:');
        } catch {
          return false;
        }
      });
    } finally {
      await app.stop();
    }
    app = await startApp({ dataHome });
    try {
      await waitFor(
        'the sessions',
        async () => (await app.driver.findElements(By.css('.sidebar__item'))).length === 2,
      );
      await selectInSidebar(app, 'Older');
      await waitForRow(app, 'the earlier output', /echo: from-before-the-restart/);
    } finally {
      await app.stop();
    }
  });
});
