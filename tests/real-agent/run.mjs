// Offline end-to-end check with the real Codex CLI: the app's backend (`pavora --stdio`) drives
// the pinned `codex` from node_modules against our loopback model server (model-server.mjs), in
// a scratch HOME whose .codex/config.toml points the agent at that server. Nothing leaves
// 127.0.0.1: the proxy variables send anything else to a closed local port.
//
//   node run.mjs <pavora binary> <scratch folder>
//
// Shows: a fresh session learns its id from the session store after its first prompt (the
// run-tab instruction, which the server must receive as a submitted prompt) while the agent
// keeps running; the answer "[PVR_RUN] echo hello" gives exactly one "agent-run-request"; a
// "[PVR_RUN_OUTPUT]" message sent with send_agent_message is submitted; its token usage and the
// plan limits from the server's headers arrive as "session-usage" and "rate-limits"; "/new"
// typed into the agent begins a second conversation, which the session moves to (new id, its
// run request announced); after the app restarts, the session resumes that newest conversation
// and get_usage shows the last usage before the agent runs again; in a folder the agent does
// not trust yet, the trust prompt is still waiting for the user after 15 s and nothing was typed
// into it. Every wait is bounded; the agent's background server is ended by pid at the end.
import { spawn, execFileSync } from "node:child_process";
import { createInterface } from "node:readline";
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [pavoraArg, scratchArg] = process.argv.slice(2);
if (!pavoraArg || !scratchArg) {
  console.error("usage: run.mjs <pavora binary> <scratch folder>");
  process.exit(2);
}
const pavora = resolve(pavoraArg);
const scratch = resolve(scratchArg);
const codexBin = join(here, "node_modules", ".bin");
const t0 = Date.now();
const secs = () => ((Date.now() - t0) / 1000).toFixed(1);
const log = (msg) => console.log(`[${secs()} s] ${msg}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const failures = [];
function check(ok, what) {
  log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

async function until(pred, timeoutMs, stepMs = 200) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() >= end) return null;
    await sleep(stepMs);
  }
}

// --- scratch home, folders, model server -------------------------------------------------------
rmSync(scratch, { recursive: true, force: true });
const home = join(scratch, "home");
const data = join(scratch, "data");
const trusted = join(scratch, "work", "trusted");
const untrusted = join(scratch, "work", "untrusted");
for (const d of [join(home, ".codex"), data, trusted, untrusted])
  mkdirSync(d, { recursive: true });
for (const d of [trusted, untrusted]) execFileSync("git", ["init", "-q", d]);

const requestLog = join(scratch, "requests.log");
writeFileSync(requestLog, "");
const server = spawn(
  process.execPath,
  [join(here, "model-server.mjs"), requestLog],
  {
    stdio: ["ignore", "pipe", "inherit"],
  },
);
const port = await new Promise((res, rej) => {
  const timer = setTimeout(
    () => rej(new Error("model server did not start")),
    10000,
  );
  createInterface({ input: server.stdout }).once("line", (line) => {
    clearTimeout(timer);
    res(Number(line.split(" ")[1]));
  });
});
log(`model server on 127.0.0.1:${port}`);

const configPath = join(home, ".codex", "config.toml");
writeFileSync(
  configPath,
  `model = "mock-model"
model_provider = "mock"

[model_providers.mock]
name = "Mock"
base_url = "http://127.0.0.1:${port}/v1"
env_key = "PAVORA_MOCK_API_KEY"
wire_api = "responses"

[projects."${trusted}"]
trust_level = "trusted"
`,
);

const closed = "http://127.0.0.1:9";
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: data,
  PATH: `${codexBin}:${process.env.PATH}`,
  PAVORA_MOCK_API_KEY: "offline",
  HTTP_PROXY: closed,
  HTTPS_PROXY: closed,
  ALL_PROXY: closed,
  http_proxy: closed,
  https_proxy: closed,
  all_proxy: closed,
  NO_PROXY: "127.0.0.1,localhost",
  no_proxy: "127.0.0.1,localhost",
};
delete env.CODEX_HOME;
delete env.OPENAI_API_KEY;

function requests() {
  return readFileSync(requestLog, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}
// The prompts the model was asked to answer: the last user text of each turn request (title
// requests quote the prompt inside a longer text and are left out).
function prompts() {
  return requests()
    .map((r) => r.input.at(-1) ?? "")
    .filter((t) => !t.includes("User prompt:"));
}

// --- the app over stdio ----------------------------------------------------------------------
class App {
  constructor() {
    this.proc = spawn(pavora, ["--stdio"], {
      env,
      stdio: ["pipe", "pipe", "ignore"],
    });
    this.next = 1;
    this.pending = new Map();
    this.events = [];
    this.exited = new Promise((r) => this.proc.once("exit", r));
    createInterface({ input: this.proc.stdout }).on("line", (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (msg.event) this.events.push(msg);
      else if (this.pending.has(msg.id)) {
        this.pending.get(msg.id)(msg);
        this.pending.delete(msg.id);
      }
    });
  }
  call(cmd, args = {}) {
    const id = this.next++;
    return new Promise((res, rej) => {
      const timer = setTimeout(
        () => rej(new Error(`${cmd}: no answer in 30 s`)),
        30000,
      );
      this.pending.set(id, (msg) => {
        clearTimeout(timer);
        msg.error ? rej(new Error(`${cmd}: ${msg.error}`)) : res(msg.result);
      });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  }
  named(name) {
    return this.events.filter((e) => e.event === name);
  }
  output(id) {
    return this.named("terminal-data")
      .filter((e) => e.payload.internalId === id)
      .map((e) => e.payload.data)
      .join("");
  }
  session(id) {
    const updates = this.named("sessions-updated");
    const last = updates.at(-1)?.payload.sessions ?? [];
    return last.find((s) => s.internal_id === id);
  }
  async quit() {
    await this.call("stop_all_sessions");
    this.proc.stdin.end();
    await Promise.race([this.exited, sleep(10000)]);
    this.proc.kill("SIGKILL");
  }
}

const payload = (dir, label) => ({
  label,
  working_dir: dir,
  mode: "normal",
  auto_bootstrap: false,
  search_enabled: false,
  auto_run_tabs: true,
  stream_run_output: true,
  stream_interval_ms: 2000,
  stream_errors_only: false,
});

let app = new App();
try {
  // Both agents start together: the trusted one works through its turns while the untrusted one
  // sits at its trust prompt.
  const fresh = (
    await app.call("start_new_session", {
      payload: payload(trusted, "trusted"),
    })
  ).internal_id;
  const waiting = (
    await app.call("start_new_session", {
      payload: payload(untrusted, "untrusted"),
    })
  ).internal_id;
  log(`sessions ${fresh} (trusted folder), ${waiting} (untrusted folder)`);

  // The first start of the agent copies its background server: allow for it.
  const instructed = await until(
    () => prompts().some((p) => p.includes("[PVR_RUN] <command>")),
    180000,
  );
  check(
    instructed,
    "the run-tab instruction reached the model as a submitted prompt",
  );

  const learned = await until(() => app.session(fresh)?.codex_id, 30000);
  check(
    Boolean(learned),
    `the fresh session learned its id from the session store (${learned})`,
  );
  check(
    app.session(fresh)?.run_tabs_instructed === true,
    "the instruction counts as delivered",
  );

  const runRequest = await until(
    () =>
      app
        .named("agent-run-request")
        .find((e) => e.payload.internalId === fresh),
    20000,
  );
  check(
    runRequest?.payload.command === "echo hello",
    'the answer gave the run request "echo hello"',
  );

  // The streamer's message, as the UI builds it.
  const streamed = "[PVR_RUN_OUTPUT] echo hello\nhello\n";
  const sent = await app.call("send_agent_message", {
    internalId: fresh,
    text: streamed,
  });
  check(sent.ok === true, "send_agent_message accepted the run output");
  const submitted = await until(
    () => prompts().some((p) => p.includes("[PVR_RUN_OUTPUT] echo hello")),
    60000,
  );
  check(
    submitted,
    "the [PVR_RUN_OUTPUT] message reached the model as a submitted prompt",
  );
  await sleep(3000);
  const runRequests = app
    .named("agent-run-request")
    .filter((e) => e.payload.internalId === fresh);
  check(
    runRequests.length === 1,
    `exactly one agent-run-request (got ${runRequests.length})`,
  );

  // Token usage and plan limits from the fresh session's transcript.
  const usage = await until(
    () =>
      app
        .named("session-usage")
        .findLast((e) => e.payload.internalId === fresh && e.payload.total),
    20000,
  );
  check(
    usage?.payload.total.total > 0 &&
      usage.payload.lastTurn?.input > 0 &&
      usage.payload.model === "mock-model",
    `"session-usage" carries the session's tokens and model (${JSON.stringify(usage?.payload)})`,
  );
  check(
    usage?.payload.contextWindow > 0 &&
      Number.isInteger(usage.payload.contextLeftPercent),
    "and its context window and the share left",
  );
  const limits = app.named("rate-limits").at(-1)?.payload;
  check(
    limits?.primary?.usedPercent === 13.5 &&
      limits.primary.windowMinutes === 300 &&
      "resetsAt" in limits.primary &&
      limits?.secondary?.usedPercent === 41 &&
      limits.secondary.windowMinutes === 10080 &&
      "resetsAt" in limits.secondary,
    `"rate-limits" carries the service's headers (${JSON.stringify(limits)})`,
  );

  // "/new" in the agent begins a second conversation in the same folder: the session moves to
  // it (its id changes) and the new conversation's run requests are announced. The agent writes
  // the new conversation only at its first prompt. PVR_REAL_AGENT_NEW=0 leaves it out.
  const newConversation = process.env.PVR_REAL_AGENT_NEW !== "0";
  let moved = learned;
  if (newConversation) {
    for (const key of [..."/new"]) {
      await app.call("send_terminal_input", { internalId: fresh, data: key });
      await sleep(100);
    }
    await sleep(500);
    const beforeNew = app.output(fresh).length;
    await app.call("send_terminal_input", { internalId: fresh, data: "\r" });
    // In a git repository the agent first asks where the new conversation runs; the first
    // choice keeps the current folder.
    const asked = await until(
      () =>
        app
          .output(fresh)
          .slice(beforeNew)
          .includes("Where should the new conversation run?"),
      5000,
    );
    if (asked) {
      await sleep(300);
      await app.call("send_terminal_input", { internalId: fresh, data: "\r" });
    }
    await sleep(2000);
    const sentSecond = await app.call("send_agent_message", {
      internalId: fresh,
      text: "begin the second conversation",
    });
    check(
      sentSecond.ok === true,
      "send_agent_message accepted the new conversation's prompt",
    );
    moved = await until(() => {
      const id = app.session(fresh)?.codex_id;
      return learned && id && id !== learned ? id : null;
    }, 60000);
    check(
      Boolean(moved),
      `after /new the session moved to the new conversation (${moved})`,
    );
    const second = await until(
      () =>
        app
          .named("agent-run-request")
          .find(
            (e) =>
              e.payload.internalId === fresh &&
              e.payload.command === "echo second",
          ),
      20000,
    );
    check(
      Boolean(second),
      'the new conversation\'s answer gave the run request "echo second"',
    );
    const transcriptNotices = app
      .named("agent-transcript")
      .filter((e) => e.payload.internalId === fresh);
    check(
      transcriptNotices.at(-1)?.payload.following === true,
      "the page is told the transcript is still followed",
    );
  }
  // The usage the restart must show: the newest the session reported.
  await sleep(2000);
  const lastTotal = app
    .named("session-usage")
    .findLast((e) => e.payload.internalId === fresh && e.payload.total)?.payload
    .total.total;

  // The untrusted folder: 15 s after its start the prompt still waits and nothing was typed.
  await until(() => false, Math.max(0, 15000 - (Date.now() - t0)));
  const screen = app.output(waiting);
  check(
    screen.includes("7501;state=blocked"),
    "the untrusted folder's agent reports its trust prompt",
  );
  check(!/7501;state=clear/.test(screen), "its trust prompt was not answered");
  check(
    !readFileSync(configPath, "utf8").includes(untrusted),
    "the untrusted folder was not trusted",
  );
  check(
    !app.session(waiting)?.codex_id,
    "the untrusted folder's session has no id",
  );
  check(
    !requests().some((r) =>
      r.input.some((t) => t.includes(`<cwd>${untrusted}</cwd>`)),
    ),
    "the untrusted folder's agent asked the model nothing",
  );

  // Restart the app: the session resumes its conversation.
  await app.quit();
  app = new App();
  const listed = await app.call("load_sessions");
  const stored = listed.sessions.find((s) => s.internal_id === fresh);
  check(
    stored?.codex_id === moved,
    newConversation
      ? "the new conversation's id was stored in sessions.json"
      : "the id was stored in sessions.json",
  );
  const restored = await until(async () => {
    const all = await app.call("get_usage");
    return all.sessions.find((u) => u.internalId === fresh);
  }, 10000);
  check(
    restored?.total?.total === lastTotal && restored?.model === "mock-model",
    "after the restart, get_usage shows the session's last usage at once",
  );
  const ensured = await app.call("ensure_session_running", {
    internalId: fresh,
  });
  check(
    ensured.resumed === true,
    "the session's agent was started in resume form",
  );
  const before = requests().length;
  await app.call("send_agent_message", {
    internalId: fresh,
    text: "are you still there",
  });
  const resumedTurn = await until(() => {
    const later = requests().slice(before);
    return later.find((r) => r.input.at(-1) === "are you still there");
  }, 60000);
  check(
    newConversation
      ? Boolean(
          resumedTurn?.input.some((t) =>
            t.includes("begin the second conversation"),
          ) &&
          !resumedTurn?.input.some((t) =>
            t.includes("[PVR_RUN_OUTPUT] echo hello"),
          ),
        )
      : Boolean(
          resumedTurn?.input.some((t) =>
            t.includes("[PVR_RUN_OUTPUT] echo hello"),
          ),
        ),
    "the resumed agent continued the newest conversation",
  );
  await sleep(2000);
  check(
    app.named("agent-run-request").length === 0,
    "the resumed agent's transcript is followed from its end (no request replayed)",
  );
} catch (e) {
  failures.push(String(e));
  log(`error: ${e.stack ?? e}`);
} finally {
  await app.quit().catch(() => {});
  server.kill();
  // The agent's background server outlives it, in its own session: end it by its pid files.
  const daemonDir = join(home, ".codex", "app-server-daemon");
  if (existsSync(daemonDir)) {
    for (const f of readdirSync(daemonDir).filter((n) => n.endsWith(".pid"))) {
      try {
        const { pid } = JSON.parse(readFileSync(join(daemonDir, f), "utf8"));
        const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
        if (cmdline.includes(home)) process.kill(pid, "SIGKILL");
      } catch {
        // gone already, or not ours
      }
    }
  }
}

log(`${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
