// The terminal view in the real web view, each figure against a bare `Terminal.write` of the same
// bytes in the same page (the app's own xterm.js build, the view's options):
// - live output: 32 MiB of mixed output (text, colours, cursor moves, recorded Codex frames;
//   PAVORA_BENCH_MIB to change) dispatched as "terminal-data" events of 8 KiB through the
//   page's event entry, 32 events per task as the shell sends them, until the end line shows;
// - log hydration: a session whose log holds 16 MiB (half of the live size) is selected after a
//   restart, until the log's end line shows.
// "Shown" means the end line is in the widget's rendered rows, checked once per frame on both
// sides. Runs itself under xvfb-run without a display.
import './lib/under_xvfb.mjs';
import { randomBytes } from 'node:crypto';
import { appendFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';


const { repoRoot, removeDir, sessionPayload, startApp, tempDir, waitFor } =
  await import('../tests/e2e/lib/app.mjs');
const { MiB, chunks, mixedOutput } = await import('./lib/mixed_output.mjs');

const liveMiB = Number(process.env.PAVORA_BENCH_MIB ?? 32);
const logMiB = liveMiB / 2;
const timeoutMs = 600000;
const xtermSource = readFileSync(
  join(repoRoot, 'ui/node_modules/@xterm/xterm/lib/xterm.js'),
  'utf8',
);

// Hands a long text to the page as window.__benchText, in pieces WebDriver copes with.
async function sendText(app, text) {
  await app.driver.executeScript('window.__benchText = "";');
  for (const piece of chunks(text, 4 * MiB)) {
    await app.driver.executeScript('window.__benchText += arguments[0];', piece);
  }
}

// A bare widget with the view's options over the view's own place, visible, so it renders the
// way the view's widget does; `window.__bareRun(text, endLine, paced)` resolves with the time.
const bareSetup = `
  ${xtermSource}
  ;(() => {
    const view = document.querySelector('.terminal-container');
    const rect = view.getBoundingClientRect();
    window.__bareRun = (text, endLine, paced) => new Promise((done) => {
      const box = document.createElement('div');
      Object.assign(box.style, { position: 'fixed', left: rect.left + 'px', top: rect.top + 'px',
        width: rect.width + 'px', height: rect.height + 'px', zIndex: 100000 });
      document.body.appendChild(box);
      const term = new Terminal({ convertEol: true, cursorBlink: true,
        fontFamily: 'Menlo, Monaco, "Courier New", monospace',
        theme: { background: '#0b1220', foreground: '#e3e8f2' } });
      term.open(box);
      const rows = box.querySelector('.xterm-rows');
      const start = performance.now();
      const finish = () => {
        const ms = performance.now() - start;
        term.dispose();
        box.remove();
        done(ms);
      };
      const watch = () => rows.textContent.includes(endLine) ? finish() : requestAnimationFrame(watch);
      requestAnimationFrame(watch);
      if (!paced) { term.write(text); return; }
      const pieces = window.__benchChunks(text);
      let at = 0;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        for (const end = Math.min(pieces.length, at + 32); at < end; at++) term.write(pieces[at]);
        if (at < pieces.length) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
    });
    window.__benchChunks = (text) => {
      const out = [];
      for (let at = 0; at < text.length; ) {
        let end = Math.min(text.length, at + 8192);
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
        out.push(text.slice(at, end));
        at = end;
      }
      return out;
    };
  })();
`;

// Live output through the view: the same events the shell's dispatch script delivers.
const viewLiveRun = `
  const [endLine, done] = arguments;
  const rows = document.querySelector('.terminal-container .xterm-rows');
  if (!rows) { done({ error: 'no terminal widget in the page' }); return; }
  const pieces = window.__benchChunks(window.__benchText);
  const start = performance.now();
  const watch = () => rows.textContent.includes(endLine)
    ? done({ ms: performance.now() - start }) : requestAnimationFrame(watch);
  requestAnimationFrame(watch);
  // As the shell does: two batches in flight at most, and a batch whose dispatch returns a
  // promise (the view is behind) counts as in flight until it settles.
  let at = 0;
  let inFlight = 0;
  const channel = new MessageChannel();
  const settled = () => { inFlight--; channel.port2.postMessage(0); };
  channel.port1.onmessage = () => {
    while (inFlight < 2 && at < pieces.length) {
      const batch = [];
      for (const end = Math.min(pieces.length, at + 32); at < end; at++) {
        batch.push(["terminal-data", { data: pieces[at], internalId: "bench-live" }]);
      }
      inFlight++;
      const wait = window.__PAVORA__.__dispatch(batch);
      if (wait) wait.then(settled); else setTimeout(settled, 0);
    }
  };
  channel.port2.postMessage(0);
`;

function ratio(view, bare) {
  return (bare / view).toFixed(2);
}

async function liveOutput() {
  const dataHome = tempDir('pavora-bench-view-');
  const endLine = `PVR-BENCH-END-${randomBytes(6).toString('hex')}`;
  const text = mixedOutput(liveMiB * MiB, endLine).toString('utf8');
  const app = await startApp({ dataHome });
  try {
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    await app.driver.manage().setTimeouts({ script: timeoutMs });
    await sleep(2500); // past the view's start-up timers
    await app.driver.executeScript(bareSetup);
    await sendText(app, text);
    const bare = await app.driver.executeAsyncScript(
      'const [endLine, done] = arguments; window.__bareRun(window.__benchText, endLine, true).then(done);',
      endLine,
    );
    const view = await app.driver.executeAsyncScript(viewLiveRun, endLine);
    if (view.error) throw new Error(view.error);
    console.log(
      `bare Terminal.write, ${liveMiB} MiB mixed output in 8 KiB chunks: ${(bare / 1000).toFixed(2)} s`,
    );
    console.log(`terminal view, the same events: ${(view.ms / 1000).toFixed(2)} s`);
    console.log(`live output, view speed as a share of bare: ${ratio(view.ms, bare)}`);
  } finally {
    await app.stop();
    removeDir(dataHome);
  }
}

async function logHydration() {
  const dataHome = tempDir('pavora-bench-view-');
  const workA = tempDir('pavora-bench-a-');
  const workB = tempDir('pavora-bench-b-');
  const endLine = `PVR-BENCH-END-${randomBytes(6).toString('hex')}`;
  const logBytes = mixedOutput(logMiB * MiB, endLine);
  let app = await startApp({ dataHome });
  let id;
  try {
    const start = (label, dir) =>
      app.invoke('start_new_session', { payload: sessionPayload(label, dir) });
    const older = await start('Older', workA);
    if (!older.ok) throw new Error(older.error);
    id = older.value.internal_id;
    await sleep(1000);
    const newer = await start('Newer', workB);
    if (!newer.ok) throw new Error(newer.error);
    await sleep(1000);
  } finally {
    await app.stop();
  }
  const log = join(dataHome, 'dev.pavora.app', 'logs', `terminal-${id}.log`);
  appendFileSync(log, logBytes);
  const text = readFileSync(log, 'utf8');
  app = await startApp({ dataHome });
  try {
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    await app.driver.manage().setTimeouts({ script: timeoutMs });
    await waitFor(
      'the sessions',
      async () =>
        (await app.driver.executeScript(
          "return document.querySelectorAll('.sidebar__item').length",
        )) === 2,
    );
    await sleep(2500);
    const view = await app.driver.executeAsyncScript(
      `const [endLine, done] = arguments;
       const rows = document.querySelector('.terminal-container .xterm-rows');
       const item = Array.from(document.querySelectorAll('.sidebar__item'))
         .find((el) => el.textContent.includes('Older'));
       if (!rows || !item) { done({ error: 'no widget or no session item' }); return; }
       const start = performance.now();
       const watch = () => rows.textContent.includes(endLine)
         ? done({ ms: performance.now() - start }) : requestAnimationFrame(watch);
       requestAnimationFrame(watch);
       item.click();`,
      endLine,
    );
    if (view.error) throw new Error(view.error);
    await app.driver.executeScript(bareSetup);
    await sendText(app, text);
    const bare = await app.driver.executeAsyncScript(
      'const [endLine, done] = arguments; window.__bareRun(window.__benchText, endLine, false).then(done);',
      endLine,
    );
    console.log(
      `bare Terminal.write of the whole ${logMiB} MiB log: ${(bare / 1000).toFixed(2)} s`,
    );
    console.log(
      `terminal view, selecting the session after a restart: ${(view.ms / 1000).toFixed(2)} s`,
    );
    console.log(`log hydration, view speed as a share of bare: ${ratio(view.ms, bare)}`);
  } finally {
    await app.stop();
    removeDir(dataHome);
    removeDir(workA);
    removeDir(workB);
  }
}

await liveOutput();
await logHydration();
