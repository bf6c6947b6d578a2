// Stalls caused by storing the session list: 1,000 list changes (renames of one session in a
// list of 50) through the window's command path (invoke_command on the calling thread, events
// onto the window's event queue, drained by a stand-in for the main loop). Prints how long each
// command held the calling thread and how long a background thread that needs the list lock
// (an output reader recording an agent id) waited for it; the worst command last.
//
// The data folder is made under the first argument, or else beside this program (on the build
// disk: a memory file system would hide the cost of making each write durable).

#include <spdlog/sinks/null_sink.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/log.hpp"
#include "engine/session.hpp"
#include "engine/store.hpp"
#include "shell/commands.hpp"
#include "shell/platform/event_queue.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pavora;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::absolute(argv[0]).parent_path();
  const fs::path root = base / ("list-changes-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  engine::set_app_log(spdlog::null_logger_mt("bench"));

  auto state = std::make_shared<engine::AppState>();
  for (int i = 0; i < 50; ++i) {
    engine::Session s;
    s.internal_id = "local-" + std::to_string(1700000000000LL + i);
    s.label = "session " + std::to_string(i);
    s.created_at = s.last_used_at = engine::now_iso();
    s.working_dir = "/home/user/projects/project-" + std::to_string(i);
    s.mode = "normal";
    state->sessions.push_back(s);
  }
  engine::write_sessions_to_disk(state->sessions);

  auto queue = std::make_shared<platform::EventQueue>(platform::kEventQueueCapacity, [] {});
  auto app = std::make_shared<platform::QueueAppHandle>(queue);
  std::atomic<bool> done{false};
  std::thread main_loop([&] {
    while (!done) {
      if (queue->take(platform::kEventsPerDispatch).empty()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  // Takes the list lock every millisecond, as a reader recording an id would.
  std::vector<double> waits;
  std::thread prober([&] {
    while (!done) {
      auto t0 = Clock::now();
      { std::lock_guard lock(state->sessions_mu); }
      waits.push_back(ms(Clock::now() - t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  shell::CommandContext ctx{app, state, nullptr};
  std::vector<double> stalls;
  const std::string id = state->sessions[7].internal_id;
  for (int i = 0; i < 1000; ++i) {
    Json args = {{"internalId", id}, {"label", "renamed " + std::to_string(i)}};
    auto t0 = Clock::now();
    auto outcome = shell::invoke_command(ctx, "rename_session", args);
    stalls.push_back(ms(Clock::now() - t0));
    if (!outcome.ok()) {
      std::fprintf(stderr, "rename_session failed: %s\n", outcome.error.c_str());
      return 1;
    }
  }
  auto t0 = Clock::now();
  engine::flush_sessions_to_disk();
  const double flush = ms(Clock::now() - t0);
  done = true;
  prober.join();
  main_loop.join();

  const auto stored = engine::read_sessions_from_disk();
  const bool last_stored = stored.size() == 50 && stored[7].label == "renamed 999";
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!last_stored) {
    std::fprintf(stderr, "the last change is not on disk\n");
    return 1;
  }
  std::printf("list lock wait of a background thread: p99 %.3f ms, worst %.3f ms (%zu probes)\n",
              percentile(waits, 0.99), *std::max_element(waits.begin(), waits.end()), waits.size());
  std::printf("list change command: p50 %.3f ms, p99 %.3f ms\n", percentile(stalls, 0.5),
              percentile(stalls, 0.99));
  std::printf("final flush to disk: %.3f ms\n", flush);
  std::printf("worst stall of the command thread per list change: %.3f ms\n",
              *std::max_element(stalls.begin(), stalls.end()));
  return 0;
}
