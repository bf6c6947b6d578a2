// Imported first by the benches that drive the window: without a display, the bench runs itself
// again under xvfb-run and exits with its status.
import { spawnSync } from 'node:child_process';

if (!process.env.DISPLAY && !process.env.PAVORA_BENCH_UNDER_XVFB) {
  const run = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x1024x24', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, PAVORA_BENCH_UNDER_XVFB: '1' } },
  );
  process.exit(run.status ?? 1);
}
