#include "engine/agent.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/id_capture.hpp"
#include "engine/log.hpp"
#include "engine/run_tabs.hpp"
#include "engine/terminal.hpp"
#include "engine/utf8.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return fs::path("/");
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> build_agent_args(const Session& s, bool resume) {
  std::vector<std::string> args;
  if (resume && s.codex_id) {
    args.emplace_back("resume");
    args.push_back(*s.codex_id);
  }
  if (s.mode == "dangerous") args.emplace_back("--dangerously-bypass-approvals-and-sandbox");
  if (s.search_enabled) args.emplace_back("--search");
  args.emplace_back("-C");
  args.push_back(s.working_dir);
  return args;
}

std::string compute_child_path(const char* app_path) {
  if (app_path == nullptr) return std::string(kDefaultSearchPath);
  std::string_view p(app_path);
  if (!is_valid_utf8(p) || is_blank(p)) return std::string(kDefaultSearchPath);
  if (p.find("/usr/local/bin") != std::string_view::npos ||
      p.find("/opt/homebrew/bin") != std::string_view::npos) {
    return std::string(p);
  }
  return std::string(p) + ":" + std::string(kDefaultSearchPath);
}

std::optional<fs::path> resolve_program(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry means the current folder: a cloned repository could plant a
    // program of the same name there.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

fs::path child_working_dir(const std::string& working_dir) {
  std::error_code ec;
  if (!working_dir.empty() && fs::is_directory(working_dir, ec)) return fs::path(working_dir);
  return home_dir();
}

std::vector<std::string> build_child_env(std::string_view path_value) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("TERM=") || entry.starts_with("COLORTERM=") ||
        entry.starts_with("PATH=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  env.push_back("PATH=" + std::string(path_value));
  return env;
}

void spawn_session_pty(const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<AppState>& state, const Session& session,
                       bool resume) {
  const std::string& id = session.internal_id;
  app_log()->info("Spawning Codex session internal_id={} resume={} dir={}", id, resume,
                  session.working_dir);
  auto started = start_terminal("codex", build_agent_args(session, resume), session.working_dir);
  if (auto* failure = std::get_if<StartFailure>(&started)) {
    switch (failure->step) {
      case StartStep::OpenPty:
        app_log()->warn("Failed to open PTY for session {}: {}", id, failure->error);
        break;
      case StartStep::Spawn:
        app_log()->warn("Failed to spawn Codex for session {}: {}", id, failure->error);
        break;
      case StartStep::CloneReader:
        app_log()->warn("Failed to clone PTY reader for session {}: {}", id, failure->error);
        break;
      case StartStep::TakeWriter:
        app_log()->warn("Failed to take PTY writer for session {}: {}", id, failure->error);
        break;
    }
    return;
  }
  auto& terminal = std::get<StartedTerminal>(started);
  OutputReaderPlan plan;
  plan.app = app;
  plan.state = state;
  plan.id = id;
  plan.read_size = kSessionReadSize;
  // A record that already has an id keeps it: there is nothing to look for.
  plan.capture_id = !session.codex_id.has_value();
  install_terminal(*app, *state, id, std::move(terminal.entry), plan);

  if (!resume) start_status_poller(state, id, plan.writer);
  if (session.auto_run_tabs && !session.run_tabs_instructed) {
    start_run_tabs_instructor(app, state, id);
  }
  start_output_reader(std::move(plan), std::move(terminal.reader));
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
  {
    std::lock_guard lock(state.ptys_mu);
    auto it = state.ptys.find(internal_id);
    if (it != state.ptys.end()) writer = it->second.writer;
  }
  if (!writer) {
    app_log()->warn("PTY missing for input session={}", internal_id);
    return CommandResponse::failure("PTY missing");
  }
  // Never waits for the program to read: input it does not take is queued or refused.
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
