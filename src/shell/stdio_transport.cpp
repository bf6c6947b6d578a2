#include "shell/stdio_transport.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "engine/app_handle.hpp"
#include "engine/json_input.hpp"
#include "engine/log.hpp"
#include "engine/pty.hpp"
#include "shell/answer_lane.hpp"
#include "shell/command_workers.hpp"
#include "shell/startup.hpp"

namespace pavora::shell {
namespace {

// Text that came from the outside is valid UTF-8 by the time it is parsed; engine text is
// decoded with replacement. Replacing on output anyway means a stray byte can never throw here.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lines on their way to the output, written by one thread. Commands and engine threads hand
// lines over without waiting, except terminal output, which once queued waits while too much
// is pending so that a reader that falls behind slows the program producing the output instead of
// growing this queue without bound. Answers go ahead of queued output (answer_lane.hpp), and
// the writer takes a bounded batch at a time, so an answer waits for at most one batch.
class LineQueue {
 public:
  struct Line {
    std::string text;
    std::string output_of;  // the terminal whose output this is; empty for anything else
  };

  void push(std::string line) {
    std::unique_lock lock(mu_);
    if (closed_) return;
    pending_ += line.size();
    lines_.push_back({std::move(line), {}});
    wake_writer(lock);
  }

  void push_answer(std::string line, std::string_view covers) {
    std::unique_lock lock(mu_);
    if (closed_) return;
    auto slot =
        answer_slot(lines_, covers, [](const Line& l) -> std::string_view { return l.output_of; });
    pending_ += line.size();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(slot), {std::move(line), {}});
    wake_writer(lock);
  }

  // Queued first, then waited for: the output is in the terminal's log already, so an answer
  // that covers the terminal (a log read) must find it queued ahead of it, not still waiting
  // to be queued and then sent after a log that holds it. The queue holds at most one line per
  // terminal beyond kMaxPending.
  void push_output(std::string line, std::string_view internal_id) {
    std::string id(internal_id);
    std::unique_lock lock(mu_);
    if (closed_) return;
    pending_ += line.size();
    lines_.push_back({std::move(line), std::move(id)});
    const bool full = pending_ >= kMaxPending;
    wake_writer(lock);
    if (!full) return;
    lock.lock();
    space_.wait(lock, [&] { return closed_ || pending_ < kMaxPending; });
  }

  // Takes the oldest lines, at least one and about kBatchBytes; false once closed and drained.
  bool take(std::vector<Line>& batch) {
    std::unique_lock lock(mu_);
    writer_waiting_ = true;
    ready_.wait(lock, [&] { return closing_ || !lines_.empty(); });
    writer_waiting_ = false;
    if (lines_.empty()) return false;
    std::size_t bytes = 0;
    while (!lines_.empty() && (batch.empty() || bytes < kBatchBytes)) {
      bytes += lines_.front().text.size();
      batch.push_back(std::move(lines_.front()));
      lines_.pop_front();
    }
    pending_ -= bytes;
    lock.unlock();
    space_.notify_all();
    return true;
  }

  // Lines queued so far are still written; later ones are dropped.
  void close() {
    std::lock_guard lock(mu_);
    closing_ = true;
    ready_.notify_all();
  }

  // Nothing more is accepted, and throttled producers stop waiting.
  void seal() {
    std::lock_guard lock(mu_);
    closed_ = true;
    space_.notify_all();
  }

 private:
  // Wakes the writer when it waits, once the lock is let go: woken under it, the writer would
  // find the lock held and sleep again until this thread runs on, which on a busy machine may
  // take a scheduler turn (output readers run at a lower priority than the writer).
  void wake_writer(std::unique_lock<std::mutex>& lock) {
    const bool waiting = writer_waiting_;
    lock.unlock();
    if (waiting) ready_.notify_one();
  }

  static constexpr std::size_t kMaxPending = 1 << 20;
  // An answer waits for at most one batch on its way out: with 20 terminals printing flat out,
  // batches of 4 KiB kept a command's p99 near a third of what 32 KiB gave; the reader then
  // wakes for smaller reads and took in 8-65 % less of such a flood.
  static constexpr std::size_t kBatchBytes = 1 << 12;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<Line> lines_;
  std::size_t pending_ = 0;
  bool closing_ = false;
  bool closed_ = false;
  bool writer_waiting_ = false;  // in take(), for lines
};

// Events as JSON lines. Shared with the engine's threads, which may outlive the transport: once
// finished, everything they emit is dropped.
class StdioAppHandle final : public engine::AppHandle {
 public:
  explicit StdioAppHandle(std::ostream& out) : out_(out), writer_([this] { write_loop(); }) {}
  ~StdioAppHandle() override { finish(); }

  void emit(std::string_view event, const Json& payload) override {
    queue_.push(event_line(event, payload));
  }

  void emit_terminal_data(std::string_view internal_id, std::string_view data) override {
    Json payload = Json::object();
    payload["data"] = data;
    payload["internalId"] = internal_id;
    queue_.push_output(event_line("terminal-data", payload), internal_id);
  }

  // A command's answer (or a line's rejection); `covers` as answer_covers() tells.
  void reply(std::string line, std::string_view covers) {
    queue_.push_answer(std::move(line), covers);
  }

  // Writes out what is queued and stops the writer. Safe to call more than once.
  void finish() {
    std::lock_guard lock(finish_mu_);
    if (!writer_.joinable()) return;
    queue_.close();
    writer_.join();
    queue_.seal();
  }

 private:
  void write_loop() {
    std::vector<LineQueue::Line> batch;
    bool broken = false;
    while (queue_.take(batch)) {
      if (!broken) {
        for (auto& line : batch) {
          line.text.push_back('\n');
          out_.write(line.text.data(), static_cast<std::streamsize>(line.text.size()));
        }
        out_.flush();
        // A reader that went away: keep draining so no producer waits for it.
        if (!out_) broken = true;
      }
      batch.clear();
    }
  }

  std::ostream& out_;
  LineQueue queue_;
  std::mutex finish_mu_;
  std::thread writer_;
};

class StdioQuit final : public QuitHandler {
 public:
  bool request_quit(int /*status*/) override {
    requested_ = true;
    return true;
  }
  bool requested() const { return requested_; }

 private:
  bool requested_ = false;  // main thread only
};

std::string rejection(const Json& id, std::string_view error) {
  Json j = Json::object();
  j["id"] = id;
  j["error"] = error;
  return dump(j);
}

}  // namespace

void shorten_output_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // The smallest buffer a pipe can have: the system rounds the size up to one page. The reader
  // wakes for smaller reads of a flood, which costs it about a quarter of its rate with 20
  // terminals printing flat out.
  constexpr int kOnePage = 4096;
  if (::fcntl(fd, F_SETPIPE_SZ, kOnePage) < 0) {
    engine::app_log()->warn("stdio transport: could not shrink the output pipe: {}",
                            pty::sys_error("fcntl F_SETPIPE_SZ", errno));
  }
#else
  (void)fd;
#endif
}

ParsedLine parse_request_line(std::string_view line) {
  ParsedLine parsed;
  // Parse errors are not quoted back: they would echo part of the line, which may hold a secret.
  std::string error;
  // The parser takes a NUL for the end of the text and ignores whatever follows it, so a line
  // holding one would run its first request and drop the rest unanswered. JSON text never holds
  // a NUL byte.
  if (line.find('\0') != std::string_view::npos) {
    parsed.rejection = rejection(nullptr, "invalid request: expected a JSON object");
    return parsed;
  }
  auto doc = engine::parse_outside_json(line, &error);
  if (!doc && error == engine::kJsonTooDeep) {
    parsed.rejection = rejection(nullptr, "invalid request: " + error);
    return parsed;
  }
  if (!doc || !doc->is_object()) {
    parsed.rejection = rejection(nullptr, "invalid request: expected a JSON object");
    return parsed;
  }
  Json& j = *doc;
  auto id = j.find("id");
  if (id == j.end() || !(id->is_number() || id->is_string())) {
    parsed.rejection = rejection(nullptr, "invalid request: id must be a number or a string");
    return parsed;
  }
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) {
    parsed.rejection = rejection(*id, "invalid request: cmd must be a string");
    return parsed;
  }
  StdioRequest request;
  request.id = *id;
  request.cmd = cmd->get<std::string>();
  if (auto args = j.find("args"); args != j.end()) request.args = std::move(*args);
  parsed.request = std::move(request);
  return parsed;
}

std::string reply_line(const Json& id, const CommandOutcome& outcome) {
  if (!outcome.ok()) return rejection(id, outcome.error);
  Json j = Json::object();
  j["id"] = id;
  j["result"] = *outcome.result;
  return dump(j);
}

std::string event_line(std::string_view event, const Json& payload) {
  Json j = Json::object();
  j["event"] = event;
  j["payload"] = payload;
  return dump(j);
}

int run_stdio(const std::shared_ptr<engine::AppState>& state, std::istream& in, std::ostream& out) {
  // A reader that closes its end must not kill the process on the next write.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard input comes tied to standard output: every read would flush it first, and so wait
  // for as long as the output's reader takes to make room, holding the next command behind
  // output. Only the writer thread writes the output.
  std::ostream* const tied = in.tie(nullptr);
  auto handle = std::make_shared<StdioAppHandle>(out);
  run_setup_step(handle, state);

  StdioQuit quit;
  CommandContext ctx{handle, state, &quit};
  std::string line;
  while (!quit.requested() && std::getline(in, line)) {
    ParsedLine parsed = parse_request_line(line);
    if (!parsed.request) {
      handle->reply(std::move(parsed.rejection), {});
      continue;
    }
    dispatch_command(
        ctx, parsed.request->cmd, parsed.request->args,
        [handle, id = parsed.request->id,
         covers = answer_covers(parsed.request->cmd, parsed.request->args)](
            const CommandOutcome& outcome) { handle->reply(reply_line(id, outcome), covers); });
  }
  engine::app_log()->info("stdio transport: {}",
                          quit.requested() ? "quit requested" : "end of input");
  // Commands still waiting on an outside program are answered before the output closes; every
  // such program has a time limit of its own, and a quit does not wait for long.
  if (!command_workers().wait_idle(quit.requested() ? std::chrono::seconds(5)
                                                    : std::chrono::seconds(150))) {
    engine::app_log()->warn("stdio transport: closing with commands still unanswered");
  }
  handle->finish();
  in.tie(tied);
  return 0;
}

}  // namespace pavora::shell
