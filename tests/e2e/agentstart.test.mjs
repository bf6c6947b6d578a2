// A new user's first starts in the real window, with the stand-in agent: codex missing, then
// found through the Settings dialog; a stored session without an agent id; the first message.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import webdriver from 'selenium-webdriver';

import { removeDir, repoRoot, sessionPayload, startApp, tempDir, waitFor } from './lib/app.mjs';

const { By } = webdriver;
const standIn = join(repoRoot, 'tests', 'fixtures', 'bin', 'codex');

function rows(app) {
  return app.driver.executeScript(
    `const rows = document.querySelector('.terminal-container .xterm-rows');
     return rows ? Array.from(rows.children, (row) => row.textContent) : [];`,
  );
}

async function waitForRow(app, what, match) {
  return waitFor(what, async () => (await rows(app)).some((row) => match.test(row))).catch(
    async (error) => {
      throw new Error(`${error.message}; rows: ${JSON.stringify(await rows(app))}`);
    },
  );
}

const textOf = (app, selector) =>
  app.driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent).join(' | ')`,
    selector,
  );

// Clicks the button once it can be clicked (an overlay may still cover it for a moment).
async function clickButton(app, text, within = 'body') {
  await waitFor(`a click on "${text}"`, async () => {
    const buttons = await app.driver.findElements(By.css(`${within} button`));
    for (const button of buttons) {
      if ((await button.getText()) !== text) continue;
      try {
        await button.click();
        return true;
      } catch {
        return false;
      }
    }
    return false;
  });
}

// The stand-in's record: [event, data] pairs.
function agentEvents(record) {
  if (!existsSync(record)) return [];
  return readFileSync(record, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [event, , data] = line.split('\t');
      return [event, data.replace(/\\x([0-9a-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)))];
    });
}

describe('codex not found, then set in Settings', () => {
  let app;
  let dataHome;
  let workDir;
  let record;
  const defaults = ['/opt/homebrew/bin', '/usr/local/bin', '/usr/bin', '/bin', '/usr/sbin', '/sbin'];
  const installed = defaults.some((dir) => existsSync(join(dir, 'codex')));

  before(async () => {
    if (installed) return;
    dataHome = tempDir('pavora-e2e-start-');
    workDir = tempDir('pavora-e2e-start-work-');
    record = join(dataHome, 'agent-record');
    app = await startApp({
      dataHome,
      env: { PATH: '/usr/bin:/bin', SHELL: '/bin/false', PVR_FAKE_CODEX_RECORD: record },
    });
  });
  after(async () => {
    await app?.stop();
    if (dataHome) removeDir(dataHome);
    if (workDir) removeDir(workDir);
  });

  test('the terminal area says where it looked; Start agent starts it once set', { skip: installed }, async () => {
    const created = await app.invoke('start_new_session', {
      payload: sessionPayload('First', workDir),
    });
    assert.equal(created.ok, true, created.error);
    const message =
      'Codex was not found. Pavora looked in: /usr/bin, /bin, /opt/homebrew/bin, /usr/local/bin, ' +
      '/usr/sbin, /sbin. Install it (npm install -g @openai/codex) or set its location in Settings.';
    await waitFor('the notice', async () => (await textOf(app, '.agent-notice')).includes(message));
    await waitFor('the exited badge', async () =>
      (await textOf(app, '.sidebar__item .status-badge')).includes('exited'),
    );

    // Typing meanwhile goes nowhere and is not kept for the agent started later.
    await app.driver.executeScript("window.dispatchEvent(new CustomEvent('pvr-focus-terminal'))");
    await app.driver.actions().sendKeys('typed too early\n').perform();

    await clickButton(app, 'Settings…', '.agent-notice');
    const field = await waitFor('the settings dialog', async () => {
      const found = await app.driver.findElements(By.css('input[aria-label="Codex command"]'));
      return found[0];
    });
    await field.sendKeys(standIn);
    await clickButton(app, 'Save', '.dialog');
    await waitFor('the saved toast', async () =>
      (await textOf(app, '.toast')).includes('Settings saved'),
    );

    await clickButton(app, 'Start agent', '.agent-notice');
    await waitForRow(app, 'the agent started', /argv: -C /);
    await waitFor('the notice gone', async () => (await textOf(app, '.agent-notice')) === '');
    assert.deepEqual(
      agentEvents(record).filter(([, data]) => data.includes('typed too early')),
      [],
      'nothing typed before the start reached the agent',
    );
  });
});

describe('a stored session without an agent id', () => {
  let app;
  let dataHome;
  let workDir;
  let record;

  before(async () => {
    dataHome = tempDir('pavora-e2e-fresh-');
    workDir = tempDir('pavora-e2e-fresh-work-');
    const folder = join(dataHome, 'dev.pavora.app');
    mkdirSync(folder, { recursive: true });
    const at = '2026-01-02T03:04:05+00:00';
    writeFileSync(
      join(folder, 'sessions.json'),
      JSON.stringify([
        {
          internal_id: 'local-1767323045000',
          codex_id: null,
          label: 'Yesterday',
          created_at: at,
          last_used_at: at,
          working_dir: workDir,
          mode: 'dangerous',
          auto_bootstrap: false,
          search_enabled: true,
        },
      ]),
    );
    record = join(dataHome, 'agent-record');
    app = await startApp({
      dataHome,
      env: { PVR_FAKE_CODEX_ID: 'none', PVR_FAKE_CODEX_RECORD: record },
    });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  test('selecting it starts a fresh agent with its settings, and says so', async () => {
    await waitFor('the toast', async () =>
      (await textOf(app, '.toast')).includes(
        'Started a new Codex conversation: the earlier one had no messages',
      ),
    );
    await waitForRow(app, 'the fresh agent', /argv: --dangerously-bypass-approvals-and-sandbox/);
    assert.deepEqual(
      agentEvents(record)
        .filter(([event]) => event === 'arg')
        .map(([, data]) => data),
      ['--dangerously-bypass-approvals-and-sandbox', '--search', '-C', workDir],
    );
    const listed = await app.invoke('load_sessions', {});
    const [session] = listed.value.sessions;
    assert.equal(session.mode, 'dangerous');
    assert.equal(session.search_enabled, true);
    assert.equal(session.working_dir, workDir);
  });
});

describe('the first message of a new session', () => {
  let app;
  let dataHome;
  let workDir;
  let record;

  before(async () => {
    dataHome = tempDir('pavora-e2e-first-');
    workDir = tempDir('pavora-e2e-first-work-');
    record = join(dataHome, 'agent-record');
    app = await startApp({
      dataHome,
      env: { PVR_FAKE_CODEX_REPORTS: '1', PVR_FAKE_CODEX_RECORD: record },
    });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  test('is typed into the agent once it is ready', async () => {
    await clickButton(app, '+ New Session');
    const field = async (xpath) =>
      waitFor(xpath, async () => (await app.driver.findElements(By.xpath(xpath)))[0]);
    await (await field("//label[contains(., 'Startup folder')]//input")).sendKeys(workDir);
    const message = 'List the files here';
    await (await field("//label[contains(., 'First message')]//textarea")).sendKeys(message);
    await clickButton(app, 'Create', '.dialog');

    await waitFor('the message submitted', () =>
      agentEvents(record).some(([event, data]) => event === 'submit' && data === message),
    );
    await waitForRow(app, 'the agent answer', new RegExp(`echo: ${message}`));
  });
});
