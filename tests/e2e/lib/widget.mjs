// Reading and driving the page's terminal widget: its rendered rows, real key presses into it,
// sessions started through the page's shell object.
import assert from 'node:assert/strict';

import webdriver from 'selenium-webdriver';

import { sessionPayload, waitFor } from './app.mjs';

const { By } = webdriver;

// The text of the widget's rendered rows, top to bottom.
export function rows(app) {
  return app.driver.executeScript(
    `const rows = document.querySelector('.terminal-container .xterm-rows');
     return rows ? Array.from(rows.children, (row) => row.textContent) : [];`,
  );
}

export async function waitForRow(app, what, match, timeoutMs = 15000) {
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
export async function typeIntoWidget(app, text) {
  await app.driver.executeScript("window.dispatchEvent(new CustomEvent('pvr-focus-terminal'))");
  await app.driver.actions().sendKeys(text).perform();
}

export async function createSession(app, label, workDir, extra = {}) {
  const started = await app.invoke('start_new_session', {
    payload: { ...sessionPayload(label, workDir), ...extra },
  });
  assert.equal(started.ok, true, started.error);
  return started.value.internal_id;
}

// A run request as the agent's transcript reader raises it.
export function requestRun(app, command, sessionId) {
  return app.driver.executeScript(
    `window.dispatchEvent(new CustomEvent('pvr-run-command',
       { detail: { command: arguments[0], sessionId: arguments[1], source: 'codex' } }));`,
    command,
    sessionId,
  );
}

// The tab whose label holds `text` (a run tab's link to its owner does not count).
export function tabNamed(app, text) {
  let labels = [];
  return waitFor(`the tab ${text}`, async () => {
    labels = [];
    for (const tab of await app.driver.findElements(By.css('.tab'))) {
      const label = await app.driver.executeScript(
        "return arguments[0].querySelector('.tab__label').textContent",
        tab,
      );
      labels.push(label);
      if (label.includes(text)) return tab;
    }
    return null;
  }).catch((error) => {
    throw new Error(`${error.message}; tabs: ${JSON.stringify(labels)}`);
  });
}
