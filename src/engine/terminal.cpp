#include "engine/terminal.hpp"

#include <cerrno>
#include <vector>

#include "engine/child_env.hpp"
#include "engine/id_capture.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/session_status.hpp"
#include "engine/state_report.hpp"
#include "engine/threads.hpp"
#include "engine/utf8.hpp"

namespace pavora::engine {

namespace {

constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kCursorAnswer = "\x1b[1;1R";

// How often an idle reader looks whether its terminal was stopped: a process that left the
// program's group may hold the terminal open long after.
constexpr int kStoppedCheckMs = 1000;

// True when `text` holds a cursor-position query, also one begun at the end of the previous
// chunk: `matched` carries how much of a query a chunk ended with. Looks only where an ESC is.
bool holds_cursor_query(std::string_view text, std::size_t& matched) {
  bool found = false;
  std::size_t from = 0;
  if (matched > 0) {
    const std::string_view rest = kCursorQuery.substr(matched);
    if (text.size() < rest.size() && rest.starts_with(text)) {
      matched += text.size();
      return false;
    }
    matched = 0;
    if (text.starts_with(rest)) {
      found = true;
      from = rest.size();
    }
  }
  for (auto at = text.find('\x1b', from); at != std::string_view::npos;
       at = text.find('\x1b', at + 1)) {
    const std::string_view tail = text.substr(at);
    if (tail.starts_with(kCursorQuery)) {
      found = true;
    } else if (tail.size() < kCursorQuery.size() && kCursorQuery.starts_with(tail)) {
      matched = tail.size();  // the rest may come with the next chunk
      break;
    }
  }
  return found;
}

bool output_open(const OutputReaderPlan& plan) {
  std::lock_guard gate(plan.output_open->mu);
  return plan.output_open->value;
}

// One decoded chunk: log first, so the log always holds at least what the UI was sent.
// Returns false once the terminal was stopped.
bool deliver(const OutputReaderPlan& plan, OutputLogAppender& log, const std::string& text,
             std::size_t& query_matched) {
  {
    std::lock_guard gate(plan.output_open->mu);
    if (!plan.output_open->value) return false;
    log.append(text);
  }
  // Queued, never waited for: a program that asks and then stops reading cannot stall output.
  if (plan.writer && holds_cursor_query(text, query_matched)) plan.writer->submit(kCursorAnswer);
  plan.app->emit_terminal_data(plan.id, text);
  return true;
}

// State reports and the alternate screen, read from what was just delivered.
void track_status(const OutputReaderPlan& plan, StateReportScanner& scanner,
                  std::vector<StateReport>& found, const std::string& text) {
  bool was_full_screen = scanner.alternate_screen();
  found.clear();
  scanner.feed(text, found);
  if (found.empty() && scanner.alternate_screen() == was_full_screen) return;
  apply_agent_output(*plan.app, plan.state->statuses, plan.id, plan.status_generation, found,
                     scanner.alternate_screen());
}

}  // namespace

std::variant<StartedTerminal, StartFailure> start_terminal(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::string& working_dir) {
  const std::string path = child_search_path();
  auto resolved = resolve_program(program, path);
  if (!resolved) {
    return StartFailure{StartStep::Spawn, program + ": not found along PATH " + path};
  }
  return start_located_terminal(*resolved, program, args, working_dir, path);
}

std::variant<StartedTerminal, StartFailure> start_located_terminal(
    const std::filesystem::path& program, const std::string& argv0,
    const std::vector<std::string>& args, const std::string& working_dir, const std::string& path) {
  auto pair = pty::open_pty(pty::Size{24, 80});
  if (!pair) return StartFailure{StartStep::OpenPty, pair.error()};

  pty::SpawnSpec spec;
  spec.program = program.string();
  spec.argv0 = argv0;
  spec.args = args;
  spec.env = build_child_env(path);
  spec.cwd = child_working_dir(working_dir).string();

  auto child = pty::spawn(pair.value().slave, spec, pair.value().master.fd());
  // The child has its own copies of the slave; ours would keep the output from ever ending.
  pair.value().slave = pty::Fd();
  if (!child) return StartFailure{StartStep::Spawn, child.error()};

  pty::Master& master = pair.value().master;
  auto reader = master.clone_reader();
  if (!reader) {
    child.value().kill();
    return StartFailure{StartStep::CloneReader, reader.error()};
  }
  auto writer = master.take_writer();
  if (!writer) {
    child.value().kill();
    return StartFailure{StartStep::TakeWriter, writer.error()};
  }

  PtyEntry entry;
  entry.master = std::make_shared<Guarded<pty::Master>>(std::move(master));
  entry.writer = TerminalInput::create(writer.take());
  entry.child = std::make_shared<Guarded<pty::Child>>(child.take());
  entry.output_open = std::make_shared<Guarded<bool>>(true);
  return StartedTerminal{std::move(entry), reader.take()};
}

void install_terminal(AppHandle& app, AppState& state, const std::string& id, PtyEntry entry,
                      OutputReaderPlan& plan) {
  plan.output_open = entry.output_open;
  {
    std::lock_guard lock(state.ptys_mu);
    state.ptys.insert_or_assign(id, std::move(entry));
  }
  app.emit("terminal-reset", Json{{"internalId", id}});
  std::lock_guard lock(state.ptys_mu);
  auto it = state.ptys.find(id);
  plan.writer = it == state.ptys.end() ? nullptr : it->second.writer;
}

void run_output_reader(const OutputReaderPlan& plan, pty::Reader& reader) {
  std::vector<char> buf(plan.read_size);
  Utf8Stream utf8;
  OutputLogAppender log(plan.id);
  IdScanner scanner;
  bool scanning = plan.capture_id;
  StateReportScanner reports;
  std::vector<StateReport> found;
  std::string text;
  std::size_t query_matched = 0;
  for (;;) {
    long n = reader.read(buf.data(), buf.size(), kStoppedCheckMs);
    if (n < 0 && errno == EAGAIN) {
      if (!output_open(plan)) return;
      continue;
    }
    if (n <= 0) break;
    text.clear();
    utf8.decode(std::string_view(buf.data(), static_cast<std::size_t>(n)), text);
    // A read that ends inside a character may leave nothing to send yet.
    if (text.empty()) continue;
    if (!deliver(plan, log, text, query_matched)) return;
    if (plan.status_generation != 0) track_status(plan, reports, found, text);
    if (scanning) {
      if (auto id = scanner.feed(text)) {
        record_agent_id(*plan.app, *plan.state, plan.id, *id);
        scanning = false;  // the first id is the one kept: nothing later can change it
      }
    }
  }
  // Bytes of a character that never completed still show, as U+FFFD.
  text.clear();
  if (utf8.finish(text)) deliver(plan, log, text, query_matched);
}

bool start_output_reader(OutputReaderPlan plan, pty::Reader reader) {
  auto shared_reader = std::make_shared<pty::Reader>(std::move(reader));
  std::string name = "output reader " + plan.id;
  return start_detached(std::move(name), [plan = std::move(plan), shared_reader] {
    lower_thread_priority();
    run_output_reader(plan, *shared_reader);
  });
}

bool is_current_terminal(AppState& state, std::string_view internal_id,
                         const std::shared_ptr<TerminalInput>& writer) {
  if (!writer) return false;
  std::lock_guard lock(state.ptys_mu);
  auto it = state.ptys.find(internal_id);
  return it != state.ptys.end() && it->second.writer == writer;
}

void kill_session_pty(AppState& state, std::string_view internal_id) {
  std::optional<PtyEntry> removed;
  {
    std::lock_guard lock(state.ptys_mu);
    auto it = state.ptys.find(internal_id);
    if (it == state.ptys.end()) return;
    removed = std::move(it->second);
    state.ptys.erase(it);
    {
      std::lock_guard gate(removed->output_open->mu);
      removed->output_open->value = false;
    }
    removed->writer->close();
    std::lock_guard child_lock(removed->child->mu);
    removed->child->value.kill();
  }
  // The entry's handles close here, outside the table lock.
}

CommandResponse send_terminal_input(AppState& state, std::string_view internal_id,
                                    std::string_view data) {
  // The size only: typed text may hold passwords and never goes to a log.
  app_log()->debug("send_terminal_input session={} bytes={}", internal_id, data.size());
  std::shared_ptr<TerminalInput> writer;
  std::shared_ptr<Guarded<pty::Child>> child;
  {
    std::lock_guard lock(state.ptys_mu);
    auto it = state.ptys.find(internal_id);
    if (it != state.ptys.end()) {
      writer = it->second.writer;
      child = it->second.child;
    }
  }
  if (!writer) {
    app_log()->warn("PTY missing for input session={}", internal_id);
    return CommandResponse::failure("PTY missing");
  }
  // Nobody reads a terminal whose program has ended: saying so lets the page tell the user
  // instead of taking the keys into nowhere.
  if (child) {
    std::lock_guard child_lock(child->mu);
    if (child->value.exited()) {
      app_log()->info("Input for an ended program session={}", internal_id);
      return CommandResponse::failure(std::string(kProgramEnded));
    }
  }
  // Never waits for the program to read: input it does not take is queued or refused. Every
  // write into a terminal goes through submit, in order, whole or not at all.
  if (auto err = writer->submit(data)) {
    app_log()->warn("Failed to write PTY input session={} err={}", internal_id, *err);
    return CommandResponse::failure("Failed to write PTY input");
  }
  return CommandResponse::success();
}

CommandResponse resize_terminal(AppState& state, std::string_view internal_id, std::uint16_t cols,
                                std::uint16_t rows) {
  std::lock_guard lock(state.ptys_mu);
  auto it = state.ptys.find(internal_id);
  if (it == state.ptys.end()) return CommandResponse::failure("PTY missing");
  std::lock_guard master_lock(it->second.master->mu);
  it->second.master->value.resize(pty::Size{rows, cols});
  return CommandResponse::success();
}

}  // namespace pavora::engine
