// Run tabs and the integrations dialog end to end: the real app, its real page, the stand-in
// agent, real task terminals.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import webdriver from "selenium-webdriver";

import {
  removeDir,
  sessionPayload,
  startApp,
  tempDir,
  waitFor,
} from "./lib/app.mjs";

const { By } = webdriver;

// The stand-in's record: "<event>\t<ms>\t<data>", bytes outside 0x21..0x7e written as \xNN.
function recorded(file, event) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .map((line) => line.split("\t"))
    .filter(([name]) => name === event)
    .map(([, , data]) =>
      data.replace(/\\x([0-9a-f]{2})/g, (_, hex) =>
        String.fromCharCode(parseInt(hex, 16)),
      ),
    );
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe("run tabs and integrations", () => {
  let dataHome;
  let workDir;
  let record;
  let app;
  let sessionId;

  before(async () => {
    dataHome = tempDir("pavora-e2e-data-");
    workDir = tempDir("pavora-e2e-work-");
    record = join(workDir, "agent.record");
    app = await startApp({ dataHome, env: { PVR_FAKE_CODEX_RECORD: record } });
    const started = await app.invoke("start_new_session", {
      payload: {
        ...sessionPayload("Runner", workDir),
        auto_run_tabs: true,
        stream_run_output: true,
        stream_interval_ms: 1000,
      },
    });
    assert.equal(started.ok, true, started.error);
    sessionId = started.value.internal_id;
    // The view selects the new session's tab by itself.
    await waitFor("the agent tab", async () => {
      const tabs = await app.driver.findElements(By.css(".tab.tab--active"));
      return tabs.length === 1;
    });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  async function requestRun(command) {
    await app.driver.executeScript(
      `window.dispatchEvent(new CustomEvent('pvr-run-command',
         { detail: { command: arguments[0], sessionId: arguments[1], source: 'codex' } }));`,
      command,
      sessionId,
    );
  }

  async function runTab(command) {
    return waitFor(`the run tab for ${command}`, async () => {
      for (const tab of await app.driver.findElements(By.css(".tab"))) {
        const label = await tab.findElement(By.css(".tab__label")).getText();
        if (label.includes(command)) return tab;
      }
      return null;
    });
  }

  test("a run request opens a selected run tab whose output reaches the agent", async () => {
    await app.record(["terminal-data"]);
    await requestRun("echo hello");

    const tab = await runTab("echo hello");
    assert.match(await tab.getAttribute("class"), /tab--active/);
    assert.equal(
      await app.driver.findElement(By.css(".run-title")).getText(),
      "Run: echo hello",
    );
    await waitFor("the task output", async () => {
      const events = await app.recorded();
      return events.some(
        ([, p]) => p.internalId.startsWith("task-") && p.data.includes("hello"),
      );
    });

    // Streaming is on: the owner's agent gets the output typed in as one block.
    const lines = await waitFor("the streamed block in the agent", () => {
      const got = recorded(record, "line");
      const at = got.indexOf("[PVR_RUN_OUTPUT] echo hello");
      return at >= 0 && got.slice(at);
    });
    assert.equal(lines[1], "hello");
  });

  test("closing a run tab stops its task and the whole process group", async () => {
    const pids = join(workDir, "pids");
    await requestRun(
      `sleep 300 & echo $! > ${pids}.bg; echo $$ > ${pids}.sh; wait`,
    );
    const tab = await runTab("sleep 300");
    const [shell, background] = await waitFor("both pids", () => {
      if (!existsSync(`${pids}.sh`) || !existsSync(`${pids}.bg`)) return null;
      const read = (file) => Number(readFileSync(file, "utf8").trim());
      const both = [read(`${pids}.sh`), read(`${pids}.bg`)];
      return both.every((pid) => pid > 0) && both;
    });
    assert.ok(alive(shell) && alive(background));

    await tab.findElement(By.css('[title="Close tab"]')).click();
    await waitFor(
      "the task and its child to end",
      () => !alive(shell) && !alive(background),
    );
    const labels = await Promise.all(
      (await app.driver.findElements(By.css(".tab__label"))).map((label) =>
        label.getText(),
      ),
    );
    assert.ok(
      !labels.some((label) => label.includes("sleep 300")),
      labels.join(", "),
    );
  });

  test("saving integrations writes both files in the folder; a restart starts the agent again", async () => {
    // Back on the agent's tab, whose folder the dialog edits.
    for (const tab of await app.driver.findElements(By.css(".tab"))) {
      if ((await tab.getText()).includes("Runner")) await tab.click();
    }
    await app.driver
      .findElement(By.xpath("//button[normalize-space()='Integrations…']"))
      .click();
    const dialog = await app.driver.findElement(
      By.css('[role="dialog"][aria-label="Integrations"]'),
    );
    const field = (caption) =>
      dialog.findElement(By.css(`input[aria-label="${caption}"]`));
    await field("Project name").sendKeys("Shop");
    await dialog
      .findElement(By.xpath(".//label[contains(., 'Enable GitHub')]/input"))
      .click();
    await field("Repo").sendKeys("me/shop");
    await field("Token env var").sendKeys("PVR_E2E_TOKEN");
    await field("Token value (optional, saved to env)").sendKeys("s3cret");
    const startsBefore = recorded(record, "pid").length;
    // In this small window the toasts sit over the dialog's footer buttons.
    const dismissToasts = () =>
      app.driver.executeScript(() => {
        for (const dismiss of document.querySelectorAll(
          '.toast [aria-label="Dismiss"]',
        ))
          dismiss.click();
      });
    await dismissToasts();
    await dialog
      .findElement(By.xpath(".//button[normalize-space()='Save']"))
      .click();

    await waitFor("the restart question", async () =>
      (await dialog.getText()).includes(
        "Restart Codex to apply env/config changes?",
      ),
    );
    const config = JSON.parse(
      readFileSync(join(workDir, ".codex-project.json"), "utf8"),
    );
    assert.equal(config.projectName, "Shop");
    assert.deepEqual(config.integrations.github, {
      enabled: true,
      repo: "me/shop",
      tokenEnvVar: "PVR_E2E_TOKEN",
    });
    assert.ok(!JSON.stringify(config).includes("s3cret"));
    const secrets = join(workDir, ".env.codex.local");
    assert.equal(readFileSync(secrets, "utf8"), "PVR_E2E_TOKEN=s3cret");
    assert.equal(statSync(secrets).mode & 0o777, 0o600);

    await dismissToasts();
    await dialog
      .findElement(By.xpath(".//button[normalize-space()='Restart now']"))
      .click();
    await waitFor(
      "the agent to start again",
      () => recorded(record, "pid").length > startsBefore,
    );
    // The dialog closes once the restart is answered, which may come after the agent started.
    // Counted in the page: WebKit's driver fails a search that meets an element being removed.
    await waitFor(
      "the dialog to close",
      async () =>
        (await app.driver.executeScript(
          `return document.querySelectorAll('[role="dialog"][aria-label="Integrations"]').length`,
        )) === 0,
    );
  });
});
