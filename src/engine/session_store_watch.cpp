#include "engine/session_store_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/folder_watch.hpp"
#include "engine/id_capture.hpp"
#include "engine/log.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/transcript.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The bound on every wait for a change: the scan also runs this often without notification.
constexpr auto kRescanEvery = 500ms;
// How long a resumed agent's rollout file is looked for before following is given up.
constexpr int kFindRolloutAttempts = 20;
constexpr auto kFindRolloutEvery = 500ms;

bool gate_open(const std::weak_ptr<Guarded<bool>>& output_open) {
  auto open = output_open.lock();
  if (!open) return false;
  std::lock_guard lock(open->mu);
  return open->value;
}

struct Waiter {
  std::uint64_t serial = 0;
  std::shared_ptr<AppHandle> app;
  std::weak_ptr<AppState> state;
  WaitingAgent agent;
  fs::path sessions_dir;
  std::weak_ptr<Guarded<bool>> output_open;
};

// Still watched: the agent runs and its record is still where the watch left it (without an id
// while it waits for its first thread, else in the thread it was last seen in).
bool still_waiting(const Waiter& w) {
  if (!gate_open(w.output_open)) return false;
  auto state = w.state.lock();
  if (!state) return false;
  std::lock_guard lock(state->sessions_mu);
  const Session* s = find_session(state->sessions, w.agent.internal_id);
  return s && s->codex_id == w.agent.thread;
}

// The store's day folders (local dates, as the agent names them) that can hold a thread made
// since `since`, newest last; at most a week's worth.
std::vector<fs::path> day_folders(const fs::path& sessions_dir, WallClock::time_point since) {
  std::vector<fs::path> out;
  const auto now = WallClock::now();
  auto from = std::max(since - 24h, now - 24h * 7);
  // Half-day steps: a day the clock goes forward on is only 23 hours long, and a whole-day step
  // from late in the evening before it would pass over it.
  for (auto t = from; t <= now + 24h; t += 12h) {
    const std::time_t tt = WallClock::to_time_t(t);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    fs::path p = sessions_dir / name;
    if (out.empty() || out.back() != p) out.push_back(std::move(p));
  }
  return out;
}

// The folders to be told about: each day folder that exists, else its deepest existing parent
// (where the next folder down will appear).
std::vector<fs::path> folders_to_watch(const std::vector<fs::path>& days) {
  std::set<fs::path> out;
  for (const auto& day : days) {
    fs::path p = day;
    std::error_code ec;
    for (int up = 0; up < 5 && !fs::is_directory(p, ec); ++up) p = p.parent_path();
    if (fs::is_directory(p, ec)) out.insert(p);
  }
  return {out.begin(), out.end()};
}

// Gives the agent the thread it made: its first (the record learns its id), or another one it
// began (the record moves to it). Either way the thread began with this agent, so its whole
// transcript is new, and its follower replaces any earlier one of the session.
// `current` is the thread the agent is in now, as this scan knows it (it may have moved earlier
// in the same scan).
bool take_thread(const Waiter& w, const std::optional<std::string>& current,
                 const RolloutMeta& meta, const fs::path& rollout) {
  auto state = w.state.lock();
  if (!state) return false;
  app_log()->info("Codex thread found in session store internal_id={} file={}", w.agent.internal_id,
                  rollout.string());
  const bool taken =
      current ? move_agent_to_thread(*w.app, *state, w.agent.internal_id, *current, meta.id)
              : record_agent_id(*w.app, *state, w.agent.internal_id, meta.id);
  if (!taken) return false;
  if (auto open = w.output_open.lock()) {
    follow_agent_transcript(w.app, w.state, w.agent.internal_id, w.sessions_dir, rollout, 0, open);
  }
  return true;
}

// The one store watcher of the process: the running agents of every store, one thread while
// any runs.
class StoreWatcher {
 public:
  void add(Waiter w) {
    std::lock_guard lock(mu_);
    w.serial = ++serial_;
    waiters_.push_back(std::move(w));
    if (running_) {
      watch_.wake();
      return;
    }
    running_ = start_detached("session store watcher", [this] { run(); });
  }

 private:
  void run() {
    // Files already decided (matched, not a thread, or of nobody's folder): never read again.
    std::set<fs::path> decided;
    for (;;) {
      std::vector<Waiter> waiting;
      {
        std::lock_guard lock(mu_);
        waiting = waiters_;
      }
      // Checked without mu_: add() is called by agent starts that hold the session list.
      std::set<std::uint64_t> done;
      for (const auto& w : waiting) {
        if (!still_waiting(w)) done.insert(w.serial);
      }
      std::erase_if(waiting, [&](const Waiter& w) { return done.contains(w.serial); });
      {
        std::lock_guard lock(mu_);
        std::erase_if(waiters_, [&](const Waiter& w) { return done.contains(w.serial); });
        if (waiters_.empty()) {
          running_ = false;
          return;
        }
      }
      std::map<fs::path, std::vector<const Waiter*>> by_store;
      for (const auto& w : waiting) by_store[w.sessions_dir].push_back(&w);
      std::vector<fs::path> watched;
      for (const auto& [dir, waiters] : by_store) {
        auto earliest = waiters.front()->agent.started;
        for (const auto* w : waiters) earliest = std::min(earliest, w->agent.started);
        auto days = day_folders(dir, earliest);
        for (auto& [serial, thread] : scan(days, earliest, waiters, decided)) {
          std::lock_guard lock(mu_);
          for (auto& w : waiters_) {
            if (w.serial == serial) w.agent.thread = thread;
          }
        }
        for (auto& f : folders_to_watch(days)) watched.push_back(std::move(f));
      }
      watch_.watch(watched);
      watch_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kRescanEvery));
    }
  }

  // The threads agents took, by waiter serial.
  std::map<std::uint64_t, std::string> scan(const std::vector<fs::path>& days,
                                            WallClock::time_point earliest,
                                            const std::vector<const Waiter*>& waiters,
                                            std::set<fs::path>& decided) {
    std::map<std::uint64_t, std::string> taken;
    std::vector<WaitingAgent> agents;
    agents.reserve(waiters.size());
    for (const auto* w : waiters) agents.push_back(w->agent);
    struct Found {
      RolloutMeta meta;
      fs::path path;
    };
    std::vector<Found> found;
    for (const auto& day : days) {
      std::error_code ec;
      for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_rollout_file_name(path.filename().string()) || decided.contains(path)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          decided.insert(path);
          continue;
        }
        // Unchanged since before the first waiting agent started: an older thread.
        const auto mtime = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (mtime + 2s < earliest) {
          decided.insert(path);
          continue;
        }
        auto first = read_first_line(path);
        if (first.kind == FirstLine::Incomplete) continue;  // still being written: next time
        decided.insert(path);
        if (first.kind != FirstLine::Complete) continue;
        if (auto meta = parse_rollout_meta(first.text)) found.push_back({*meta, path});
      }
    }
    // Oldest first: an agent that began two threads since the last scan ends in the newer one.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.meta.created < b.meta.created;
    });
    for (const auto& [meta, path] : found) {
      auto match = match_rollout(meta, agents);
      if (!match) continue;
      auto agent = std::find_if(agents.begin(), agents.end(),
                                [&](const WaitingAgent& a) { return a.internal_id == *match; });
      if (agent == agents.end()) continue;
      for (const auto* w : waiters) {
        if (w->agent.internal_id != *match || !take_thread(*w, agent->thread, meta, path)) continue;
        taken[w->serial] = meta.id;
        agent->thread = meta.id;
      }
    }
    return taken;
  }

  std::mutex mu_;
  std::vector<Waiter> waiters_;
  std::uint64_t serial_ = 0;
  bool running_ = false;
  FolderWatch watch_;
};

StoreWatcher& store_watcher() {
  // Never destroyed: its thread may still run while the process exits.
  static auto* watcher = new StoreWatcher();
  return *watcher;
}

void follow_resumed(std::shared_ptr<AppHandle> app, std::weak_ptr<AppState> state,
                    std::string internal_id, std::string id, fs::path sessions_dir,
                    std::weak_ptr<Guarded<bool>> output_open) {
  std::string name = "transcript finder " + internal_id;
  start_detached(std::move(name), [app = std::move(app), state = std::move(state),
                                   internal_id = std::move(internal_id), id = std::move(id),
                                   sessions_dir = std::move(sessions_dir),
                                   output_open = std::move(output_open)] {
    for (int attempt = 0; attempt < kFindRolloutAttempts && gate_open(output_open); ++attempt) {
      if (auto rollout = find_rollout(sessions_dir, id)) {
        std::error_code ec;
        const auto size = fs::file_size(*rollout, ec);
        // From the end: what is there already was answered in an earlier run.
        follow_agent_transcript(app, state, internal_id, sessions_dir, *rollout, ec ? 0 : size,
                                output_open);
        return;
      }
      std::this_thread::sleep_for(kFindRolloutEvery);
    }
    app_log()->info("No Codex transcript to follow internal_id={}", internal_id);
  });
}

}  // namespace

void watch_agent_conversation(const std::shared_ptr<AppHandle>& app,
                              const std::shared_ptr<AppState>& state, const Session& session,
                              bool resume, WallClock::time_point started,
                              const std::shared_ptr<Guarded<bool>>& output_open) {
  if (!output_open) return;
  const fs::path sessions_dir = codex_sessions_dir_from_env();
  if (session.codex_id && !resume) return;
  if (session.codex_id) {
    follow_resumed(app, state, session.internal_id, *session.codex_id, sessions_dir, output_open);
  }
  Waiter w;
  w.app = app;
  w.state = state;
  w.agent = WaitingAgent{session.internal_id, agent_folder_form(session.working_dir), started,
                         session.codex_id};
  w.sessions_dir = sessions_dir;
  w.output_open = output_open;
  store_watcher().add(std::move(w));
}

}  // namespace pavora::engine
