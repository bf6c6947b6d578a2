// Command latency through `pavora --stdio`: round trips of `load_sessions`, one at a time, first
// with nothing running, then with 20 task terminals printing as fast as they can while this
// client reads every line the backend writes. Prints p50 and p99 of both, the output rate the
// client took in meanwhile, and last the p99 under output.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 20;
// With 200 sorted samples, p99 is the one at index 198, the second slowest, so a single stray
// round trip does not set the figure.
constexpr int kRoundTrips = 200;
// The printer: long lines of changing text, as a build or a test run prints them.
constexpr std::string_view kPrinter = "base64 -w 120 /dev/urandom";

// Owns the child process, both pipe ends and the thread that drains its output. Calls must come
// one at a time: there is a single reply slot, and a second caller's answer would overwrite the
// first's.
class Backend {
 public:
  Backend(const fs::path& data_home, const fs::path& cwd) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting in[1]; with a copy of its own it would never
    // see its input end when the destructor closes in_fd_. The dup2 actions below clear the flag
    // on 0 and 1.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // Both are replaced below; leaving the old entries in would put two values for one name in
      // the environment.
      if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("PATH=")) continue;
      env_text.emplace_back(v);
    }
    const char* path = std::getenv("PATH");
    env_text.push_back("XDG_DATA_HOME=" + data_home.string());
    env_text.push_back(std::string("PATH=") + PAVORA_FIXTURES_DIR + "/bin:" + (path ? path : ""));
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    // These pointers lead into the strings of env_text, which must not grow or change from here
    // until the spawn.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PAVORA_BINARY;
    std::string flag = "--stdio";
    char* argv[] = {program.data(), flag.data(), nullptr};
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed its copies of the child's ends by now. Were out[1] still open here,
    // read_loop would never reach end of file and the destructor's join would hang.
    if (rc != 0) throw std::runtime_error("could not start " + program);
    in_fd_ = in[1];
    out_fd_ = out[0];
    // Started in the constructor body because the thread uses mu_, cv_ and reply_, which are
    // declared after reader_ and so initialized later than it.
    reader_ = std::thread([this] { read_loop(); });
  }

  // Closing the input is the request to quit. The child then gets about 5 s (100 polls of 50 ms)
  // before it is killed.
  ~Backend() {
    if (in_fd_ >= 0) ::close(in_fd_);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the loop already reaped the child, this returns -1 rather than 0, so no signal goes to a
    // pid that may belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // The descriptor is closed only after the join, since the thread may still be reading from it.
    reader_.join();
    ::close(out_fd_);
  }

  // Sends one request and waits for the line that answers it; returns that line.
  std::string call(std::string_view cmd, std::string_view args = "{}") {
    long id;
    {
      std::lock_guard lock(mu_);
      id = next_id_++;
    }
    // Both cmd and args are pasted in unescaped: args must be valid JSON without a newline,
    // because a newline ends the request.
    std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) +
                       "\",\"args\":" + std::string(args) + "}\n";
    // A pipe may take only part of the line. A closed pipe shows up as -1 here because main
    // ignores SIGPIPE.
    for (std::size_t done = 0; done < line.size();) {
      ssize_t n = ::write(in_fd_, line.data() + done, line.size() - done);
      if (n <= 0) throw std::runtime_error("the backend's input closed");
      done += static_cast<std::size_t>(n);
    }
    // The comma keeps id 1 from matching the reply to id 12.
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    std::unique_lock lock(mu_);
    // The reply may arrive before this lock is taken; it then waits in reply_, and the condition
    // is tested before sleeping.
    if (!cv_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return eof_ || (!reply_.empty() && reply_.starts_with(prefix)); }) ||
        reply_.empty()) {
      throw std::runtime_error("no answer to " + std::string(cmd));
    }
    return std::exchange(reply_, {});
  }

  std::uint64_t bytes_read() const { return bytes_.load(); }

 private:
  // Reads everything as fast as it comes; only replies are looked at (the page would parse the
  // events too, but this measures the backend, not the client).
  void read_loop() {
    std::string buf(1 << 16, '\0');
    // Carries an unfinished line over to the next read: "ab" followed by "c\nde" gives the line
    // "abc" and leaves "de".
    std::string partial;
    for (;;) {
      ssize_t n = ::read(out_fd_, buf.data(), buf.size());
      if (n <= 0) break;
      bytes_ += static_cast<std::uint64_t>(n);
      std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        auto nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          partial.append(chunk);
          break;
        }
        partial.append(chunk.substr(0, nl));
        chunk.remove_prefix(nl + 1);
        // Other lines are dropped without taking the lock, so heavy output does not contend with
        // call().
        if (partial.starts_with("{\"id\":")) {
          std::lock_guard lock(mu_);
          reply_ = partial;
          cv_.notify_all();
        }
        partial.clear();
      }
    }
    // Set under the lock, or a call between testing its condition and falling asleep could miss
    // the wake-up and wait its full 30 s.
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string reply_;
  long next_id_ = 1;
  bool eof_ = false;
  std::atomic<std::uint64_t> bytes_{0};
};

struct Figures {
  double p50 = 0;
  double p99 = 0;
};

Figures round_trips(Backend& backend) {
  std::vector<double> ms;
  for (int i = 0; i < kRoundTrips; ++i) {
    auto t0 = Clock::now();
    backend.call("load_sessions");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // A user's actions come apart, not back to back.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(ms.begin(), ms.end());
  // Picks the sample at index q * size, capped at the last one: for 200 samples p50 is index 100.
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.50), at(0.99)};
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/pavora-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  fs::create_directories(root / "data");
  fs::create_directories(root / "work");
  int status = 0;
  try {
    // Scoped to the try block, so the child is shut down before its folders are removed, also when
    // something throws.
    Backend backend(root / "data", root / "work");
    // Untimed warm-up, so start-up cost stays out of the idle figures.
    for (int i = 0; i < 20; ++i) backend.call("load_sessions");
    Figures idle = round_trips(backend);

    const std::string payload = "{\"payload\":{\"command\":\"" + std::string(kPrinter) +
                                "\",\"working_dir\":\"" + (root / "work").string() + "\"}}";
    for (int i = 0; i < kSessions; ++i) {
      std::string answer = backend.call("start_terminal_task", payload);
      if (answer.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("a task did not start: " + answer);
      }
    }
    // Let the output reach its steady flow before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto before = backend.bytes_read();
    auto t0 = Clock::now();
    Figures busy = round_trips(backend);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // The span includes the 5 ms pauses, at least 1 s in all; 52428800 bytes over 2 s would give
    // 25 MiB/s.
    double rate = static_cast<double>(backend.bytes_read() - before) / (1024.0 * 1024.0) / secs;
    backend.call("stop_all_sessions");

    std::printf("command p50 ms idle, stdio: %.1f\n", idle.p50);
    std::printf("command p99 ms idle, stdio: %.1f\n", idle.p99);
    std::printf("output read while measuring, %d sessions printing: %.1f MiB/s\n", kSessions, rate);
    std::printf("command p50 ms with %d sessions printing, stdio: %.1f\n", kSessions, busy.p50);
    std::printf("command p99 ms with %d sessions printing, stdio: %.1f\n", kSessions, busy.p99);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stdio_command_latency: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
