// Starts the real build/pavora through WebKitWebDriver, each run with its own data folder and
// the stand-in agent first on PATH, and gives the tests a few calls into the page's shell object.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import webdriver from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

import { awaitProcessesGone, endProcessTree, processTree } from './processes.mjs';

const { WebDriver, Capabilities } = webdriver;
const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const pavoraBinary = process.env.PAVORA_BINARY ?? join(repoRoot, 'build', 'pavora');
const agentDir = process.env.PAVORA_AGENT_DIR ?? join(repoRoot, 'tests', 'fixtures', 'bin');

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// The web view's cache, kept inside the run's data home so one removal takes both.
export function cacheHome(dataHome) {
  return join(dataHome, '.cache');
}

// Not retried: whoever used the folder has ended (stop(), endProcessTree) before it is removed,
// so a folder that cannot be removed is a fault to see, not a race to wait out.
export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(url, driverProcess) {
  for (let i = 0; i < 100; i++) {
    if (driverProcess.exitCode !== null) throw new Error('WebKitWebDriver exited');
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error('WebKitWebDriver did not start');
}

// Starts the app. `dataHome` becomes XDG_DATA_HOME (XDG_CACHE_HOME inside it); `env` adds
// variables. The app's own output is kept in `app.output` for failure messages.
export async function startApp({ dataHome, env = {}, args = ['--automation'] }) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const output = [];
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: cacheHome(dataHome),
      PATH: `${agentDir}:${process.env.PATH}`,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProcess.stdout.on('data', (d) => output.push(String(d)));
  driverProcess.stderr.on('data', (d) => output.push(String(d)));

  let driver;
  try {
    await waitForDriver(url, driverProcess);
    const caps = new Capabilities({
      'webkitgtk:browserOptions': { binary: pavoraBinary, args },
    });
    // A start that never answers must fail the test, not hang the whole suite.
    let timer;
    driver = await Promise.race([
      WebDriver.createSession(new http.Executor(new http.HttpClient(url)), caps),
      new Promise((_, fail) => {
        timer = setTimeout(
          () => fail(new Error(`the app did not start within 60 s\n${output.join('')}`)),
          60000,
        );
      }),
    ]).finally(() => clearTimeout(timer));
    await driver.manage().setTimeouts({ script: 20000 });
    // The document is ours once the shell object exists and the entry page has its title.
    await driver.wait(
      async () => (await driver.executeScript('return document.readyState')) === 'complete',
      20000,
    );
  } catch (error) {
    // A failed start leaves nothing running in the test's folders.
    await endProcessTree(driverProcess);
    throw error;
  }

  const app = {
    driver,
    output,
    // Ends the app and returns once the driver, the app, its web view's helper processes and the
    // agents it started have all ended, so their folders can be removed.
    async stop() {
      // An ended driver's pid may already be someone else's: nothing is left to wait for then.
      const ended = driverProcess.exitCode !== null || driverProcess.signalCode !== null;
      const tree = ended ? [] : processTree(driverProcess.pid);
      // Bounded: after quit_app the driver can wait on a browser that is gone, for good.
      let quitTimer;
      try {
        await Promise.race([
          driver.quit(),
          new Promise((done) => {
            quitTimer = setTimeout(done, 10000);
          }),
        ]);
      } catch {
        // the app may already have ended (quit_app)
      } finally {
        clearTimeout(quitTimer);
      }
      const exited = new Promise((done) => {
        if (driverProcess.exitCode !== null || driverProcess.signalCode !== null) done();
        else driverProcess.once('exit', done);
      });
      if (!ended) driverProcess.kill();
      await exited;
      await awaitProcessesGone(tree);
    },
    // Runs a command from the page; resolves with {ok, value} or {ok: false, error}.
    invoke(cmd, args) {
      return driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.__PAVORA__.invoke(cmd, args).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error }));`,
        cmd,
        args,
      );
    },
    // Starts recording the named events on the page; recorded() returns them in arrival order.
    async record(events) {
      await driver.executeAsyncScript(
        `const [events, done] = arguments;
         window.__recorded = [];
         Promise.all(events.map((name) =>
           window.__PAVORA__.listen(name, (payload) => window.__recorded.push([name, payload]))))
           .then(() => done());`,
        events,
      );
    },
    recorded() {
      return driver.executeScript('return window.__recorded');
    },
  };
  return app;
}

export function sessionPayload(label, workingDir) {
  return {
    label,
    working_dir: workingDir,
    mode: 'normal',
    auto_bootstrap: false,
    search_enabled: false,
    auto_run_tabs: false,
    stream_run_output: false,
    stream_interval_ms: 4000,
    stream_errors_only: false,
  };
}

export async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
