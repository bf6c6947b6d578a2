// Command latency in the window: round trips of `load_sessions` made by the page itself, one at
// a time, first with nothing running, then with 20 task terminals printing as fast as they can
// (their output reaches the page, which keeps it as it keeps any terminal's). Prints p50 and p99
// of both, the p99 under output last. Uses the end-to-end suite's WebDriver helpers; runs itself
// under xvfb-run without a display.
import "./lib/under_xvfb.mjs";

const { removeDir, startApp, tempDir } =
  await import("../tests/e2e/lib/app.mjs");
const sessions = 20;
const roundTrips = 200;

const dataHome = tempDir("pavora-bench-data-");
const workDir = tempDir("pavora-bench-work-");
let figures;
const app = await startApp({ dataHome });
try {
  await app.driver.manage().setTimeouts({ script: 900000 });
  figures = await app.driver.executeAsyncScript(
    `const [sessions, roundTrips, workDir, done] = arguments;
     const api = window.__PAVORA__;
     const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
     const quantiles = (ms) => {
       ms.sort((a, b) => a - b);
       const at = (q) => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))];
       return { p50: at(0.5), p99: at(0.99) };
     };
     async function roundTripTimes() {
       const ms = [];
       for (let i = 0; i < roundTrips; i++) {
         const start = performance.now();
         await api.invoke("load_sessions", {});
         ms.push(performance.now() - start);
         // A user's actions come apart, not back to back.
         await sleep(5);
       }
       return quantiles(ms);
     }
     (async () => {
       for (let i = 0; i < 20; i++) await api.invoke("load_sessions", {});
       const idle = await roundTripTimes();
       let received = 0;
       await api.listen("terminal-data", (p) => { received += p.data.length; });
       for (let i = 0; i < sessions; i++) {
         const r = await api.invoke("start_terminal_task", { payload: {
           command: "base64 -w 120 /dev/urandom", working_dir: workDir, label: "printer",
           owner_session_id: null } });
         if (!r.ok) throw new Error("task failed: " + r.error);
       }
       await sleep(1000);
       const before = received;
       const start = performance.now();
       const busy = await roundTripTimes();
       const rate = (received - before) / (1024 * 1024) / ((performance.now() - start) / 1000);
       await api.invoke("stop_all_sessions", {});
       return { idle, busy, rate };
     })().then(done, (e) => done(String(e)));`,
    sessions,
    roundTrips,
    workDir,
  );
  if (typeof figures !== "object") throw new Error(String(figures));
} finally {
  await app.stop();
  removeDir(dataHome);
  removeDir(workDir);
}

console.log(`command p50 ms idle, window: ${figures.idle.p50.toFixed(1)}`);
console.log(`command p99 ms idle, window: ${figures.idle.p99.toFixed(1)}`);
console.log(
  `output into the page while measuring, ${sessions} sessions printing: ${figures.rate.toFixed(1)} MiB/s`,
);
console.log(
  `command p50 ms with ${sessions} sessions printing, window: ${figures.busy.p50.toFixed(1)}`,
);
console.log(
  `command p99 ms with ${sessions} sessions printing, window: ${figures.busy.p99.toFixed(1)}`,
);
