/*
 * Runs the backend as a child process joined by pipes and lets a test talk to it step by step. The
 * constructor forks the child and starts a reader thread, which parses complete output lines and,
 * under one mutex, adds them to the list of lines and, when they have an event key, to the list of
 * events too. The waiting methods sleep on the condition variable and recheck those lists when the
 * reader signals; requests are written to the child's input on the caller's thread. The end of the
 * output wakes the waits early. Shutdown closes the input, waits for the exit and then joins the
 * reader.
 */
#include "shell/stdio_client.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

extern char** environ;

namespace pavora::testing {
namespace fs = std::filesystem;

// mkdtemp writes the chosen name over the X's, so it gets a writable, null-terminated copy of the
// pattern. An empty TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pavora-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

StdioClient::StdioClient(const Options& options) {
  stderr_path_ = options.data_home / "pavora-stderr.txt";
  std::error_code ec;
  // The error file is opened in this folder before the backend runs, so it cannot be left to the
  // backend to create.
  fs::create_directories(options.data_home, ec);

  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::map<std::string, std::string> env;
  // A map holds one value per name, so later assignments replace inherited ones instead of adding
  // a second entry.
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = kv.substr(eq + 1);
  }
  env["XDG_DATA_HOME"] = options.data_home.string();
  // Applied in order, after the data folder: for a repeated name the last pair wins, so "\x01"
  // followed by "1" ends as "1".
  for (const auto& [k, v] : options.env) {
    if (v == "\x01") {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // These pointers point into env_strings, which must be complete by now: growing it would move
  // the strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = PAVORA_BINARY;
  std::string flag = "--stdio";
  std::vector<char*> argv = {program.data(), flag.data(), nullptr};
  std::string cwd = options.cwd.string();

  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; with a copy of its own
  // input's write end it would never see the end of input. The copies dup2 makes on 0, 1 and 2
  // lose the flag and survive the exec.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  int err_fd = -1;
  if (options.stalled_stderr) {
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // The read end stays open but unread, so the child's writes block once the pipe is full
    // instead of failing as on a closed pipe.
    stalled_err_fd_ = err_pipe[0];
    err_fd = err_pipe[1];
  } else {
    // Truncated, so a second client on the same data folder starts with an empty error log.
    err_fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    // 126 marks a failed chdir and 127 a failed exec. _exit skips the exit handlers and stream
    // buffers copied from the test process.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (err_fd >= 0) ::close(err_fd);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // Started last, because the loop reads out_fd_ at once.
  reader_ = std::thread([this] { read_loop(); });
}

// The order matters: a paused reader would leave the child stuck on a full pipe and would itself
// never wake to be joined. Ending the child lets the reader reach the end of output, and out_fd_
// is closed only after the thread has stopped using it.
StdioClient::~StdioClient() {
  pause_reading(false);
  finish(10s);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (stalled_err_fd_ >= 0) ::close(stalled_err_fd_);
}

// Carries an unfinished line over to the next read: after `{"id":1}` with its newline and then
// `{"ev`, one line is stored and `{"ev` waits in pending.
void StdioClient::read_loop() {
  std::string pending;
  char buf[65536];
  while (true) {
    {
      // The lock is dropped before the blocking read, so callers can still look at the lists while
      // no output comes.
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !paused_; });
    }
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::vector<Json> parsed;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      std::string line = pending.substr(start, nl - start);
      start = nl + 1;
      Json j = Json::parse(line, nullptr, false);
      parsed.push_back(j.is_discarded() ? Json(line) : std::move(j));
    }
    pending.erase(0, start);
    if (parsed.empty()) continue;
    std::lock_guard lock(mu_);
    for (auto& j : parsed) {
      // Copied before the move below, which leaves j without its value.
      if (j.is_object() && j.contains("event")) events_.push_back(j);
      lines_.push_back(std::move(j));
    }
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

void StdioClient::pause_reading(bool paused) {
  std::lock_guard lock(mu_);
  paused_ = paused;
  cv_.notify_all();
}

// The condition runs with mu_ held, so it must read the lists directly: lines() or events() would
// lock the mutex a second time. Testing it again after the wait keeps the end of output from
// passing as success.
bool StdioClient::wait_for(const std::function<bool()>& ready, Millis timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ready() || eof_; }) && ready();
}

// A pipe may take only part of a long line, so the rest is written in further rounds. After
// close_input the loop does not run and nothing is sent.
void StdioClient::send_line(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0 && in_fd_ >= 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write to pavora failed: " << std::strerror(errno);
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void StdioClient::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

std::optional<Json> StdioClient::request(const std::string& cmd, const Json& args, Millis timeout) {
  Json id = next_id_++;
  Json line = Json::object();
  line["id"] = id;
  line["cmd"] = cmd;
  line["args"] = args;
  send_line(line.dump());
  return wait_reply(id, timeout);
}

Json StdioClient::call(const std::string& cmd, const Json& args, Millis timeout) {
  auto reply = request(cmd, args, timeout);
  if (!reply) {
    ADD_FAILURE() << "no reply to " << cmd << "\nstderr:\n" << stderr_text();
    return nullptr;
  }
  if (!reply->contains("result")) {
    ADD_FAILURE() << cmd << " failed: " << reply->dump();
    return nullptr;
  }
  return (*reply)["result"];
}

std::vector<Json> StdioClient::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

// Searches from the first line, so a reply that came before this call is found too. Ids must
// therefore not repeat within one client.
std::optional<Json> StdioClient::wait_reply(const Json& id, Millis timeout) {
  std::optional<Json> found;
  wait_for(
      [&] {
        for (const auto& l : lines_) {
          if (l.is_object() && !l.contains("event") && l.value("id", Json()) == id) {
            found = l;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool StdioClient::wait_lines(std::size_t count, Millis timeout) {
  return wait_for([&] { return lines_.size() >= count; }, timeout);
}

std::size_t StdioClient::mark() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

// Events that arrived between the mark and this call count as well. match runs under mu_ and must
// not call a client method that locks it.
std::optional<Json> StdioClient::wait_event(const std::function<bool(const Json&)>& match,
                                            std::size_t since, Millis timeout) {
  std::optional<Json> found;
  wait_for(
      [&] {
        for (std::size_t i = since; i < events_.size(); ++i) {
          if (match(events_[i])) {
            found = events_[i];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<Json> StdioClient::wait_event(const std::string& name, std::size_t since,
                                            Millis timeout) {
  return wait_event([&](const Json& e) { return e["event"] == name; }, since, timeout);
}

std::vector<Json> StdioClient::events(const std::string& name, std::size_t since) const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (std::size_t i = since; i < events_.size(); ++i) {
    if (events_[i]["event"] == name) out.push_back(events_[i]);
  }
  return out;
}

std::string StdioClient::terminal_text(const std::string& internal_id, std::size_t since) const {
  std::string text;
  for (const auto& e : events("terminal-data", since)) {
    if (e["payload"]["internalId"] == internal_id) text += e["payload"]["data"].get<std::string>();
  }
  return text;
}

bool StdioClient::wait_terminal_text(const std::string& internal_id, const std::string& needle,
                                     std::size_t since, Millis timeout) {
  return wait_for(
      [&] {
        // Rebuilt from the mark on each wake, so a needle split across two events is still found.
        std::string text;
        for (std::size_t i = since; i < events_.size(); ++i) {
          const auto& e = events_[i];
          if (e["event"] == "terminal-data" && e["payload"]["internalId"] == internal_id) {
            text += e["payload"]["data"].get<std::string>();
          }
        }
        return text.find(needle) != std::string::npos;
      },
      timeout);
}

// waitpid has no timeout, hence the polling. A child can be reaped only once, so its status is
// kept for later calls. Death by signal 9 gives 128 + 9 = 137.
std::optional<int> StdioClient::wait_exit(Millis timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

int StdioClient::finish(Millis timeout) {
  close_input();
  if (auto status = wait_exit(timeout)) return *status;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Recorded so that a later finish, such as the destructor's, returns at once and does not
    // signal a reaped pid.
    status_ = -1;
  }
  return -1;
}

std::string StdioClient::stderr_text() const {
  std::ifstream in(stderr_path_);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Arguments in cmdline are separated by null bytes and compared whole, so /tmp/a does not match
// /tmp/ab. The break counts a process once even if it repeats the argument; a zombie's cmdline is
// empty and matches nothing.
int count_processes_with_arg(const std::string& arg) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process reaped while it is read is simply not counted.
    std::string cmdline = engine::read_file(entry.path() / "cmdline").value_or("");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      auto end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      if (cmdline.compare(start, end - start, arg) == 0) {
        ++count;
        break;
      }
      start = end + 1;
    }
  }
  return count;
}

// The check runs at least once, even with a zero timeout, and holds no client lock, so it may call
// client methods.
bool eventually(const std::function<bool()>& check, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace pavora::testing
