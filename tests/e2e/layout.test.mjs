// The terminal widget fits its panel: at every window size, and when the tab strip wraps to a
// second line, its last row ends inside the visible panel and the agent's last line is seen.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import webdriver from 'selenium-webdriver';

import { removeDir, sessionPayload, startApp, tempDir, waitFor } from './lib/app.mjs';
import { createSession, requestRun, tabNamed, typeIntoWidget, waitForRow } from './lib/widget.mjs';

const { Key } = webdriver;

// Where the widget's last row and a row holding `marker` end, and where the panel that shows
// them ends (the widget's host clips, the section and the window as well).
function geometry(app, marker) {
  return app.driver.executeScript(
    `const marker = arguments[0];
     const rows = [...document.querySelectorAll('.terminal-container .xterm-rows > div')];
     const host = document.querySelector('.terminal-host').getBoundingClientRect();
     const section = document.querySelector('.terminal-placeholder').getBoundingClientRect();
     const marked = rows.find((row) => row.textContent.includes(marker));
     return {
       rows: rows.length,
       lastBottom: rows.length ? rows.at(-1).getBoundingClientRect().bottom : null,
       markedBottom: marked ? marked.getBoundingClientRect().bottom : null,
       panelBottom: Math.min(host.bottom, section.bottom, window.innerHeight),
       tabStripHeight: document.querySelector('.tabbar').getBoundingClientRect().height,
       window: [window.innerWidth, window.innerHeight],
     };`,
    marker,
  );
}

describe('the terminal in its panel', () => {
  let dataHome;
  let workDir;
  let app;
  let sessionId;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    workDir = tempDir('pavora-e2e-fit-');
    // Filler lines fill the screen, so each new line lands on the widget's bottom rows.
    app = await startApp({ dataHome, env: { PVR_FAKE_CODEX_FLOOD: '20000' } });
    sessionId = await createSession(app, 'Fit', workDir);
    await waitForRow(app, 'the status answer', /Session: /);
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  async function assertFits(width, height) {
    await app.driver.manage().window().setRect({ width, height });
    const marker = `fit-${width}x${height}`;
    // Typed after the resize has settled, so the echo comes from the agent at the new size.
    await new Promise((done) => setTimeout(done, 500));
    await typeIntoWidget(app, `${marker}${Key.ENTER}`);
    await waitForRow(app, `the echo at ${width}x${height}`, new RegExp(`echo: ${marker}`));
    let seen;
    await waitFor(`the widget to fit at ${width}x${height}`, async () => {
      seen = await geometry(app, `echo: ${marker}`);
      return (
        seen.rows > 2 &&
        seen.lastBottom <= seen.panelBottom + 0.5 &&
        seen.markedBottom !== null &&
        seen.markedBottom <= seen.panelBottom + 0.5
      );
    }, 5000).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });
    return seen;
  }

  test('at 800x600, 1000x700 and 1400x900 the last row ends inside the panel', async () => {
    for (const [width, height] of [
      [800, 600],
      [1000, 700],
      [1400, 900],
    ]) {
      await assertFits(width, height);
    }
  });

  test('with the tab strip wrapped to two lines at 1300x850', async () => {
    await app.driver.manage().window().setRect({ width: 1300, height: 850 });
    const before = await geometry(app, 'none');
    for (let i = 1; i <= 7; i++) await requestRun(app, `sleep 60 # wrapped-strip-${i}`, sessionId);
    await tabNamed(app, 'wrapped-strip-7');
    await (await tabNamed(app, 'Fit')).click();
    await waitFor('the agent tab selected', async () =>
      (await (await tabNamed(app, 'Fit')).getAttribute('class')).includes('tab--active'),
    );
    const seen = await assertFits(1300, 850);
    assert.ok(
      seen.tabStripHeight > before.tabStripHeight * 1.5,
      `the strip wrapped: ${before.tabStripHeight} -> ${seen.tabStripHeight}`,
    );
  });
});

describe('a session in the sidebar with every badge', () => {
  let dataHome;
  let workDir;
  let app;

  before(async () => {
    dataHome = tempDir('pavora-e2e-data-');
    workDir = tempDir('pavora-e2e-badges-');
    app = await startApp({ dataHome });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  test('keeps its name readable and its delete button inside the item', async () => {
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    const started = await app.invoke('start_new_session', {
      payload: {
        ...sessionPayload('API refactor', workDir),
        mode: 'dangerous',
        search_enabled: true,
        stream_run_output: true,
      },
    });
    assert.ok(started.ok, started.error);
    let seen;
    // Its status badge comes and goes with the agent's state; three mode badges and the delete
    // button alone squeezed the name to a few letters a line.
    await waitFor('the item with its three mode badges', async () => {
      seen = await app.driver.executeScript(
        `const item = document.querySelector('.sidebar__item');
         if (!item) return null;
         const box = (el) => el.getBoundingClientRect();
         const label = box(item.querySelector('.sidebar__label'));
         return {
           badges: item.querySelectorAll('.mode-badge').length,
           labelWidth: label.width,
           labelHeight: label.height,
           item: box(item).toJSON(),
           remove: box(item.querySelector('button[title="Delete session"]')).toJSON(),
         };`,
      );
      return seen?.badges === 3;
    });
    const detail = JSON.stringify(seen);
    // One line of the name, not a letter a line.
    assert.ok(seen.labelWidth >= 80, `the name has room: ${detail}`);
    assert.ok(seen.labelHeight < 30, `the name is one line: ${detail}`);
    assert.ok(
      seen.remove.left >= seen.item.left && seen.remove.right <= seen.item.right,
      `the delete button is inside the item: ${detail}`,
    );
  });
});
