// A tiny stand-in for the model service, for the offline end-to-end check: listens on
// 127.0.0.1 only, answers POST /v1/responses with a server-sent event stream holding one
// assistant message, and appends every request it gets to a log, one JSON line each
// ({method, url, input}: the user texts of the request's input). Every answer reports token
// usage and carries the plan's rate-limit headers. No dependencies.
//
//   node model-server.mjs <request-log>     prints "port <n>" once it listens
//
// The answer depends on the last user text of the request:
//   contains "[PVR_RUN_OUTPUT]"          -> "Thanks, I saw the output."
//   contains "[PVR_RUN] <command>"       -> "[PVR_RUN] echo hello"   (the run-tab instruction)
//   contains "second conversation"       -> "[PVR_RUN] echo second"
//   anything else                        -> "Hello from the mock model."
import { createServer } from "node:http";
import { appendFileSync } from "node:fs";

const logPath = process.argv[2];
if (!logPath) {
  console.error("usage: model-server.mjs <request-log>");
  process.exit(2);
}

function userTexts(body) {
  const texts = [];
  const input = Array.isArray(body?.input) ? body.input : [];
  for (const item of input) {
    if (item?.role !== "user" || !Array.isArray(item.content)) continue;
    for (const part of item.content) {
      if (typeof part?.text === "string") texts.push(part.text);
    }
  }
  return texts;
}

function answerFor(lastText) {
  if (lastText.includes("[PVR_RUN_OUTPUT]")) return "Thanks, I saw the output.";
  if (lastText.includes("[PVR_RUN] <command>")) return "[PVR_RUN] echo hello";
  if (lastText.includes("second conversation")) return "[PVR_RUN] echo second";
  return "Hello from the mock model.";
}

// The plan's limits as the service reports them with every answer; the agent copies them into
// its transcript's token counts.
const RATE_LIMIT_HEADERS = {
  "x-codex-primary-used-percent": "13.5",
  "x-codex-primary-window-minutes": "300",
  "x-codex-primary-reset-after-seconds": "3600",
  "x-codex-secondary-used-percent": "41",
  "x-codex-secondary-window-minutes": "10080",
  "x-codex-secondary-reset-after-seconds": "86400",
};

let counter = 0;
function sse(res, type, payload) {
  res.write(
    `event: ${type}\ndata: ${JSON.stringify({ type, ...payload })}\n\n`,
  );
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    let body = null;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8") || "null");
    } catch {
      body = null;
    }
    const texts = userTexts(body);
    appendFileSync(
      logPath,
      JSON.stringify({ method: req.method, url: req.url, input: texts }) + "\n",
    );
    if (req.method !== "POST" || !req.url.startsWith("/v1/responses")) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { message: "not found" } }));
      return;
    }
    counter += 1;
    const id = `resp_mock_${counter}`;
    const text = answerFor(texts.at(-1) ?? "");
    res.writeHead(200, {
      "content-type": "text/event-stream",
      "cache-control": "no-cache",
      ...RATE_LIMIT_HEADERS,
    });
    sse(res, "response.created", { response: { id } });
    sse(res, "response.output_item.done", {
      output_index: 0,
      item: {
        type: "message",
        role: "assistant",
        id: `msg_mock_${counter}`,
        content: [{ type: "output_text", text }],
      },
    });
    sse(res, "response.completed", {
      response: {
        id,
        usage: {
          input_tokens: 10,
          input_tokens_details: { cached_tokens: 0 },
          output_tokens: 5,
          output_tokens_details: { reasoning_tokens: 0 },
          total_tokens: 15,
        },
      },
    });
    res.end();
  });
});

server.listen(0, "127.0.0.1", () => {
  console.log(`port ${server.address().port}`);
});
