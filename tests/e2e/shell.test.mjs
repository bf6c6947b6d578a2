// The window shell end to end: the real binary, a real web view, WebDriver.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  cacheHome,
  removeDir,
  sessionPayload,
  startApp,
  tempDir,
  waitFor,
} from './lib/app.mjs';

describe('one running app', () => {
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

  test("the page loads from the app's scheme and load_sessions answers", async () => {
    assert.equal(await app.driver.getTitle(), 'Pavora');
    assert.match(await app.driver.getCurrentUrl(), /^pavora:\/\/localhost\//);
    assert.equal(await app.driver.executeScript("return !!document.getElementById('root')"), true);

    const loaded = await app.invoke('load_sessions', {});
    assert.equal(loaded.ok, true, loaded.error);
    assert.deepEqual(loaded.value.sessions, []);
  });

  test('a session created from the page emits terminal-reset, then terminal-data', async () => {
    await app.record(['terminal-reset', 'terminal-data', 'sessions-updated']);
    const started = await app.invoke('start_new_session', {
      payload: sessionPayload('From the page', workDir),
    });
    assert.equal(started.ok, true, started.error);
    const id = started.value.internal_id;
    assert.match(id, /^local-\d+$/);

    const events = await waitFor("the agent's first output", async () => {
      const got = await app.recorded();
      return got.some(([name, p]) => name === 'terminal-data' && p.internalId === id) && got;
    });
    const mine = events.filter(([name, p]) => name !== 'sessions-updated' && p.internalId === id);
    assert.equal(mine[0][0], 'terminal-reset');
    assert.deepEqual(mine[0][1], { internalId: id });
    assert.equal(mine[1][0], 'terminal-data');
    assert.equal(typeof mine[1][1].data, 'string');

    const updated = events.find(([name]) => name === 'sessions-updated');
    assert.ok(updated, 'sessions-updated arrives');
    assert.ok(updated[1].sessions.some((s) => s.internal_id === id));
  });

  // Runs after a session was created: its agent has printed into a terminal log.
  test("the logs are the user's alone; the web view's cache is in the cache folder", async () => {
    const appDir = join(dataHome, 'dev.pavora.app');
    const logDir = join(appDir, 'logs');
    assert.equal(statSync(logDir).mode & 0o777, 0o700);
    const logs = readdirSync(logDir);
    assert.ok(logs.includes('pvr-shell.log.log'), logs.join(' '));
    assert.ok(
      logs.some((name) => /^terminal-local-\d+\.log$/.test(name)),
      logs.join(' '),
    );
    for (const name of logs) {
      assert.equal(statSync(join(logDir, name)).mode & 0o777, 0o600, name);
    }
    await waitFor("the web view's cache", () =>
      existsSync(join(cacheHome(dataHome), 'dev.pavora.app')),
    );
    assert.equal(existsSync(join(appDir, 'webview', 'cache')), false);
  });

  test('a call whose arguments cannot be decoded rejects with the error text', async () => {
    const tooWide = await app.invoke('resize_terminal', {
      internalId: 'local-1',
      cols: 70000,
      rows: 24,
    });
    assert.equal(tooWide.ok, false);
    assert.equal(typeof tooWide.error, 'string');
    assert.match(tooWide.error, /resize_terminal|cols/);

    const unknown = await app.invoke('no_such_command', {});
    assert.equal(unknown.ok, false);
    assert.equal(typeof unknown.error, 'string');

    // a command failure the command itself detects is a result, not a rejection
    const missing = await app.invoke('resize_terminal', {
      internalId: 'local-1',
      cols: 80,
      rows: 24,
    });
    assert.deepEqual(missing, { ok: true, value: { ok: false, error: 'PTY missing' } });
  });

  test('event text survives the trip into the page byte for byte', async () => {
    // Script injection must not be broken by quotes, backslashes, control characters or the
    // line separators U+2028/U+2029.
    await app.record(['terminal-data']);
    const tricky = 'quote" back\\slash \u2028 \u2029 </script> \u0007\u001b[31m é 😀';
    const sent = await app.invoke('start_terminal_task', {
      payload: {
        command: `printf '%s' '${tricky.replace(/'/g, "'\\''")}'`,
        working_dir: workDir,
        label: 'echo',
        owner_session_id: null,
      },
    });
    assert.equal(sent.ok, true, sent.error);
    const id = sent.value.internal_id;
    const text = await waitFor("the task's output", async () => {
      const got = (await app.recorded()).filter(([, p]) => p.internalId === id);
      const all = got.map(([, p]) => p.data).join('');
      return all.includes('😀') && all;
    });
    assert.ok(text.includes(tricky), JSON.stringify(text));
  });

  test("a log is read as text from the app's address, as the log command reads it", async () => {
    const loaded = await app.invoke('load_sessions', {});
    const id = loaded.value.sessions[0].internal_id;
    const read = await app.driver.executeAsyncScript(
      `const [id, done] = arguments;
       const shell = window.__PAVORA__;
       Promise.all([
         shell.readSessionLog(id, 1 << 20),
         shell.invoke('get_session_log', { internalId: id, maxBytes: 1 << 20 }),
         shell.readSessionLog('no-such/../id').then(() => 'read', (e) => 'refused: ' + e),
       ]).then(([text, answer, bad]) => done({ text, data: answer.data, bad }), (e) => done(String(e)));`,
      id,
    );
    assert.ok(read.text.includes('codex stand-in'), JSON.stringify(read).slice(0, 300));
    assert.equal(read.text, read.data);
    assert.match(read.bad, /^refused: ./);
  });

  test('assets are served with their types, unknown paths answer 404', async () => {
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const paths = ["index.html", "", "no/such/file.js", "index.html%00.js", "index.html%zz"];
      Promise.all(paths.map((p) =>
        fetch("pavora://localhost/" + p).then((r) => [r.status, r.headers.get("content-type")])))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(answers, [
      [200, 'text/html'],
      [200, 'text/html'], // "/" is the index, served as one
      [404, 'text/plain'],
      // an escaped NUL or a broken escape names no asset, and never the index
      [404, 'text/plain'],
      [404, 'text/plain'],
    ]);
  });

  test('the web view never leaves the app and opens no window', async () => {
    const url = await app.driver.getCurrentUrl();
    // about:blank would load anywhere; the others need the network or are blocked by WebKit too.
    for (const away of ['about:blank', 'http://example.com/', 'data:text/html,<p>away</p>']) {
      await app.driver.executeScript('window.location.href = arguments[0]', away);
      await new Promise((done) => setTimeout(done, 300));
      assert.equal(await app.driver.getCurrentUrl(), url, `stays on our page, not ${away}`);
    }
    // A link the user follows counts as a navigation too.
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'away'; a.href = 'about:blank'; a.textContent = 'away';
      a.style = 'position:fixed;top:0;left:0;z-index:99999;background:white';
      document.body.appendChild(a);`);
    await app.driver.findElement({ id: 'away' }).click();
    await new Promise((done) => setTimeout(done, 300));
    assert.equal(await app.driver.getCurrentUrl(), url);

    const opened = await app.driver.executeScript(
      "return window.open('pavora://localhost/index.html') === null",
    );
    assert.equal(opened, true);
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);
    assert.equal(await app.driver.executeScript('return typeof window.__PAVORA__'), 'object');
  });

  test('only the top frame of our page reaches the commands', async () => {
    const frame = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const f = document.createElement("iframe");
      f.src = "pavora://localhost/index.html";
      f.onload = () => {
        const w = f.contentWindow;
        done({ shell: typeof w.__PAVORA__, handlers: typeof (w.webkit && w.webkit.messageHandlers) });
        f.remove();
      };
      document.body.appendChild(f);`);
    assert.deepEqual(frame, { shell: 'undefined', handlers: 'undefined' });
    // The page's own script world cannot see the handlers either.
    assert.equal(await app.driver.executeScript('return typeof window.webkit'), 'undefined');
  });
});

describe('restarts', () => {
  let dataHome;
  let workDir;
  before(() => {
    dataHome = tempDir('pavora-e2e-data-');
    workDir = tempDir('pavora-e2e-work-');
  });
  after(() => {
    removeDir(dataHome);
    removeDir(workDir);
  });

  test('window geometry and local storage survive a restart; quit_app ends the app', async () => {
    let app = await startApp({ dataHome });
    try {
      await app.driver.manage().window().setRect({ x: 120, y: 70, width: 900, height: 650 });
      await app.driver.executeScript("localStorage.setItem('pvr-highlights-local-1', '[1,2]')");
      const stateFile = join(dataHome, 'dev.pavora.app', 'window_state.json');
      await waitFor('window_state.json', () => {
        try {
          return (
            readFileSync(stateFile, 'utf8') ===
            '{"x":120,"y":70,"width":900,"height":650,"maximized":false}'
          );
        } catch {
          return false;
        }
      });
      const quit = await app.invoke('quit_app', {}).catch(() => ({ ok: true }));
      assert.equal(quit.ok, true);
      await waitFor('the app to end', async () => {
        try {
          await app.driver.getTitle();
          return false;
        } catch {
          return true;
        }
      });
    } finally {
      await app.stop();
    }

    app = await startApp({ dataHome });
    try {
      const rect = await app.driver.manage().window().getRect();
      assert.deepEqual(rect, { x: 120, y: 70, width: 900, height: 650 });
      const kept = await app.driver.executeScript(
        "return localStorage.getItem('pvr-highlights-local-1')",
      );
      assert.equal(kept, '[1,2]');
    } finally {
      await app.stop();
    }
  });

  test('PVR_AUTO_CREATE=1 adds one more Auto session on every start', async () => {
    const env = { PVR_AUTO_CREATE: '1', PVR_AUTO_CREATE_DIR: workDir };
    for (const expected of [1, 2]) {
      const app = await startApp({ dataHome, env });
      try {
        const autos = await waitFor('the automatic session', async () => {
          const loaded = await app.invoke('load_sessions', {});
          const found = loaded.value.sessions.filter((s) => s.label === 'Auto session');
          return found.length === expected && found;
        });
        assert.equal(autos.at(-1).working_dir, workDir);
      } finally {
        await app.stop();
      }
    }
  });

  test('the shell log keeps its line format and is begun anew past 40000 bytes', async () => {
    const logDir = join(dataHome, 'dev.pavora.app', 'logs');
    const logFile = join(logDir, 'pvr-shell.log.log');
    mkdirSync(logDir, { recursive: true });
    const line =
      /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] /;

    for (const [size, kept] of [
      [40000, true],
      [40001, false],
    ]) {
      const old = 'old line\n'.repeat(size / 9).padEnd(size, 'x');
      writeFileSync(logFile, old);
      const app = await startApp({ dataHome });
      try {
        await app.invoke('load_sessions', {});
      } finally {
        await app.stop();
      }
      const text = readFileSync(logFile, 'utf8');
      assert.equal(
        text.startsWith(old),
        kept,
        `a ${size}-byte log is ${kept ? 'kept' : 'replaced'}`,
      );
      const fresh = (kept ? text.slice(old.length) : text).split('\n').filter(Boolean);
      assert.ok(fresh.some((l) => l.includes('[app_lib][INFO] First command from the page')));
      for (const l of fresh) assert.match(l, line);
    }
  });
});
