// End to end, side by side: a task printing 32 MiB of mixed output (PAVORA_BENCH_MIB to change)
// shown in Pavora's window until the widget shows the last line, against node-pty -> ws ->
// xterm.js (the app's own xterm.js build and options, DOM renderer) in Debian's headless
// Chromium, the same command and bytes. Chromium runs without a driver, so nothing copies the
// WebSocket's frames; both pages watch their rendered rows for the end line once per frame.
// Needs `chromium` and bench/peer/node_modules (scripts/bench installs both).
import './lib/under_xvfb.mjs';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const { removeDir, startApp, tempDir } = await import('../tests/e2e/lib/app.mjs');
const { MiB, mixedOutput } = await import('./lib/mixed_output.mjs');
const { runPeerPage } = await import('./lib/peer_page.mjs');

const mib = Number(process.env.PAVORA_BENCH_MIB ?? 32);
const endLine = `PVR-BENCH-END-${randomBytes(6).toString('hex')}`;
const workDir = tempDir('pavora-bench-e2e-');
const outputFile = join(workDir, 'output.bin');
writeFileSync(outputFile, mixedOutput(mib * MiB, endLine));
// The recorded frames hold the agent's start-up queries, which both widgets answer as typed
// input. `cat` never reads it, so the terminal would echo every answer under the end line and
// scroll it away: the command turns echo off and drains its input instead.
const command = `stty -echo; cat </dev/tty >/dev/null & cat '${outputFile}'; sleep 1; kill $! 2>/dev/null`;
const timeoutMs = Number(process.env.PAVORA_BENCH_TIMEOUT_MS ?? 600000);

async function pavoraRun() {
  const dataHome = tempDir('pavora-bench-data-');
  const app = await startApp({ dataHome });
  try {
    await app.driver.manage().window().setRect({ width: 1000, height: 700 });
    await app.driver.manage().setTimeouts({ script: timeoutMs });
    // Past the view's start-up (initial load, cold-start fallback) before the clock starts.
    await sleep(2500);
    const result = await app.driver.executeAsyncScript(
      `const [command, workDir, endLine, done] = arguments;
       const box = document.querySelector('.terminal-container');
       const rows = box && box.querySelector('.xterm-rows');
       if (!rows) { done({ error: 'no terminal widget in the page' }); return; }
       const start = performance.now();
       const watch = () => {
         if (rows.textContent.includes(endLine)) {
           done({ ms: performance.now() - start, w: box.clientWidth, h: box.clientHeight,
                  rows: rows.childElementCount });
         } else {
           requestAnimationFrame(watch);
         }
       };
       requestAnimationFrame(watch);
       window.__PAVORA__.invoke("start_terminal_task", { payload: {
         command, working_dir: workDir, label: "flood", owner_session_id: null } })
         .then((r) => { if (!r.ok) done({ error: "task failed: " + r.error }); },
               (e) => done({ error: String(e) }));`,
      command,
      workDir,
      endLine,
    );
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await app.stop();
    removeDir(dataHome);
  }
}

function peerRun(width, height) {
  return runPeerPage({
    peer: { command, cwd: workDir },
    page: `?w=${width}&h=${height}&end=${endLine}`,
    width: width + 40,
    height: height + 40,
    timeoutMs,
  });
}

try {
  const rate = (ms) => (mib / (ms / 1000)).toFixed(1);
  const pavora = await pavoraRun();
  console.log(
    `pavora, ${mib} MiB mixed task output shown in the window: ${(pavora.ms / 1000).toFixed(2)} s (${rate(pavora.ms)} MiB/s, ${pavora.rows} rows)`,
  );
  const peer = await peerRun(pavora.w, pavora.h);
  console.log(
    `peer (node-pty -> ws -> xterm.js, headless chromium), same bytes: ${(peer.ms / 1000).toFixed(2)} s (${rate(peer.ms)} MiB/s, ${peer.cols}x${peer.rows})`,
  );
  console.log(`end-to-end time ratio pavora/peer: ${(pavora.ms / peer.ms).toFixed(2)}`);
} finally {
  removeDir(workDir);
}
