#include "engine/remote_store_watch.hpp"

#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engine/id_capture.hpp"
#include "engine/log.hpp"
#include "engine/remote_store.hpp"
#include "engine/store.hpp"
#include "engine/threads.hpp"
#include "engine/transcript.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;

// Each poll is a round trip over the shared connection: less often than on this computer.
constexpr auto kRemotePoll = 1000ms;
// A thread made this long before the agent started (by the host's clock) is not its own.
constexpr auto kClockSlack = 2s;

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

void follow(const std::shared_ptr<AppHandle>& app, const std::weak_ptr<AppState>& state,
            const std::string& id, const HostRunner& run, const std::string& remote,
            const std::string& rollout, std::uint64_t offset,
            const std::weak_ptr<Guarded<bool>>& output_open) {
  follow_transcript(app, state, id, remote + ":" + rollout,
                    remote_reader(run, remote, rollout, offset), kRemotePoll, output_open);
}

// The host's clock now, or this computer's when the host does not say.
WallClock::time_point host_clock(const HostRunner& run, const std::string& remote) {
  HostAnswer a = run(remote, remote_clock_command(), 64);
  long long seconds = 0;
  std::string_view text = a.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (a.status != 0 || ec != std::errc() || end != text.data() + text.size()) {
    return WallClock::now();
  }
  return WallClock::time_point(std::chrono::seconds(seconds));
}

// The record's id: nullopt while it has none; "" when the record is gone.
std::optional<std::string> record_id(const std::weak_ptr<AppState>& weak, const std::string& id) {
  auto state = weak.lock();
  if (!state) return "";
  std::lock_guard lock(state->sessions_mu);
  const Session* s = find_session(state->sessions, id);
  if (!s) return "";
  return s->codex_id;
}

void follow_known_thread(const std::shared_ptr<AppHandle>& app,
                         const std::weak_ptr<AppState>& state, const std::string& id,
                         const HostRunner& run, const std::string& remote,
                         const std::string& thread, const std::weak_ptr<Guarded<bool>>& output_open,
                         bool from_start);

// Waits for the thread the fresh agent makes in the host's store.
void find_first_thread(const std::shared_ptr<AppHandle>& app, const std::weak_ptr<AppState>& state,
                       const std::string& id, const HostRunner& run, const std::string& remote,
                       const std::string& folder, WallClock::time_point started,
                       const std::weak_ptr<Guarded<bool>>& output_open) {
  // The host's clock names the threads' times: the agent's start as the host saw it.
  const auto skew = host_clock(run, remote) - WallClock::now();
  const auto host_started = started + skew;
  std::set<std::string> decided;
  while (gate_open(output_open)) {
    // Learnt from the agent's own words meanwhile: its transcript is followed all the same.
    if (auto known = record_id(state, id)) {
      if (!known->empty())
        follow_known_thread(app, state, id, run, remote, *known, output_open, true);
      return;
    }
    const auto days = remote_day_folders(host_started, WallClock::now() + skew);
    HostAnswer listing = run(remote, remote_list_rollouts_command(days), 1 << 20);
    for (const auto& path : parse_rollout_listing(listing.status == 0 ? listing.out : "")) {
      if (decided.contains(path)) continue;
      HostAnswer first = run(remote, remote_first_line_command(path, kRolloutFirstLineLimit),
                             kRolloutFirstLineLimit);
      if (first.status != 0) continue;
      // Still being written: next time.
      if (first.out.find('\n') == std::string::npos) {
        if (first.out.size() < kRolloutFirstLineLimit) continue;
        decided.insert(path);
        continue;
      }
      decided.insert(path);
      auto meta = parse_rollout_meta(first.out.substr(0, first.out.find('\n')));
      if (!meta || remote_folder_form(meta->cwd) != folder ||
          meta->created + kClockSlack < host_started) {
        continue;
      }
      app_log()->info("Codex thread found in the store on {} internal_id={} file={}", remote, id,
                      path);
      auto live = state.lock();
      if (!live || !record_agent_id(*app, *live, id, meta->id)) return;
      follow(app, state, id, run, remote, path, 0, output_open);
      return;
    }
    std::this_thread::sleep_for(kRemotePoll);
  }
}

// Follows a known thread from its end (what is there was answered before), or from its start
// for a thread this agent made.
void follow_known_thread(const std::shared_ptr<AppHandle>& app,
                         const std::weak_ptr<AppState>& state, const std::string& id,
                         const HostRunner& run, const std::string& remote,
                         const std::string& thread, const std::weak_ptr<Guarded<bool>>& output_open,
                         bool from_start) {
  // A resumed agent may take a moment to open its file.
  for (int attempt = 0; attempt < 20 && gate_open(output_open); ++attempt) {
    HostAnswer a = run(remote, remote_find_rollout_command(thread), 1 << 16);
    if (auto found = parse_found_rollout(a.status == 0 ? a.out : "")) {
      follow(app, state, id, run, remote, found->path, from_start ? 0 : found->size, output_open);
      return;
    }
    std::this_thread::sleep_for(kRemotePoll);
  }
  app_log()->info("No Codex transcript to follow on {} internal_id={}", remote, id);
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
  std::weak_ptr<AppState> weak = state;
  std::weak_ptr<Guarded<bool>> gate = output_open;
  start_detached(
      "remote store " + session.internal_id,
      [app, weak, gate, run = std::move(run), id = session.internal_id, remote = *session.remote,
       thread = session.codex_id, folder = remote_folder_form(session.working_dir), started] {
        if (thread) {
          follow_known_thread(app, weak, id, run, remote, *thread, gate, false);
        } else {
          find_first_thread(app, weak, id, run, remote, folder, started, gate);
        }
      });
}

}  // namespace pavora::engine
