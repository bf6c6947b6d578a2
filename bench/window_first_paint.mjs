// The window's first paint: from the page's navigation start until the web view first painted
// the page's content (its "first-contentful-paint"), and until the terminal widget was built in
// it, over 5 starts on an empty data folder. What the shell does before the page loads is the
// cold-start bench's; this is what the page itself takes before the user sees it. Set
// PAVORA_BINARY to measure another build. Runs itself under xvfb-run without a display.
import "./lib/under_xvfb.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const { removeDir, startApp, tempDir } =
  await import("../tests/e2e/lib/app.mjs");
const rounds = 5;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const paints = [];
const widgets = [];
for (let round = 0; round < rounds; round++) {
  const dataHome = tempDir("pavora-bench-paint-");
  const app = await startApp({ dataHome });
  try {
    let figures = null;
    for (let tries = 0; tries < 100 && figures === null; tries++) {
      figures = await app.driver.executeScript(`
        const paint = performance.getEntriesByType('paint')
          .find((entry) => entry.name === 'first-contentful-paint');
        const widget = performance.getEntriesByName('pavora:terminal-widget')[0];
        return paint && widget ? [paint.startTime, widget.startTime] : null;`);
      if (figures === null) await sleep(100);
    }
    if (figures === null)
      throw new Error("the page never painted, or never built its terminal");
    paints.push(figures[0]);
    widgets.push(figures[1]);
  } finally {
    await app.stop();
    removeDir(dataHome);
  }
}

const list = (values) => values.map((v) => v.toFixed(0)).join(" ");
console.log(
  `first paint ms after navigation start, per start: ${list(paints)}`,
);
console.log(
  `terminal widget built ms after navigation start, per start: ${list(widgets)}`,
);
console.log(
  `terminal widget built ms after navigation start (median of ${rounds}): ${median(widgets).toFixed(1)}`,
);
console.log(
  `first paint ms after navigation start (median of ${rounds}): ${median(paints).toFixed(1)}`,
);
