// Snapshots of a large folder and the list of what changed, through the real git: a generated
// repository of 20,000 committed files (200 folders of 100), then
//   - the first baseline of a session there (the private index is empty: every file hashed),
//   - a snapshot with nothing changed,
//   - get_session_changes after 50 files were edited, through the command table.
// Goals: a snapshot under 2 s, get_session_changes under 300 ms. The headline figure is last.
//
// The folders are made under the first argument, or else beside this program.

#include <spdlog/sinks/null_sink.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/log.hpp"
#include "engine/session.hpp"
#include "shell/changes/changes_service.hpp"
#include "shell/changes/snapshot_store.hpp"
#include "shell/commands.hpp"
#include "shell/git_worktree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pavora;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time (user and system) of this process and of the programs it waited for, in ms: on a
// busy machine it shows the work done where the wall clock shows mostly the wait for a core.
struct Cpu {
  double self = 0;
  double children = 0;
};
double cpu_ms(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
Cpu cpu_now() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {cpu_ms(self), cpu_ms(children)};
}

class NullHandle : public engine::AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
};

bool git_in(const shell::Git& git, const fs::path& dir, const std::vector<std::string>& args) {
  // Without automatic maintenance: a repack of the 20,000 new objects started in the background
  // by the commit would run during the measurements.
  std::vector<std::string> all = {"-c", "user.name=Bench", "-c", "user.email=bench@example.com",
                                  "-c", "gc.auto=0",       "-c", "maintenance.auto=false"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = shell::run_git(git, dir, all);
  if (!out.ok) std::fprintf(stderr, "git %s: %s\n", args.front().c_str(), out.error.c_str());
  return out.ok;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::absolute(argv[0]).parent_path();
  const fs::path root = base / ("changes-" + std::to_string(::getpid()));
  const fs::path repo = root / "repo";
  fs::create_directories(repo);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  engine::set_app_log(spdlog::null_logger_mt("bench"));
  auto git = shell::find_git();
  if (!git) {
    std::fprintf(stderr, "git is needed\n");
    return 1;
  }
  git->timeout = std::chrono::minutes(10);

  constexpr int kFolders = 200;
  constexpr int kPerFolder = 100;
  for (int d = 0; d < kFolders; ++d) {
    fs::path dir = repo / ("module" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kPerFolder; ++f) {
      std::ofstream out(dir / ("file" + std::to_string(f) + ".c"));
      for (int line = 0; line < 20; ++line) {
        out << "int f" << d << "_" << f << "_" << line << "(void) { return " << line << "; }\n";
      }
    }
  }
  if (!git_in(*git, repo, {"init", "-q", "-b", "main"}) || !git_in(*git, repo, {"add", "."}) ||
      !git_in(*git, repo, {"commit", "-q", "-m", "generated"})) {
    return 1;
  }

  auto state = std::make_shared<engine::AppState>();
  engine::Session s;
  s.internal_id = "local-1";
  s.label = "bench";
  s.created_at = s.last_used_at = engine::now_iso();
  s.working_dir = repo.string();
  s.mode = "normal";
  state->sessions.push_back(s);
  auto app = std::make_shared<NullHandle>();
  auto service =
      std::make_shared<shell::changes::ChangesService>(app, state, *git, root / "data" / "changes");
  state->statuses.listener = service;

  auto t0 = Clock::now();
  service->agent_started("local-1");
  service->drain();
  const double first = ms(Clock::now() - t0);

  shell::changes::SnapshotStore store(*git, root / "data" / "changes" / "local-1", repo);
  t0 = Clock::now();
  auto again = store.take();
  const double unchanged = ms(Clock::now() - t0);
  if (again.tree.empty()) {
    std::fprintf(stderr, "snapshot failed: %s\n", again.error.c_str());
    return 1;
  }

  for (int i = 0; i < 50; ++i) {
    std::ofstream(repo / ("module" + std::to_string(i * 4)) / "file7.c", std::ios::app)
        << "int added_" << i << "(void) { return 0; }\n";
  }
  shell::CommandContext ctx{app, state};
  const Json args = {{"internalId", "local-1"}, {"scope", "session"}};
  std::vector<double> runs;
  std::vector<Cpu> cpu;
  std::size_t files = 0;
  for (int run = 0; run < 5; ++run) {
    const Cpu cpu0 = cpu_now();
    t0 = Clock::now();
    auto outcome = shell::invoke_command(ctx, "get_session_changes", args);
    runs.push_back(ms(Clock::now() - t0));
    if (!outcome.ok() || (*outcome.result)["ok"] != true) {
      std::fprintf(stderr, "get_session_changes failed: %s\n",
                   outcome.ok() ? outcome.result->dump().c_str() : outcome.error.c_str());
      return 1;
    }
    files = (*outcome.result)["files"].size();
    const Cpu cpu1 = cpu_now();
    cpu.push_back({cpu1.self - cpu0.self, cpu1.children - cpu0.children});
  }
  state->statuses.listener.reset();
  service.reset();
  std::error_code ec;
  fs::remove_all(root, ec);

  std::printf("first baseline of %d files: %.1f ms (goal under 2000)\n", kFolders * kPerFolder,
              first);
  std::printf("snapshot with nothing changed: %.1f ms\n", unchanged);
  // Wall and CPU time of each run: the first one records the edits, the others find nothing new.
  std::string each;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    char one[96];
    std::snprintf(one, sizeof one, "%s%.0f (CPU git %.0f, pavora %.0f)", i ? ", " : "", runs[i],
                  cpu[i].children, cpu[i].self);
    each += one;
  }
  std::printf("get_session_changes runs, ms: %s\n", each.c_str());
  std::printf("get_session_changes with %zu files changed, worst of 5: %.1f ms (goal under 300)\n",
              files, *std::max_element(runs.begin(), runs.end()));
  return 0;
}
