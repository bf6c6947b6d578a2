// Output throughput of a session terminal: the same flood of agent output (256 MiB in all by
// default, or the MiB given as the first argument) read by a bare reader that discards it (the
// most the pseudo-terminal can give) and through the engine's session output path (decoding,
// output log, "terminal-data" to a counting sink). Prints both figures, the CPU this process
// spent on each path per MiB and per read (the reader's own cost, which throughput on a shared
// machine hides: the flooding program and the kernel's terminal work take the rest; per read
// it is steady from run to run) and, last, their ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "engine/agent.hpp"
#include "engine/app_state.hpp"
#include "engine/child_env.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/pty.hpp"
#include "engine/terminal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pavora;
using Clock = std::chrono::steady_clock;

class CountingApp : public engine::AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_terminal_data(std::string_view, std::string_view data) override {
    std::lock_guard lock(mu_);
    bytes_ += data.size();
    ++chunks_;
    if (bytes_ >= target_) cv_.notify_all();
  }
  void expect(std::uint64_t target) {
    std::lock_guard lock(mu_);
    target_ = target;
    bytes_ = 0;
    chunks_ = 0;
  }
  std::uint64_t chunks() {
    std::lock_guard lock(mu_);
    return chunks_;
  }
  bool wait(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return bytes_ >= target_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t bytes_ = 0;
  std::uint64_t chunks_ = 0;
  std::uint64_t target_ = ~0ULL;
};

void set_flood_env(std::uint64_t bytes) {
  ::setenv("PVR_FAKE_CODEX_QUIET", "1", 1);
  ::setenv("PVR_FAKE_CODEX_EXIT", "1", 1);
  ::setenv("PVR_FAKE_CODEX_FLOOD", std::to_string(bytes).c_str(), 1);
  ::unsetenv("PVR_FAKE_CODEX_RECORD");
}

// Reads until the end of output and throws it away. Returns the bytes seen; `reads` counts the
// reads that gave bytes.
std::uint64_t bare_run(const std::string& workdir, std::uint64_t& reads) {
  auto pair = pty::open_pty({24, 80});
  if (!pair) throw std::runtime_error(pair.error());
  const std::string path = engine::compute_child_path(std::getenv("PATH"));
  auto program = engine::resolve_program("codex", path);
  if (!program) throw std::runtime_error("codex stand-in not found along PATH");
  pty::SpawnSpec spec{
      program->string(), "codex", {"-C", workdir}, engine::build_child_env(path), workdir};
  auto child = pty::spawn(pair.value().slave, spec);
  if (!child) throw std::runtime_error(child.error());
  pair.value().slave = pty::Fd();
  auto reader = pair.value().master.clone_reader();
  std::uint64_t total = 0;
  std::string buf(8192, '\0');
  for (long n; (n = reader.value().read(buf.data(), buf.size())) > 0;) {
    total += static_cast<std::uint64_t>(n);
    ++reads;
  }
  return total;
}

// CPU time of this whole process (every thread; the flooding child is not counted), in seconds.
double process_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t flood = (argc > 1 ? std::stoull(argv[1]) : 256ULL) * 1024 * 1024;
  // The stand-in agent lives with the test fixtures.
  const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/bin";
  const char* old_path = std::getenv("PATH");
  ::setenv("PATH", (fixtures.string() + ":" + (old_path ? old_path : "")).c_str(), 1);

  // The figures are the only output.
  auto quiet = std::make_shared<spdlog::logger>(engine::kLogTarget);
  engine::set_app_log(quiet);

  char tmpl[] = "/tmp/pavora-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  fs::create_directories(root / "work");
  const std::string workdir = (root / "work").string();

  int status = 0;
  try {
    // The machine is shared: the two paths take turns in rounds, and each is judged by its
    // best round, the one least disturbed by other work.
    constexpr int kRounds = 4;
    set_flood_env(flood / kRounds);
    double bare_best = 1e9, engine_best = 1e9;
    double bare_cpu = 1e9, engine_cpu = 1e9, bare_per_read = 1e9, engine_per_read = 1e9;
    std::uint64_t round_bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      double cpu0 = process_cpu();
      std::uint64_t reads = 0;
      round_bytes = bare_run(workdir, reads);
      bare_best = std::min(bare_best, std::chrono::duration<double>(Clock::now() - t0).count());
      double cpu = process_cpu() - cpu0;
      bare_cpu = std::min(bare_cpu, cpu);
      bare_per_read =
          std::min(bare_per_read, cpu / static_cast<double>(std::max<std::uint64_t>(reads, 1)));

      auto app = std::make_shared<CountingApp>();
      auto state = std::make_shared<engine::AppState>();
      engine::Session s;
      s.internal_id = "local-" + std::to_string(round + 1);
      s.working_dir = workdir;
      s.mode = "normal";
      // A resumed session that knows its id: decoding, log and events, no status requests and
      // no id search (engine_id_capture measures that).
      s.codex_id = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
      app->expect(round_bytes);
      t0 = Clock::now();
      cpu0 = process_cpu();
      engine::spawn_session_pty(app, state, s, true);
      if (!app->wait(std::chrono::seconds(600))) throw std::runtime_error("engine run timed out");
      engine_best = std::min(engine_best, std::chrono::duration<double>(Clock::now() - t0).count());
      cpu = process_cpu() - cpu0;
      engine_cpu = std::min(engine_cpu, cpu);
      engine_per_read = std::min(
          engine_per_read, cpu / static_cast<double>(std::max<std::uint64_t>(app->chunks(), 1)));
      engine::kill_session_pty(*state, s.internal_id);
      engine::delete_session_log(s.internal_id);
    }

    std::printf("bare reader: %.1f MiB/s (best of %d rounds of %.1f MiB)\n",
                mib(round_bytes) / bare_best, kRounds, mib(round_bytes));
    std::printf("engine path: %.1f MiB/s (best of %d rounds of %.1f MiB)\n",
                mib(round_bytes) / engine_best, kRounds, mib(round_bytes));
    std::printf("reader CPU ms per MiB: bare %.2f, engine path %.2f (least of %d rounds)\n",
                bare_cpu * 1000 / mib(round_bytes), engine_cpu * 1000 / mib(round_bytes), kRounds);
    std::printf("reader CPU us per read: bare %.2f, engine path %.2f (least of %d rounds)\n",
                bare_per_read * 1e6, engine_per_read * 1e6, kRounds);
    std::printf("engine/bare throughput ratio: %.2f\n", bare_best / engine_best);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_throughput: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
