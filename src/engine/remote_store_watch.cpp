#include "engine/remote_store_watch.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/id_capture.hpp"
#include "engine/log.hpp"
#include "engine/remote.hpp"
#include "engine/remote_store.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/transcript.hpp"
#include "engine/transcript_tail.hpp"
#include "engine/usage_table.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

// Each poll is a round trip over the shared connection: less often than on this computer.
constexpr auto kRemotePoll = 1000ms;
// The host's clock is read to the second: a thread made this long before the agent started (by
// that clock) is not its own.
constexpr auto kClockSlack = 2s;
// How far back from a transcript's end its latest usage is looked for, and in what steps: a few
// round trips at most.
constexpr TailReadLimits kRemoteUsageTail{std::uint64_t{4} * kRemoteReadChunk,
                                          std::size_t{4} * 1024 * 1024, kRemoteReadChunk};

std::mutex runner_mu;
HostRunner& runner_slot() {
  static auto* runner = new HostRunner();
  return *runner;
}

HostRunner host_runner() {
  std::lock_guard lock(runner_mu);
  return runner_slot();
}

bool gate_open(const std::weak_ptr<Guarded<bool>>& output_open) {
  auto open = output_open.lock();
  if (!open) return false;
  std::lock_guard lock(open->mu);
  return open->value;
}

// The remote agents watched now, of every host, and the thread each is in: which of them a new
// thread in a host's store belongs to is decided among the agents of that host (as typed).
struct RemoteAgent {
  std::uint64_t serial = 0;
  std::string remote;
  WaitingAgent agent;
};

class RemoteAgents {
 public:
  std::uint64_t add(std::string remote, WaitingAgent agent) {
    std::lock_guard lock(mu_);
    agents_.push_back({++serial_, std::move(remote), std::move(agent)});
    return serial_;
  }
  void set_thread(std::uint64_t serial, const std::optional<std::string>& thread,
                  WallClock::time_point since) {
    std::lock_guard lock(mu_);
    for (auto& a : agents_) {
      if (a.serial != serial) continue;
      a.agent.thread = thread;
      a.agent.started = since;
    }
  }
  void remove(std::uint64_t serial) {
    std::lock_guard lock(mu_);
    std::erase_if(agents_, [&](const RemoteAgent& a) { return a.serial == serial; });
  }
  std::vector<WaitingAgent> of_host(const std::string& remote) {
    std::lock_guard lock(mu_);
    std::vector<WaitingAgent> out;
    for (const auto& a : agents_) {
      if (a.remote == remote) out.push_back(a.agent);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<RemoteAgent> agents_;
  std::uint64_t serial_ = 0;
};

RemoteAgents& remote_agents() {
  // Never destroyed: watch threads may still run while the process exits.
  static auto* agents = new RemoteAgents();
  return *agents;
}

// Reads the transcript on the host from `offset` on, a bounded chunk a round trip.
TranscriptReader remote_reader(HostRunner run, std::string remote, std::string rollout,
                               std::uint64_t offset) {
  return [run = std::move(run), remote = std::move(remote), rollout = std::move(rollout), offset](
             const std::function<void(std::string_view)>& feed,
             const std::function<bool()>& current) mutable {
    while (current()) {
      HostAnswer a =
          run(remote, remote_read_command(rollout, offset, kRemoteReadChunk), kRemoteReadChunk);
      if (a.status != 0 || a.out.empty()) return;
      offset += a.out.size();
      feed(a.out);
      if (a.out.size() < kRemoteReadChunk) return;
    }
  };
}

// One remote agent's watch: its host, its session and what it knows of the host's store.
struct Watch {
  std::shared_ptr<AppHandle> app;
  std::weak_ptr<AppState> state;
  std::weak_ptr<Guarded<bool>> gate;
  HostRunner run;
  std::string id;
  std::string remote;
  std::string folder;
};

std::optional<WallClock::time_point> host_time(const Watch& w, const std::string& command) {
  HostAnswer a = w.run(w.remote, command, 64);
  if (a.status != 0) return std::nullopt;
  return parse_host_time(a.out);
}

std::optional<RolloutMeta> read_meta(const Watch& w, const std::string& path, bool& decided) {
  decided = false;
  HostAnswer first = w.run(w.remote, remote_first_line_command(path, kRolloutFirstLineLimit),
                           kRolloutFirstLineLimit);
  if (first.status != 0) return std::nullopt;
  const auto nl = first.out.find('\n');
  // Still being written: next time, unless it is already longer than any first line.
  if (nl == std::string::npos) {
    decided = first.out.size() >= kRolloutFirstLineLimit;
    return std::nullopt;
  }
  decided = true;
  return parse_rollout_meta(std::string_view(first.out).substr(0, nl));
}

// The thread's file on the host; a resumed agent may take a moment to open it.
std::optional<RemoteRollout> find_thread(const Watch& w, const std::string& thread) {
  for (int attempt = 0; attempt < 20 && gate_open(w.gate); ++attempt) {
    HostAnswer a = w.run(w.remote, remote_find_rollout_command(thread), 1 << 16);
    if (auto found = parse_found_rollout(a.status == 0 ? a.out : "")) return found;
    std::this_thread::sleep_for(kRemotePoll);
  }
  app_log()->info("No Codex transcript to follow on {} internal_id={}", w.remote, w.id);
  return std::nullopt;
}

// Shows the latest usage a transcript's end holds, as the app's start does for transcripts on
// this computer; never over news that arrived first.
void restore_usage(const Watch& w, const RemoteRollout& rollout) {
  auto latest = read_latest_usage(
      rollout.size,
      [&](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
        HostAnswer a = w.run(w.remote, remote_read_command(rollout.path, offset, length), length);
        if (a.status != 0) return std::nullopt;
        return std::move(a.out);
      },
      kRemoteUsageTail);
  auto live = w.state.lock();
  if (!latest || !live) return;
  std::lock_guard lock(live->sessions_mu);
  if (find_session(live->sessions, w.id)) restore_session_usage(*w.app, live->usage, w.id, *latest);
}

// Follows `rollout` from its start, or, for a thread that began before this attach, from its end
// (what is there belongs to an earlier run) after showing its latest usage.
void follow(const Watch& w, const RemoteRollout& rollout, bool from_start) {
  if (!from_start) restore_usage(w, rollout);
  follow_transcript(w.app, w.state, w.id, w.remote + ":" + rollout.path,
                    remote_reader(w.run, w.remote, rollout.path, from_start ? 0 : rollout.size),
                    kRemotePoll, w.gate);
}

// The record's id: nullopt while it has none; "" when the record is gone.
std::optional<std::string> record_id(const Watch& w) {
  auto state = w.state.lock();
  if (!state) return "";
  std::lock_guard lock(state->sessions_mu);
  const Session* s = find_session(state->sessions, w.id);
  if (!s) return "";
  return s->codex_id;
}

// The earliest time (host's clock) a thread of this agent can have: when its tmux session was
// made, which for an agent attached again predates this attach. `fallback` when tmux does not
// say (its session may still be on its way).
WallClock::time_point agent_since(const Watch& w, WallClock::time_point fallback) {
  const std::string command = remote_session_created_command(remote_session_name(w.id));
  for (int attempt = 0; attempt < 10 && gate_open(w.gate); ++attempt) {
    if (auto created = host_time(w, command)) return std::min(*created, fallback);
    std::this_thread::sleep_for(500ms);
  }
  return fallback;
}

void watch_store(const Watch& w, WallClock::time_point started, std::optional<std::string> thread) {
  // The host's clock names the threads' times.
  const auto skew =
      host_time(w, remote_clock_command()).value_or(WallClock::now()) - WallClock::now();
  const auto attached = started + skew - kClockSlack;
  auto since = agent_since(w, attached);
  const auto registered =
      remote_agents().add(w.remote, WaitingAgent{w.id, w.folder, since, thread});
  struct Unregister {
    std::uint64_t serial;
    ~Unregister() { remote_agents().remove(serial); }
  } unregister{registered};

  // A thread taken (learnt, or begun since): followed, and newer threads of the folder than it
  // are the agent's next ones.
  const auto enter = [&](const std::string& to, const RemoteRollout& rollout,
                         WallClock::time_point created, bool from_start) {
    thread = to;
    since = std::max(since, created);
    remote_agents().set_thread(registered, thread, since);
    follow(w, rollout, from_start);
  };
  // The thread the record names on its own (known at the start, or printed by the agent).
  const auto enter_known = [&](const std::string& to, bool from_start) {
    thread = to;
    remote_agents().set_thread(registered, thread, since);
    auto rollout = find_thread(w, to);
    if (!rollout) return;
    bool decided = false;
    auto meta = read_meta(w, rollout->path, decided);
    // A thread begun before this attach: its past was an earlier run's to answer.
    enter(to, *rollout, meta ? meta->created : since,
          from_start && meta && meta->created >= attached);
  };
  if (thread) enter_known(*thread, false);

  std::set<std::string> decided;
  while (gate_open(w.gate)) {
    auto known = record_id(w);
    if (known && known->empty()) return;  // deleted
    if (known != thread && known) enter_known(*known, !thread.has_value());

    const auto days = remote_day_folders(since, WallClock::now() + skew);
    HostAnswer listing = w.run(w.remote, remote_list_rollouts_command(days), 1 << 20);
    struct Found {
      RolloutMeta meta;
      std::string path;
    };
    std::vector<Found> found;
    for (const auto& path : parse_rollout_listing(listing.status == 0 ? listing.out : "")) {
      if (decided.contains(path) || !gate_open(w.gate)) continue;
      bool done = false;
      auto meta = read_meta(w, path, done);
      if (done) decided.insert(path);
      if (meta && meta->created > since) found.push_back({std::move(*meta), path});
    }
    // Oldest first: an agent that began two threads since the last look ends in the newer one.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.meta.created < b.meta.created;
    });
    for (const auto& [meta, path] : found) {
      auto match =
          match_rollout(meta, remote_folder_form(meta.cwd), remote_agents().of_host(w.remote));
      if (match != w.id) continue;
      auto live = w.state.lock();
      if (!live) return;
      const bool taken = thread ? move_agent_to_thread(*w.app, *live, w.id, *thread, meta.id)
                                : record_agent_id(*w.app, *live, w.id, meta.id);
      live.reset();
      if (!taken) continue;
      app_log()->info("Codex thread found in the store on {} internal_id={} file={}", w.remote,
                      w.id, path);
      // Begun while nobody watched (before this attach): its past was not ours to answer.
      const bool from_start = meta.created >= attached;
      RemoteRollout rollout{path, 0};
      if (!from_start) {
        auto sized = find_thread(w, meta.id);
        if (!sized) {
          // Its end is not known: following it from its start would answer its past again.
          thread = meta.id;
          remote_agents().set_thread(registered, thread, since);
          continue;
        }
        rollout = *sized;
      }
      enter(meta.id, rollout, meta.created, from_start);
    }
    std::this_thread::sleep_for(kRemotePoll);
  }
}

}  // namespace

void set_host_runner(HostRunner runner) {
  std::lock_guard lock(runner_mu);
  runner_slot() = std::move(runner);
}

void watch_remote_conversation(const std::shared_ptr<AppHandle>& app,
                               const std::shared_ptr<AppState>& state, const Session& session,
                               bool resume, WallClock::time_point started,
                               const std::shared_ptr<Guarded<bool>>& output_open) {
  HostRunner run = host_runner();
  if (!output_open || !run || !session.remote) return;
  if (session.codex_id && !resume) return;
  Watch w{app,
          state,
          output_open,
          std::move(run),
          session.internal_id,
          *session.remote,
          remote_folder_form(session.working_dir)};
  start_detached(
      "remote store " + session.internal_id,
      [w = std::move(w), started, thread = session.codex_id] { watch_store(w, started, thread); });
}

}  // namespace pavora::engine
