#pragma once

// Shared by the engine tests: an isolated data folder per test, an application handle that
// records every event, a logger that keeps its lines, and readers for what the stand-in agent
// recorded.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/agent.hpp"
#include "engine/app_handle.hpp"
#include "engine/app_state.hpp"
#include "engine/file_io.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/paths.hpp"
#include "engine/tasks.hpp"
#include "engine/terminal.hpp"

namespace pavora::engine::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RecordedEvent {
  std::string name;
  Json payload;
};

// Keeps every event in arrival order; tests wait on it with `wait_for`.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    // The name is copied into a string because the caller's view need not outlive this call.
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  // Output goes into the same list as the other events, so a test can check its order against
  // them, such as a reset arriving before the first data.
  void emit_terminal_data(std::string_view id, std::string_view data) override {
    std::lock_guard lock(mu_);
    events_.push_back({"terminal-data", Json{{"data", data}, {"internalId", id}}});
    cv_.notify_all();
  }

  // Returns a copy, so callers can walk it without holding the lock while new events keep
  // arriving. The filters below build on it and take no lock themselves.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Concatenated "terminal-data" of one terminal.
  std::string output(std::string_view id) const {
    std::string out;
    for (auto& e : events()) {
      if (e.name == "terminal-data" && e.payload["internalId"] == id) {
        out += e.payload["data"].get<std::string>();
      }
    }
    return out;
  }
  bool wait_for_output(std::string_view id, std::string_view text,
                       std::chrono::milliseconds timeout = 10s) const {
    return wait_for([&] { return output(id).find(text) != std::string::npos; }, timeout);
  }
  // The condition runs without mu_ held, because conditions call events() or output(), which lock
  // this non-recursive mutex. An event arriving between the test and the sleep may therefore miss
  // its wake-up.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      std::unique_lock lock(mu_);
      // Sleeping at most 50 ms at a time makes up for a missed wake-up. It also lets a condition
      // depend on things that emit no event, such as a process ending or a file growing.
      if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 50ms)) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        // Release the lock before the last try, since the condition may take it again and would
        // deadlock.
        lock.unlock();
        return pred();
      }
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

// The application log as a list of "<level> <message>" lines.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(this->mutex_);
    return lines_;
  }

 protected:
  // The base class calls this with mutex_ already held, so locking here would deadlock. The raw
  // message is stored instead of the formatted one: without a time stamp, tests can compare whole
  // lines such as "warning PTY missing for input session=local-404".
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                 spdlog::level::to_string_view(msg.level).size()) +
                     " " + std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// One line the stand-in agent recorded.
struct AgentEvent {
  std::string event;
  long ms = 0;
  std::string data;
};

// Turns each \xHH in the record back into its byte and copies everything else unchanged. For the
// text \x1b[6n, the first four characters become the byte 0x1b and "[6n" follows as it is. An
// escape cut off at the end of the string is copied literally; two characters that don't begin
// with a hex digit make std::stoi throw.
inline std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A file that can't be opened reads as an empty string. The polling helpers depend on this,
// because the agent's record doesn't exist until the agent first writes to it.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A program only its owner may run: a shell script that exits 0 unless told otherwise.
inline void make_executable(const fs::path& p, std::string_view body = "#!/bin/sh\nexit 0\n") {
  write_text(p, body);
  fs::permissions(p, fs::perms::owner_all);
}

inline bool process_alive(pid_t pid) {
  // A zombie counts as gone: it runs nothing any more.
  // Read through read_file: a process reaped while its stat is read fails the read (ESRCH),
  // which a stream iterator would throw.
  const std::string content = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The stat line reads "pid (name) state parent ...", and the name may itself hold spaces or
  // parentheses, so the search is for the last ")". In "42 (a) b) S 1" the state letter S stands
  // two places after it. An empty read finds no ")" and counts as gone.
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

// This process's children with the state letter /proc gives each ('Z': ended, never waited
// for).
inline std::map<pid_t, char> children() {
  std::map<pid_t, char> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const std::string me = std::to_string(::getpid());
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // Any process may end meanwhile: its stat then reads as nothing (see process_alive).
    const std::string content = read_file(std::string("/proc/") + e->d_name + "/stat").value_or("");
    auto close = content.rfind(')');
    if (close == std::string::npos || close + 2 > content.size()) continue;
    std::istringstream rest(content.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && !state.empty()) out.emplace(std::stoi(e->d_name), state[0]);
  }
  ::closedir(d);
  return out;
}

inline std::set<pid_t> child_pids() {
  std::set<pid_t> pids;
  for (const auto& [pid, state] : children()) pids.insert(pid);
  return pids;
}

// Children of this process that have ended but were never waited for.
inline int zombie_children() {
  int count = 0;
  for (const auto& [pid, state] : children()) count += state == 'Z';
  return count;
}

// The whole environment, to put back as it was.
inline std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return vars;
}

// How many entries a folder holds (/proc/self/fd, /proc/self/task: descriptors, threads).
inline std::size_t entries_in(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

inline void restore_environment(const std::map<std::string, std::string>& saved) {
  for (const auto& [name, value] : environment()) {
    if (!saved.contains(name)) ::unsetenv(name.c_str());
  }
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

// Each test: its own data folder, home, working folder and agent record; PATH leads to the
// stand-in agent. Terminals a test starts are stopped at its end, and the test ends only once
// their processes are reaped: an agent that is still being stopped (or a leader the engine
// keeps unreaped for a moment, see pty.cpp) would otherwise show up as a child of the next
// test. The environment and the application log are put back as they were.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_environment_ = environment();
    saved_log_ = app_log();
    children_at_start_ = child_pids();
    char tmpl[] = "/tmp/pavora-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    data_home_ = root_ / "data";
    home_ = root_ / "home";
    work_ = root_ / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    record_ = root_ / "agent-record";
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PATH", (fixtures_bin().string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("PVR_FAKE_CODEX_RECORD", record_.c_str(), 1);
    for (const char* knob :
         {"PVR_FAKE_CODEX_ID", "PVR_FAKE_CODEX_ID_AFTER", "PVR_FAKE_CODEX_EMIT",
          "PVR_FAKE_CODEX_FLOOD", "PVR_FAKE_CODEX_QUIET", "PVR_FAKE_CODEX_EXIT",
          "PVR_FAKE_CODEX_IGNORE_HUP", "PVR_FAKE_CODEX_GRANDCHILD", "PAVORA_CODEX"}) {
      ::unsetenv(knob);
    }
    sink_ = std::make_shared<LineSink>();
    auto logger = std::make_shared<spdlog::logger>(kLogTarget, sink_);
    logger->set_level(spdlog::level::trace);
    set_app_log(logger);
    app_ = std::make_shared<RecordingApp>();
    state_ = std::make_shared<AppState>();
  }

  void TearDown() override {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(state_->ptys_mu);
      for (auto& [id, entry] : state_->ptys) ids.push_back(id);
    }
    for (auto& id : ids) kill_session_pty(*state_, id);
    EXPECT_TRUE(app_->wait_for(
        [&] {
          for (pid_t pid : child_pids()) {
            if (!children_at_start_.contains(pid)) return false;
          }
          return true;
        },
        10s))
        << "a process this test started is still running or unreaped";
    set_app_log(saved_log_);
    restore_environment(saved_environment_);
    ::tzset();  // a test may have set TZ
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static fs::path fixtures_bin() { return fs::path(PAVORA_FIXTURES_DIR) / "bin"; }

  // Starts `command` in a task terminal in the work folder: its id ("" when it did not start).
  std::string start_task(const std::string& command) {
    StartTaskPayload p;
    p.command = command;
    p.working_dir = work_.string();
    auto r = start_terminal_task(app_, state_, p);
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    return r.internal_id.value_or("");
  }

  std::vector<std::string> log_lines() { return sink_->lines(); }
  bool has_log_line(std::string_view line) {
    for (auto& l : log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // Polls, because the sink has no signal to wait on. The line must match in full, level included.
  bool wait_for_log_line(std::string_view line, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!has_log_line(line)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Each record line is a name, a number and escaped data, separated by tabs. "in", 2105 and
  // \x1b[1;1R give an event "in" with ms 2105 and the data ESC[1;1R. Only the first two tabs split
  // the line, so later ones stay in the data.
  std::vector<AgentEvent> agent_events() {
    std::vector<AgentEvent> out;
    std::istringstream in(read_text(record_));
    std::string line;
    while (std::getline(in, line)) {
      auto a = line.find('\t');
      auto b = line.find('\t', a + 1);
      // Skips a line with fewer than two tabs, which can be one the agent is still writing. When
      // the first tab is absent, a + 1 wraps to 0, so the second search is harmless.
      if (a == std::string::npos || b == std::string::npos) continue;
      out.push_back({line.substr(0, a), std::stol(line.substr(a + 1, b - a - 1)),
                     unescape(line.substr(b + 1))});
    }
    return out;
  }
  std::vector<AgentEvent> agent_events(std::string_view name) {
    std::vector<AgentEvent> out;
    for (auto& e : agent_events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }
  // Everything typed into the agent, in order.
  std::string agent_input() {
    std::string all;
    for (auto& e : agent_events("in")) all += e.data;
    return all;
  }
  // Waits for at least count events of this name, so a test that needs an exact number has to
  // check it afterwards.
  bool wait_for_agent_event(std::string_view name, std::size_t count = 1,
                            std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (agent_events(name).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  bool has_pty(std::string_view id) {
    std::lock_guard lock(state_->ptys_mu);
    return state_->ptys.find(id) != state_->ptys.end();
  }

  // Only builds the value; a test that needs the session in the state adds it there. Two sessions
  // in one test need different ids, since terminals are looked up by id. The fixed old time stamp
  // lets a test notice when last_used_at is renewed.
  Session make_session(std::string id = "local-1700000000000") {
    Session s;
    s.internal_id = std::move(id);
    s.label = "test";
    s.created_at = "2025-01-31T09:05:07+00:00";
    s.last_used_at = s.created_at;
    s.working_dir = work_.string();
    s.mode = "normal";
    return s;
  }

  fs::path root_, data_home_, home_, work_, record_;
  std::map<std::string, std::string> saved_environment_;
  std::shared_ptr<spdlog::logger> saved_log_;
  std::set<pid_t> children_at_start_;
  std::shared_ptr<LineSink> sink_;
  std::shared_ptr<RecordingApp> app_;
  std::shared_ptr<AppState> state_;
};

// Runs `argv` (its program a full path) with standard error dropped, in `env` when given (else
// in this process's environment): its exit status (-1 when it did not exit) and its output.
inline std::pair<int, std::string> run_captured(const std::vector<std::string>& argv,
                                                const std::vector<std::string>* env = nullptr) {
  std::vector<std::string> words = argv, vars = env ? *env : std::vector<std::string>{};
  std::vector<char*> args, envp;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(
      ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace pavora::engine::testing
