// Live session status end to end: the stand-in agent prints state reports, the window shows
// badges and counts them in its title, and desktop notifications reach a recorder that owns
// org.freedesktop.Notifications on a private session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";

import {
  cacheHome,
  pavoraBinary,
  removeDir,
  repoRoot,
  sessionPayload,
  startApp,
  tempDir,
  waitFor,
} from "./lib/app.mjs";
import { endProcessTree } from "./lib/processes.mjs";

const recorderBinary =
  process.env.PAVORA_NOTIFICATION_RECORDER ??
  join(repoRoot, "build", "tests", "notification_recorder");

// A private session bus (dbus-run-session) whose only other client is the recorder.
async function startRecorder() {
  // Its own process group: the bus daemon and what it activates for the app (the accessibility
  // bus) inherit our pipes and outlive dbus-run-session; stop() ends the whole group.
  const child = spawn("dbus-run-session", ["--", recorderBinary], {
    stdio: ["pipe", "pipe", "pipe"],
    detached: true,
  });
  const calls = [];
  let address = null;
  const errors = [];
  child.stderr.on("data", (d) => errors.push(String(d)));
  createInterface({ input: child.stdout }).on("line", (line) => {
    // Services the bus starts for the app (the accessibility registry) share this output.
    if (!line.startsWith("{")) return;
    const message = JSON.parse(line);
    if (message.ready !== undefined) address = message.ready;
    else calls.push(message);
  });
  await waitFor("the notification recorder", () => address, 10000).catch(
    (error) => {
      child.kill();
      throw new Error(`${error.message}\n${errors.join("")}`);
    },
  );
  return {
    address,
    calls,
    invoke(id, action) {
      child.stdin.write(`invoke ${id} ${action}\n`);
    },
    stop() {
      child.stdin.end();
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

function itemBadge(driver, label) {
  return driver.executeScript(
    `const item = [...document.querySelectorAll('.sidebar__item')]
       .find((el) => el.querySelector('.sidebar__label')?.textContent === arguments[0]);
     if (!item) return null;
     const badge = item.querySelector('.status-badge');
     return { active: item.classList.contains('active'), badge: badge ? badge.textContent : '' };`,
    label,
  );
}

function tabBadge(driver, label) {
  return driver.executeScript(
    `const tab = [...document.querySelectorAll('.tab')]
       .find((el) => el.querySelector('.tab__label')?.textContent === arguments[0]);
     return tab ? (tab.querySelector('.status-badge')?.textContent ?? '') : null;`,
    label,
  );
}

describe("session status in the window", () => {
  let recorder;
  let dataHome;
  let workDir;
  let app;

  before(async () => {
    assert.ok(
      existsSync(recorderBinary),
      `build the recorder first: ${recorderBinary}`,
    );
    recorder = await startRecorder();
    dataHome = tempDir("pavora-e2e-status-");
    workDir = tempDir("pavora-e2e-status-work-");
    app = await startApp({
      dataHome,
      env: {
        DBUS_SESSION_BUS_ADDRESS: recorder.address,
        PVR_FAKE_CODEX_ID: "none",
      },
    });
  });
  after(async () => {
    await app?.stop();
    recorder?.stop();
    removeDir(dataHome);
    removeDir(workDir);
  });

  test("badges follow the reports, the title counts, news from a hidden session is sent", async () => {
    const create = async (label) => {
      const r = await app.invoke("start_new_session", {
        payload: sessionPayload(label, workDir),
      });
      assert.equal(r.ok, true, r.error);
      return r.value.internal_id;
    };
    const type = (id, line) =>
      app.invoke("send_terminal_input", { internalId: id, data: `${line}\r` });

    // The first session is selected on its own and stays in view; the second is not shown.
    const alpha = await create("Alpha");
    await waitFor(
      "Alpha selected",
      async () => (await itemBadge(app.driver, "Alpha"))?.active,
    );
    const beta = await create("Beta");
    await waitFor(
      "Beta listed",
      async () => (await itemBadge(app.driver, "Beta")) !== null,
    );

    await type(beta, "/report state=working:app=codex");
    await waitFor("the working badge", async () =>
      (await itemBadge(app.driver, "Beta"))?.badge.includes("working"),
    );

    await type(
      beta,
      "/report-st state=blocked:app=codex:kind=permission:id=startup/trust",
    );
    await waitFor("the needs-you badge", async () =>
      (await itemBadge(app.driver, "Beta"))?.badge.includes("needs you"),
    );
    await waitFor(
      "the title count",
      async () => (await app.driver.getTitle()) === "(1) Pavora",
    );

    const notify = await waitFor("a notification for Beta", () =>
      recorder.calls.find((c) => c.call === "Notify" && c.summary === "Beta"),
    );
    assert.match(notify.body, /Needs you/);
    assert.ok(
      notify.actions.includes("default"),
      "a click on it does something",
    );

    // A click on the notification shows that session. GLib ignores the service's signals until
    // it has learned who owns the notification service, which under load can come after this
    // test's click (a person clicks seconds later), so the click is repeated until it shows.
    let clicked = 0;
    await waitFor("Beta shown", async () => {
      if (clicked++ % 20 === 0) recorder.invoke(notify.id, "default");
      return (await itemBadge(app.driver, "Beta"))?.active;
    });
    assert.notEqual(
      await tabBadge(app.driver, "Beta"),
      null,
      "Beta has its tab",
    );

    // An agent that ends by itself says so with its code, in the sidebar and on its tab.
    await type(alpha, "/exit 3");
    await waitFor("the exited badge", async () =>
      (await itemBadge(app.driver, "Alpha"))?.badge.includes("exited 3"),
    );
    assert.match(await tabBadge(app.driver, "Alpha"), /exited 3/);
    const statuses = await app.invoke("get_session_statuses", {});
    const byId = Object.fromEntries(
      statuses.value.statuses.map((s) => [s.internalId, s]),
    );
    assert.deepEqual(byId[alpha].detail, { code: 3 });
    assert.equal(byId[beta].status, "waiting");
  });
});

describe("one window per user", () => {
  let recorder;
  let dataHome;
  const children = [];

  before(async () => {
    recorder = await startRecorder();
    dataHome = tempDir("pavora-e2e-single-");
  });
  after(async () => {
    await Promise.all(children.map((child) => endProcessTree(child)));
    recorder?.stop();
    removeDir(dataHome);
  });

  const launch = () => {
    const child = spawn(pavoraBinary, [], {
      env: {
        ...process.env,
        XDG_DATA_HOME: dataHome,
        XDG_CACHE_HOME: cacheHome(dataHome),
        DBUS_SESSION_BUS_ADDRESS: recorder.address,
      },
      stdio: "ignore",
    });
    children.push(child);
    return child;
  };
  const shellLog = () => {
    try {
      return readFileSync(
        join(dataHome, "dev.pavora.app", "logs", "pvr-shell.log.log"),
        "utf8",
      );
    } catch {
      return "";
    }
  };

  // Runs first: no window owns the bus name yet, so this launch is the window itself.
  test("a window whose data folder another process holds says so and changes nothing", async () => {
    const heldHome = tempDir("pavora-e2e-held-");
    try {
      // Without a login shell to read, the holder writes its log only while starting.
      const holder = spawn(pavoraBinary, ["--stdio"], {
        env: { ...process.env, XDG_DATA_HOME: heldHome, SHELL: "" },
        stdio: ["pipe", "ignore", "ignore"],
      });
      children.push(holder);
      const folder = join(heldHome, "dev.pavora.app");
      await waitFor("the holder's lock", () =>
        existsSync(join(folder, "pavora.lock")),
      );
      const logFile = join(folder, "logs", "pvr-shell.log.log");
      await waitFor("the holder's log", () => existsSync(logFile));
      const logBefore = readFileSync(logFile, "utf8");

      const window = spawn(pavoraBinary, [], {
        env: {
          ...process.env,
          XDG_DATA_HOME: heldHome,
          XDG_CACHE_HOME: cacheHome(heldHome),
          DBUS_SESSION_BUS_ADDRESS: recorder.address,
        },
        stdio: ["ignore", "ignore", "pipe"],
      });
      children.push(window);
      let stderr = "";
      window.stderr.on("data", (d) => (stderr += String(d)));
      const status = await new Promise((done, fail) => {
        const timer = setTimeout(
          () => fail(new Error("the refused window did not end")),
          20000,
        );
        window.once("exit", (code) => {
          clearTimeout(timer);
          done(code);
        });
      });
      assert.equal(status, 3, stderr);
      assert.match(
        stderr,
        /is already using .*dev\.pavora\.app; quit it first/,
      );
      assert.equal(readFileSync(logFile, "utf8"), logBefore);
      holder.stdin.end();
      await endProcessTree(holder, { signal: null });
    } finally {
      await Promise.all(children.map((child) => endProcessTree(child)));
      removeDir(heldHome);
    }
  });

  test("a second launch hands over to the first window and ends", async () => {
    const first = launch();
    await waitFor(
      "the first window",
      () => shellLog().includes("The window is up"),
      30000,
    );

    const second = launch();
    const status = await new Promise((done, fail) => {
      const timer = setTimeout(
        () => fail(new Error("the second launch did not end")),
        20000,
      );
      second.once("exit", (code) => {
        clearTimeout(timer);
        done(code);
      });
    });
    assert.equal(status, 0);
    await waitFor("the first window presented", () =>
      shellLog().includes("Another launch asked for the window"),
    );
    assert.equal(first.exitCode, null, "the first keeps running");
  });
});
