// Token usage end to end: the stand-in agent keeps a transcript in its session store, the
// backend follows it, and the window's header shows the session's model, tokens and context.
import assert from "node:assert/strict";
import { writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  removeDir,
  repoRoot,
  sessionPayload,
  startApp,
  tempDir,
  waitFor,
} from "./lib/app.mjs";

const recorded = join(
  repoRoot,
  "tests",
  "fixtures",
  "codex-cli-0.177",
  "rollout-two-turns-usage.jsonl",
);

function headerUsage(driver) {
  return driver.executeScript(
    `const summary = document.querySelector('.workspace__header .usage-summary');
     return summary ? summary.textContent : null;`,
  );
}

describe("token usage in the window", () => {
  let dataHome;
  let workDir;
  let codexHome;
  let app;

  before(async () => {
    dataHome = tempDir("pavora-e2e-usage-");
    workDir = tempDir("pavora-e2e-usage-work-");
    codexHome = tempDir("pavora-e2e-usage-codex-");
    app = await startApp({
      dataHome,
      env: {
        CODEX_HOME: codexHome,
        PVR_FAKE_CODEX_ROLLOUT: "1",
        PVR_FAKE_CODEX_ID: "01a27c3b-be7d-72c0-8ba3-83fe0c22456e",
      },
    });
  });
  after(async () => {
    await app?.stop();
    removeDir(dataHome);
    removeDir(workDir);
    removeDir(codexHome);
  });

  test("the header shows the model, the tokens and the context left", async () => {
    const r = await app.invoke("start_new_session", {
      payload: sessionPayload("Counted", workDir),
    });
    assert.equal(r.ok, true, r.error);
    const id = r.value.internal_id;
    await waitFor("the transcript followed", async () => {
      const sessions = await app.invoke("load_sessions", {});
      return sessions.value.sessions.find((s) => s.internal_id === id)
        ?.codex_id;
    });

    // The recorded conversation without its first line (the agent wrote its own).
    const turns = join(workDir, "turns.jsonl");
    writeFileSync(
      turns,
      readFileSync(recorded, "utf8").split("\n").slice(1).join("\n"),
    );
    await app.invoke("send_terminal_input", {
      internalId: id,
      data: `/append ${turns}\r`,
    });
    const text = await waitFor("the usage in the header", async () => {
      const t = await headerUsage(app.driver);
      return t?.includes("37.8k tokens") ? t : null;
    });
    assert.match(text, /mock-model/);
    assert.match(text, /90% context left/);
  });
});
