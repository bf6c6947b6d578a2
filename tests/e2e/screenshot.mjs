// Takes docs/screenshot.png: the real app under Xvfb with two stored sessions and a live agent
// (the stand-in) in the terminal.
// Run: cd tests/e2e && xvfb-run -a -s "-screen 0 1280x1024x24" node screenshot.mjs
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import webdriver from "selenium-webdriver";

import {
  removeDir,
  repoRoot,
  sessionPayload,
  startApp,
  tempDir,
  waitFor,
} from "./lib/app.mjs";

const dataHome = tempDir("pavora-shot-");
const dataDir = join(dataHome, "dev.pavora.app");
mkdirSync(dataDir, { recursive: true });
const session = (id, label, dir, extra = {}) => ({
  internal_id: id,
  codex_id: null,
  label,
  created_at: "2026-12-15T09:00:00+00:00",
  last_used_at: "2026-12-15T09:00:00+00:00",
  working_dir: dir,
  mode: "normal",
  auto_bootstrap: true,
  search_enabled: false,
  ...extra,
});
writeFileSync(
  join(dataDir, "sessions.json"),
  JSON.stringify([
    session("local-1765789200000", "API refactor", "/home/dev/api", {
      codex_id: "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b",
      search_enabled: true,
    }),
    session("local-1765789260000", "Docs site", "/home/dev/docs", {
      mode: "dangerous",
    }),
  ]),
);

const workDir = tempDir("pavora-shot-project-");
const app = await startApp({ dataHome });
try {
  await app.driver.manage().window().setRect({ width: 1200, height: 760 });
  const started = await app.invoke("start_new_session", {
    payload: { ...sessionPayload("Live agent", workDir), auto_run_tabs: true },
  });
  if (!started.ok) throw new Error(started.error);
  const rowsText = () =>
    app.driver.executeScript(
      "return document.querySelector('.terminal-container .xterm-rows')?.textContent ?? ''",
    );
  await waitFor("the agent's banner", async () =>
    (await rowsText()).includes("cursor answer"),
  );
  await app.driver.executeScript(
    "window.dispatchEvent(new CustomEvent('pvr-focus-terminal'))",
  );
  await app.driver
    .actions()
    .sendKeys(`summarise the failing tests${webdriver.Key.ENTER}`)
    .perform();
  await waitFor("the agent's answer", async () =>
    (await rowsText()).includes("echo: summarise"),
  );
  await new Promise((r) => setTimeout(r, 1500));
  const png = await app.driver.takeScreenshot();
  writeFileSync(
    join(repoRoot, "docs", "screenshot.png"),
    Buffer.from(png, "base64"),
  );
  console.log("wrote docs/screenshot.png");
} finally {
  await app.stop();
  removeDir(dataHome);
  removeDir(workDir);
}
