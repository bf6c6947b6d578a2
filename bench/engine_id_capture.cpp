// Agent id capture over output that never holds an id: 128 MiB and then 256 MiB of agent output
// (hex-like text, near misses of an id on every line) pushed through the session output path
// with capture on. Prints the process's peak memory for each run (reset in between) and, last,
// the ratio of their times: linear capture gives about 2, flat memory the same peak twice.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "engine/agent.hpp"
#include "engine/app_state.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/terminal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pavora;
using Clock = std::chrono::steady_clock;

// Counts the agent's bytes; the terminal turns each "\n" into "\r\n", so "\r" is not counted.
class CountingApp : public engine::AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_terminal_data(std::string_view, std::string_view data) override {
    std::uint64_t n = 0;
    for (char c : data) n += (c != '\r');
    std::lock_guard lock(mu_);
    bytes_ += n;
    if (bytes_ >= target_) cv_.notify_all();
  }
  bool wait_for(std::uint64_t target, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    target_ = target;
    return cv_.wait_for(lock, timeout, [&] { return bytes_ >= target_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t bytes_ = 0;
  std::uint64_t target_ = ~0ULL;
};

void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// One run: seconds from the start of the agent to its last byte.
double run(std::uint64_t mib, const std::string& workdir) {
  ::setenv("PVR_FAKE_CODEX_FLOOD", std::to_string(mib * 1024 * 1024).c_str(), 1);
  auto app = std::make_shared<CountingApp>();
  auto state = std::make_shared<engine::AppState>();
  engine::Session s;
  s.internal_id = "local-" + std::to_string(mib);
  s.working_dir = workdir;
  s.mode = "normal";
  state->sessions.push_back(s);
  const auto t0 = Clock::now();
  // Resume form without an id: capture runs, no status requests are typed.
  engine::spawn_session_pty(app, state, s, true);
  if (!app->wait_for(mib * 1024 * 1024, std::chrono::seconds(900))) {
    throw std::runtime_error("run timed out");
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  engine::kill_session_pty(*state, s.internal_id);
  if (state->sessions[0].codex_id) throw std::runtime_error("an id was found in the filler");
  engine::delete_session_log(s.internal_id);
  return secs;
}

}  // namespace

int main() {
  const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/bin";
  const char* old_path = std::getenv("PATH");
  ::setenv("PATH", (fixtures.string() + ":" + (old_path ? old_path : "")).c_str(), 1);
  engine::set_app_log(std::make_shared<spdlog::logger>(engine::kLogTarget));

  char tmpl[] = "/tmp/pavora-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  fs::create_directories(root / "work");
  ::setenv("PVR_FAKE_CODEX_QUIET", "1", 1);
  ::setenv("PVR_FAKE_CODEX_EXIT", "1", 1);
  ::unsetenv("PVR_FAKE_CODEX_RECORD");

  int status = 0;
  try {
    // The machine is shared: each size runs twice and counts its better run.
    const std::string work = (root / "work").string();
    reset_peak_memory();
    const double t128 = std::min(run(128, work), run(128, work));
    const double peak128 = peak_memory_mib();
    reset_peak_memory();
    const double t256 = std::min(run(256, work), run(256, work));
    const double peak256 = peak_memory_mib();
    std::printf("128 MiB: %.2f s, peak memory %.1f MiB\n", t128, peak128);
    std::printf("256 MiB: %.2f s, peak memory %.1f MiB\n", t256, peak256);
    std::printf("capture time ratio 256/128: %.2f\n", t256 / t128);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_id_capture: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
