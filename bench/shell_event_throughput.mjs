// Event throughput of the window shell: a task prints 64 MiB; the figure is the time until the
// page has received every byte, in MiB/s, printed with the bare bridge's rate from the same run
// (bench_shell_window --bare-rate: the same batches evaluated in a bare WebKitGTK window).
// Uses the end-to-end suite's WebDriver helpers; runs itself under xvfb-run without a display.
import './lib/under_xvfb.mjs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';


const { repoRoot, removeDir, startApp, tempDir } = await import('../tests/e2e/lib/app.mjs');
const totalBytes = 64 * 1024 * 1024;
const buildDir = process.env.PAVORA_BUILD_DIR ?? join(repoRoot, 'build');

const dataHome = tempDir('pavora-bench-data-');
const workDir = tempDir('pavora-bench-work-');
let appRate;
const app = await startApp({ dataHome });
try {
  await app.driver.manage().setTimeouts({ script: 300000 });
  const ms = await app.driver.executeAsyncScript(
    `const [total, workDir, done] = arguments;
     let received = 0;
     let start = 0;
     window.__PAVORA__.listen("terminal-data", (p) => {
       if (!p.internalId.startsWith("task-")) return;
       received += p.data.length;
       if (received >= total) done(performance.now() - start);
     }).then(() => {
       start = performance.now();
       return window.__PAVORA__.invoke("start_terminal_task", { payload: {
         command: "head -c " + total + " /dev/zero | tr '\\\\0' x",
         working_dir: workDir, label: "flood", owner_session_id: null } });
     }).then((r) => { if (!r.ok) done("task failed: " + r.error); }, (e) => done(String(e)));`,
    totalBytes,
    workDir,
  );
  if (typeof ms !== 'number') throw new Error(ms);
  appRate = totalBytes / (1024 * 1024) / (ms / 1000);
} finally {
  await app.stop();
  removeDir(dataHome);
  removeDir(workDir);
}

const bare = execFileSync(join(buildDir, 'bench', 'bench_shell_window'), ['--bare-rate'], {
  encoding: 'utf8',
}).trim();
console.log(bare);
console.log(`pavora, 64 MiB task output into the page: ${appRate.toFixed(1)} MiB/s`);
