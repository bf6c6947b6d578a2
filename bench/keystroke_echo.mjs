// Keystroke echo latency, side by side: a key typed into the shown terminal (a keyboard event on
// the widget's own text area) until the widget's rendered rows show its echo, 200 keys (p50,
// p99), idle and with 10 other terminals printing flat out in the background, each key 30 ms
// after the last echo showed; and idle once more with keys at random points of the frame, as a
// user's keys fall, which no fixed pause can show (see echo_probe.js). Pavora's window
// (tasks started in the app, the shown one running `cat`) against node-pty -> ws -> xterm.js in
// Debian's headless Chromium, one hidden widget per background terminal and xterm.js's flow
// control (write callbacks, acknowledgements, watermarks). PAVORA_BENCH_KEYS changes the count.
// Under Xvfb there is no GPU: the window then draws without compositing, as it does wherever it
// finds no GPU render node (the peer's Chromium draws in software too); with
// PAVORA_BENCH_COMPOSITING=1 it composites with software GL instead.
// Needs `chromium` and bench/peer/node_modules (scripts/bench installs both).
import './lib/under_xvfb.mjs';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const { repoRoot, removeDir, startApp, tempDir } = await import('../tests/e2e/lib/app.mjs');
const { MiB, mixedOutput } = await import('./lib/mixed_output.mjs');
const { runPeerPage } = await import('./lib/peer_page.mjs');

const keys = Number(process.env.PAVORA_BENCH_KEYS ?? 200);
const BUSY = Number(process.env.PAVORA_BENCH_BUSY ?? 10);
// For work on one side: `pavora` or `peer` runs only that stack.
const only = process.env.PAVORA_BENCH_ONLY;
const ready = `PVR-ECHO-READY-${randomBytes(6).toString('hex')}`;
const workDir = tempDir('pavora-bench-echo-');
const busyFile = join(workDir, 'busy.bin');
writeFileSync(busyFile, mixedOutput(2 * MiB, 'PVR-BUSY-ROUND'));
const probe = readFileSync(join(repoRoot, 'bench', 'peer', 'echo_probe.js'), 'utf8');
// The shown terminal: the pseudo-terminal's own echo of what `cat` reads, nothing else.
const echoCommand = `echo ${ready}; exec cat >/dev/null`;
// A busy agent: output as fast as the terminal takes it. Its input is drained, so the answers a
// widget gives to the recorded start-up queries are never echoed back.
const busyCommand = `stty -echo; cat </dev/tty >/dev/null & while :; do cat '${busyFile}'; done`;

const windowEnv =
  process.env.PAVORA_BENCH_COMPOSITING === '1' ? { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } : {};

function percentile(samples, p) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function pavoraRun(background, jitter) {
  const dataHome = tempDir('pavora-bench-data-');
  const app = await startApp({ dataHome, env: windowEnv });
  try {
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    await app.driver.manage().setTimeouts({ script: 600000 });
    // Past the view's start-up (initial load, cold-start fallback) before the tasks start.
    await sleep(2500);
    const start = async (label, command) => {
      const r = await app.invoke('start_terminal_task', {
        payload: {
          command,
          working_dir: workDir,
          label,
          owner_session_id: null,
        },
      });
      if (!r.ok || r.value?.ok === false) {
        throw new Error(`task failed: ${JSON.stringify(r.error ?? r.value)}`);
      }
      return r.value?.internal_id;
    };
    // The first task started is the one shown; the busy ones start behind it.
    const echoId = await start('echo', echoCommand);
    const shown = () =>
      app.driver.executeScript(
        `const rows = document.querySelector('.terminal-container .xterm-rows');
         return rows !== null && rows.textContent.includes(arguments[0]);`,
        ready,
      );
    for (let tries = 0; !(await shown()); tries++) {
      if (tries > 300) throw new Error('pavora: the echo terminal was not shown');
      await sleep(100);
    }
    for (let i = 0; i < background; i++) await start(`busy ${i + 1}`, busyCommand);
    const result = await app.driver.executeAsyncScript(
      `${probe}
       const [ready, keys, echoId, jitter, done] = arguments;
       const box = document.querySelector('.terminal-container');
       let events = 0;
       let chars = 0;
       // When the echo terminal's output reaches the page, before the widget takes it.
       const arrivals = [];
       window.__PAVORA__.listen('terminal-data', (payload) => {
         events++;
         chars += payload.data.length;
         if (payload.internalId === echoId) arrivals.push(performance.now());
       });
       setTimeout(() => {
         const rows = box.querySelector('.xterm-rows');
         if (!rows.textContent.includes(ready)) {
           done({ error: 'the echo terminal is not shown' });
           return;
         }
         const began = performance.now();
         events = 0;
         chars = 0;
         // How late a 10 ms timer runs: the page's own main-thread stalls.
         const lags = [];
         let due = performance.now() + 10;
         const lagTimer = setInterval(() => {
           const now = performance.now();
           lags.push(Math.max(0, now - due));
           due = now + 10;
         }, 10);
         echoProbe(box, keys, 30, jitter).then(
           (r) => {
             clearInterval(lagTimer);
             lags.sort((a, b) => a - b);
             const lag99 = lags[Math.floor(lags.length * 0.99)] ?? 0;
             done({
               ...r,
               arrivals,
               events,
               chars,
               lag99,
               seconds: (performance.now() - began) / 1000,
             });
           },
           (e) => done({ error: String(e) }));
       }, 2000);`,
      ready,
      keys,
      echoId,
      jitter,
    );
    if (result.error) throw new Error(`pavora: ${result.error}`);
    if (background > 0) {
      console.log(
        `pavora, output reaching the page during the keys: ${(result.chars / result.seconds / MiB).toFixed(1)} Mi chars/s in ${(result.events / result.seconds).toFixed(0)} events/s; page timer lateness p99 ${result.lag99.toFixed(1)} ms`,
      );
    }
    // Each key until its echo's output reached the page: the backend's part of the round trip.
    const toPage = [];
    let next = 0;
    for (const start of result.starts) {
      while (next < result.arrivals.length && result.arrivals[next] < start) next++;
      if (next < result.arrivals.length) toPage.push(result.arrivals[next] - start);
    }
    return { samples: result.samples, frames: result.frames, toPage };
  } finally {
    await app.stop();
    removeDir(dataHome);
  }
}

async function peerRun(background, jitter) {
  const report = await runPeerPage({
    peer: {
      command: echoCommand,
      commands: { echo: echoCommand, busy: busyCommand },
      cwd: workDir,
    },
    page: `echo.html?w=980&h=600&bg=${background}&keys=${keys}&ready=${ready}&jitter=${jitter}`,
    width: 1020,
    height: 660,
    timeoutMs: 600000,
  });
  return { samples: report.samples, frames: report.frames };
}

const ms = (value) => value.toFixed(1);
try {
  const figures = {};
  // Keys at random points of a frame, as a user's keys fall (a frame's worth of jitter); then
  // 30 ms after the last echo showed, so each falls at the same point of a frame: the headline,
  // printed last.
  const FRAME_JITTER_MS = 17;
  const cases = [
    ['idle, keys at random points of the frame', 0, FRAME_JITTER_MS],
    ['idle', 0, 0],
    [`${BUSY} busy background sessions`, BUSY, 0],
  ];
  // For comparing builds: PAVORA_BENCH_BUSY_ONLY=1 runs only the busy case.
  for (const [name, background, jitter] of process.env.PAVORA_BENCH_BUSY_ONLY === '1'
    ? cases.filter(([, background]) => background > 0)
    : cases) {
    // A stack left out reads as 1 ms everywhere, so the ratios stay defined.
    const skipped = { samples: [1], frames: [1], toPage: [1] };
    const pavoraResult = only === 'peer' ? skipped : await pavoraRun(background, jitter);
    const peerResult = only === 'pavora' ? skipped : await peerRun(background, jitter);
    const pavora = pavoraResult.samples;
    const peer = peerResult.samples;
    const row = {
      pavora50: percentile(pavora, 50),
      pavora99: percentile(pavora, 99),
      peer50: percentile(peer, 50),
      peer99: percentile(peer, 99),
    };
    figures[name] = row;
    console.log(
      `keystroke echo p50 ms, ${name}: pavora ${ms(row.pavora50)} peer ${ms(row.peer50)} (ratio ${(row.pavora50 / row.peer50).toFixed(2)}), ${keys} keys`,
    );
    console.log(
      `keystroke echo max ms, ${name}: pavora ${ms(Math.max(...pavora))} peer ${ms(Math.max(...peer))}`,
    );
    // Where an echo's time goes: the widget draws in animation frames, so an echo that reached
    // the page shows at the next frame; late frames are what lift p99 above one interval.
    const frames = (run) =>
      `p50 ${ms(percentile(run.frames, 50))} p99 ${ms(percentile(run.frames, 99))}`;
    console.log(
      `keystroke echo frame interval ms, ${name}: pavora ${frames(pavoraResult)}, peer ${frames(peerResult)}`,
    );
    console.log(
      `keystroke echo key to output in the page ms, ${name}: pavora p50 ${ms(percentile(pavoraResult.toPage, 50))} p99 ${ms(percentile(pavoraResult.toPage, 99))}`,
    );
  }
  for (const [name, row] of Object.entries(figures)) {
    console.log(
      `keystroke echo p99 ratio pavora/peer, ${name}: ${(row.pavora99 / row.peer99).toFixed(2)}`,
    );
  }
  for (const [name, row] of Object.entries(figures)) {
    console.log(
      `keystroke echo p99 ms, ${name}: pavora ${ms(row.pavora99)} peer ${ms(row.peer99)}`,
    );
  }
} finally {
  removeDir(workDir);
}
