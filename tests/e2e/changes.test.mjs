// What the agent changed, in the real window: the stand-in agent writes a file in a turn, the
// Changes panel lists it and shows its diff, and "Ask Codex" delivers the quoted lines.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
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

function git(dir, ...args) {
  execFileSync(
    "git",
    ["-c", "user.name=Test", "-c", "user.email=test@example.com", ...args],
    { cwd: dir },
  );
}

describe("the Changes panel", () => {
  let dataHome;
  let workDir;
  let record;
  let app;
  let sessionId;

  before(async () => {
    dataHome = tempDir("pavora-e2e-data-");
    workDir = tempDir("pavora-e2e-work-");
    record = join(dataHome, "agent.record");
    git(workDir, "init", "-q", "-b", "main");
    writeFileSync(join(workDir, "README"), "hello\n");
    git(workDir, "add", ".");
    git(workDir, "commit", "-q", "-m", "initial");
    app = await startApp({
      dataHome,
      env: { PVR_FAKE_CODEX_RECORD: record, PVR_FAKE_CODEX_REPORTS: "1" },
    });
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
    const started = await app.invoke("start_new_session", {
      payload: sessionPayload("Changer", workDir),
    });
    assert.equal(started.ok, true, started.error);
    sessionId = started.value.internal_id;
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

  test("lists the agent's file, shows its diff and asks about its lines", async () => {
    await app.record(["session-changes"]);
    const sent = await app.invoke("send_agent_message", {
      internalId: sessionId,
      text: "/write hello.py print('hi')",
    });
    assert.equal(sent.ok, true, sent.error);
    await waitFor("the agent's write", () => recorded(record, "wrote").length === 1, 30000);
    await waitFor(
      "the turn's totals",
      async () =>
        (await app.recorded()).some(
          ([, p]) => p.internalId === sessionId && p.totals.files === 1,
        ),
      30000,
    );
    // Read as text in the page: a list refreshed meanwhile replaces its elements.
    const texts = (selector) =>
      app.driver.executeScript(
        "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)",
        selector,
      );
    const totals = await waitFor("the sidebar totals", async () => {
      const found = await texts(".change-count");
      return found.length === 1 && found;
    });
    assert.deepEqual(totals, ["1 file · +1 −0"]);

    await app.driver.findElement(By.xpath("//button[normalize-space()='Changes']")).click();
    const files = await waitFor(
      "the file in the list",
      async () => {
        const rows = await texts(".changes-file__path");
        return rows.length === 1 && rows;
      },
      20000,
    );
    assert.deepEqual(files, ["hello.py"]);
    const detail = () =>
      app.driver.executeScript(
        "return document.querySelector('.changes-detail')?.textContent ?? ''",
      );
    await waitFor("the diff", async () => (await detail()).includes("print('hi')")).catch(
      async (error) => {
        throw new Error(`${error.message}: ${await detail()}`);
      },
    );
    // Coloured by the file's language.
    assert.ok((await app.driver.findElements(By.css(".changes-diff .token"))).length > 0);

    // The panel asks for the diff again when the agent's turn ends; if the lines changed, the
    // rows are replaced and a selection made just before is dropped: select and ask again until
    // the box is open.
    const box = await waitFor(
      "the question box",
      async () => {
        try {
          const gutter = await app.driver.findElement(
            By.css(".changes-diff .diff-gutter-insert"),
          );
          await app.driver.executeScript("arguments[0].scrollIntoView()", gutter);
          await gutter.click();
          await app.driver.findElement(By.xpath("//button[normalize-space()='Ask Codex']")).click();
          const found = await app.driver.findElements(By.css(".ask-codex textarea"));
          return found.length === 1 && found[0];
        } catch {
          return false;
        }
      },
      20000,
    );
    await box.sendKeys("Explain this");
    await app.driver.findElement(By.xpath("//button[normalize-space()='Send']")).click();
    const submits = await waitFor(
      "the question in the agent",
      () => {
        const got = recorded(record, "submit");
        return got.length === 2 && got;
      },
      30000,
    );
    assert.equal(submits[1], "hello.py, line 1:\n> +print('hi')\n\nExplain this");
  });
});
