// Runs one page of the comparison stack (bench/peer) in Debian's headless Chromium, without a
// driver, and resolves with the page's report; the browser, every helper process of it and its
// profile are gone before it returns. Needs `chromium` and bench/peer/node_modules.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

const { repoRoot, removeDir, tempDir } = await import('../../tests/e2e/lib/app.mjs');
const { startPeer } = await import('../peer/server.mjs');
const { awaitProcessesGone, processTree } = await import('../../tests/e2e/lib/processes.mjs');

/**
 * `peer`: the options of startPeer besides uiModules; `page`: the page's path and query, after
 * the server's address; `width`, `height`: the window's size.
 */
export async function runPeerPage({ peer: options, page, width, height, timeoutMs }) {
  const peer = await startPeer({
    ...options,
    uiModules: join(repoRoot, 'ui', 'node_modules'),
  });
  const profile = tempDir('pavora-bench-chromium-');
  const browser = spawn(
    'chromium',
    [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      `--user-data-dir=${profile}`,
      `--window-size=${width},${height}`,
      `${peer.url}${page}`,
    ],
    // Its own process group, so its helper processes end with it.
    { stdio: 'ignore', detached: true },
  );
  let timer;
  try {
    const report = await Promise.race([
      peer.report,
      new Promise((_, fail) => {
        timer = setTimeout(() => fail(new Error('the peer page did not finish')), timeoutMs);
      }),
    ]);
    if (report.error) throw new Error(`peer: ${report.error}`);
    return report;
  } finally {
    clearTimeout(timer);
    // The profile is removed only once the browser and every helper of it have ended.
    const running = browser.exitCode === null && browser.signalCode === null;
    const tree = running ? processTree(browser.pid) : [];
    const exited = new Promise((done) => {
      if (browser.exitCode !== null || browser.signalCode !== null) done();
      else browser.once('exit', done);
    });
    try {
      process.kill(-browser.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    await exited;
    await awaitProcessesGone(tree);
    peer.close();
    removeDir(profile);
  }
}
