/*
 * Watches agents' transcripts and turns the run markers found in assistant messages into events
 * for the page, with one thread per follower. follow_agent_transcript vets a local path and wraps
 * it in a reader, and follow_transcript puts any reader on its own thread, where follow polls it.
 * Bytes go from the reader through a LineSplitter, and each whole line then feeds the usage table
 * and the search for run requests. The table of followers is shared by all these threads: a
 * follower must claim its session before it reads, and it stops once a later claim or the closing
 * of the agent's output gate ends its turn.
 */
#include "engine/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.hpp"
#include "engine/session_store.hpp"
#include "engine/threads.hpp"
#include "engine/usage_table.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A longer line is dropped whole by the splitter, together with any run request in it.
constexpr std::size_t kMaxTranscriptLine = 4 * 1024 * 1024;
constexpr auto kFollowPoll = 200ms;
constexpr std::size_t kMaxLineJsonDepth = 64;
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

// No '\n' here, since lines are already split at it; '\r' counts, so the rest of a CRLF line end
// is trimmed off a command.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_front(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_front(s);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Raises only a to z before comparing, so the result does not depend on the locale; this works
// because kRunMarker itself holds capitals.
bool starts_with_marker(std::string_view s) {
  if (s.size() < kRunMarker.size()) return false;
  for (std::size_t i = 0; i < kRunMarker.size(); ++i) {
    const char a = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 'a' + 'A') : s[i];
    if (a != kRunMarker[i]) return false;
  }
  return true;
}

// A gate that no longer exists counts as closed: the follower holds it weakly and so does not keep
// it alive.
bool agent_still_runs(const std::weak_ptr<Guarded<bool>>& output_open) {
  auto open = output_open.lock();
  if (!open) return false;
  std::lock_guard lock(open->mu);
  return open->value;
}

// Which follower speaks for each session: a newer one (the agent was restarted, or it began
// another conversation) silences the one before it.
class Followers {
 public:
  // Makes a new follower the session's current one and tells the page it is followed.
  std::uint64_t claim(AppHandle& app, const std::string& id) {
    // The lock is held across the emit here and in release, so the page's events go out in the
    // same order as the table changes.
    std::lock_guard lock(mu_);
    // One counter serves all sessions and no number is given out twice, so an old follower cannot
    // match again after its entry was erased and claimed anew.
    const std::uint64_t generation = ++last_;
    current_[id] = generation;
    app.emit("agent-transcript", Json{{"following", true}, {"internalId", id}});
    return generation;
  }
  bool is_current(std::string_view id, std::uint64_t generation) {
    std::lock_guard lock(mu_);
    auto it = current_.find(id);
    return it != current_.end() && it->second == generation;
  }
  // A follower ends: only the current one may tell the page that nothing is followed now.
  void release(AppHandle& app, const std::string& id, std::uint64_t generation) {
    std::lock_guard lock(mu_);
    auto it = current_.find(id);
    // If follower 1 was replaced by follower 2, the entry holds 2 when 1 ends: 1 leaves it alone
    // and stays silent.
    if (it == current_.end() || it->second != generation) return;
    current_.erase(it);
    app.emit("agent-transcript", Json{{"following", false}, {"internalId", id}});
  }
  // The sessions whose transcripts are followed now, in id order.
  std::vector<std::string> ids() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    out.reserve(current_.size());
    for (const auto& entry : current_) out.push_back(entry.first);
    return out;
  }

 private:
  std::mutex mu_;
  // The transparent comparison lets is_current look up a string_view without building a string.
  std::map<std::string, std::uint64_t, std::less<>> current_;
  std::uint64_t last_ = 0;
};

Followers& followers() {
  // Never destroyed: followers may still run while the process exits.
  static auto* table = new Followers();
  return *table;
}

// Gives null for text nested deeper than kMaxLineJsonDepth and a discarded value for malformed
// text, without throwing for either; callers need only test is_object(). The 65th open level sets
// too_deep, which stays set, so the depth count no longer matters after that.
nlohmann::json parse_bounded(std::string_view text) {
  std::size_t depth = 0;
  bool too_deep = false;
  const auto limit_depth = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      if (++depth > kMaxLineJsonDepth) too_deep = true;
    } else if (event == E::object_end || event == E::array_end) {
      --depth;
    }
    return !too_deep;
  };
  nlohmann::json j = nlohmann::json::parse(text, limit_depth, false);
  return too_deep ? nlohmann::json() : j;
}

// The follower's thread body, whatever the transcript is read from.
void follow(AppHandle& app, const std::weak_ptr<AppState>& state, const std::string& id,
            const std::string& description, const TranscriptReader& read,
            std::chrono::milliseconds poll, const std::weak_ptr<Guarded<bool>>& output_open) {
  app_log()->info("Following Codex transcript internal_id={} file={}", id, description);
  const std::uint64_t generation = followers().claim(app, id);
  // Releasing in a destructor tells the page that following ended even when the reader or the line
  // handler throws.
  struct Release {
    AppHandle& app;
    const std::string& id;
    std::uint64_t generation;
    ~Release() { followers().release(app, id, generation); }
  } release{app, id, generation};
  const std::function<bool()> current = [&] {
    return agent_still_runs(output_open) && followers().is_current(id, generation);
  };
  // Every complete line of the transcript passes through here, once, in order.
  const auto on_line = [&](std::string_view line) {
    if (line.empty()) return;  // a bare line end says nothing, and a flood of them is cheap
    // The state is locked for one line at a time, so a follower does not keep it alive between
    // lines.
    if (auto live = state.lock()) note_transcript_line(app, live->usage, id, line);
    for (auto& command : run_requests_in_transcript_line(line)) {
      // Asked again before each command, because one line can hold several and the agent may stop
      // between two of them.
      if (!current()) return;
      app_log()->info("Run request from Codex transcript internal_id={}", id);
      app.emit("agent-run-request", Json{{"command", command}, {"internalId", id}});
    }
  };
  // Lives outside the polling loop so that a line written in two halves is joined across polls.
  LineSplitter splitter(kMaxTranscriptLine);
  const std::function<void(std::string_view)> feed = [&](std::string_view bytes) {
    splitter.feed(bytes, on_line);
  };
  while (current()) {
    read(feed, current);
    std::this_thread::sleep_for(poll);
  }
}

// Reads what the local file gained since `offset`.
TranscriptReader local_reader(fs::path file, std::uint64_t offset) {
  // Copies of the returned reader share this buffer but each has its own offset, so two copies
  // must not run at the same time.
  auto buf = std::make_shared<std::vector<char>>(65536);
  return [file = std::move(file), offset, buf](const std::function<void(std::string_view)>& feed,
                                               const std::function<bool()>& current) mutable {
    // Opened afresh on each poll, so a file put in place under the same name is picked up.
    // O_NONBLOCK keeps the open from hanging on a fifo, and O_NOFOLLOW refuses a link as the last
    // path component. After a failed open the offset stands and the next poll tries again.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // A file that shrank was replaced: the old one's unfinished last line ends with it (it must
    // not be glued to the new one's first line), and the new one is followed from its start.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < offset) {
      feed("\n");
      offset = 0;
    }
    while (current()) {
      // End of file and a read error both end this round; the offset has not moved, so the next
      // poll resumes at the same byte.
      const ssize_t n = ::pread(fd, buf->data(), buf->size(), static_cast<off_t>(offset));
      if (n <= 0) break;
      offset += static_cast<std::uint64_t>(n);
      feed(std::string_view(buf->data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
  };
}

}  // namespace

// For example, "  • [pvr_run]  make test" loses its leading spaces, the bullet and the space after
// it, matches the marker in any case, and yields "make test".
std::optional<std::string> run_command_in_line(std::string_view line) {
  std::string_view s = trim_front(line);
  // Some bullets take several bytes in UTF-8, hence the removal by size. Only one is removed: "- >
  // [PVR_RUN] ls" gives nothing.
  for (std::string_view bullet : {"›", ">", "•", "-"}) {
    if (s.starts_with(bullet)) {
      s = trim_front(s.substr(bullet.size()));
      break;
    }
  }
  if (!starts_with_marker(s)) return std::nullopt;
  std::string_view command = trim(s.substr(kRunMarker.size()));
  if (command.empty()) return std::nullopt;
  return std::string(command);
}

std::vector<std::string> run_requests_in_transcript_line(std::string_view line) {
  std::vector<std::string> out;
  // Most lines are tool calls, reasoning and token counts: skip them before parsing.
  if (line.find("output_text") == std::string_view::npos) return out;
  const nlohmann::json j = parse_bounded(line);
  if (!j.is_object() || j.value("type", "") != "response_item") return out;
  auto payload = j.find("payload");
  if (payload == j.end() || !payload->is_object()) return out;
  if (payload->value("type", "") != "message" || payload->value("role", "") != "assistant") {
    return out;
  }
  auto content = payload->find("content");
  if (content == payload->end() || !content->is_array()) return out;
  for (const auto& part : *content) {
    if (!part.is_object() || part.value("type", "") != "output_text") continue;
    auto text = part.find("text");
    if (text == part.end() || !text->is_string()) continue;
    // A view into j, which outlives the loop, so the message text is not copied.
    std::string_view rest = text->get_ref<const std::string&>();
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      if (auto command = run_command_in_line(rest.substr(0, nl))) {
        out.push_back(std::move(*command));
      }
      // Needed to end the loop after a last line without '\n': npos + 1 wraps to 0, and
      // remove_prefix would then take nothing away.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

void LineSplitter::feed(std::string_view bytes, const LineHandler& on_line) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // With a limit of 10, 8 bytes carried over plus a piece of 5 make 13, so the line is skipped
    // up to its '\n'; a line of exactly 10 still passes.
    if (!skipping_ && partial_.size() + piece.size() > max_line_) {
      skipping_ = true;
      // Swapping gives the memory back, where clear() could keep the capacity.
      std::string().swap(partial_);
    }
    if (nl == std::string_view::npos) {
      if (!skipping_) partial_.append(piece);
      return;
    }
    if (!skipping_) {
      if (partial_.empty()) {
        // A line that lies whole within one feed is passed on as a view of the caller's bytes,
        // without a copy.
        on_line(piece);
      } else {
        partial_.append(piece);
        on_line(partial_);
      }
    }
    // One long line must not pin its buffer for the rest of the run.
    if (partial_.capacity() > kKeptLineCapacity) {
      std::string().swap(partial_);
    } else {
      partial_.clear();
    }
    skipping_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

// Returns the resolved path, not the one given: local_reader opens with O_NOFOLLOW and would
// refuse a rollout named through a link.
std::optional<fs::path> followable_rollout(const fs::path& sessions_dir, const fs::path& rollout) {
  std::error_code ec;
  const fs::path store = fs::canonical(sessions_dir, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(rollout, ec);
  if (ec || !fs::is_regular_file(fs::symlink_status(target, ec)) || ec) return std::nullopt;
  // Compares whole path components, not characters, so "/a/sessions-old/x" does not count as
  // inside "/a/sessions". The store's path must be used up and the target must have something
  // left.
  const auto [store_end, target_end] =
      std::mismatch(store.begin(), store.end(), target.begin(), target.end());
  if (store_end != store.end() || target_end == target.end()) return std::nullopt;
  return target;
}

std::optional<fs::path> find_rollout(const fs::path& sessions_dir, std::string_view id) {
  // A thread kept in several files (one per day it was resumed on, in some versions) goes on in
  // the newest: names begin with their time.
  std::optional<fs::path> found;
  for_each_rollout(sessions_dir, [&](const fs::path& file) {
    // Compares file names only, without their folders; on equal names the one visited first stays.
    if (rollout_file_has_id(file.filename().string(), id) &&
        (!found || found->filename() < file.filename())) {
      found = file;
    }
    return true;
  });
  return found;
}

std::vector<std::string> followed_transcripts() {
  return followers().ids();
}

void follow_agent_transcript(std::shared_ptr<AppHandle> app, std::weak_ptr<AppState> state,
                             std::string internal_id, const fs::path& sessions_dir,
                             const fs::path& rollout, std::uint64_t offset,
                             std::weak_ptr<Guarded<bool>> output_open) {
  auto file = followable_rollout(sessions_dir, rollout);
  if (!file) {
    app_log()->warn(
        "Codex transcript not followed (not a file in the session store) "
        "internal_id={} file={}",
        internal_id, rollout.string());
    return;
  }
  follow_transcript(std::move(app), std::move(state), std::move(internal_id), file->string(),
                    local_reader(*file, offset), kFollowPoll, std::move(output_open));
}

void follow_transcript(std::shared_ptr<AppHandle> app, std::weak_ptr<AppState> state,
                       std::string internal_id, std::string description, TranscriptReader read,
                       std::chrono::milliseconds poll, std::weak_ptr<Guarded<bool>> output_open) {
  std::string name = "transcript follower " + internal_id;
  // The thread owns the app but holds the state and the gate weakly. The claim is made on that
  // thread, so if it cannot be started the page hears nothing and start_detached logs the failure.
  start_detached(std::move(name),
                 [app = std::move(app), state = std::move(state), id = std::move(internal_id),
                  description = std::move(description), read = std::move(read), poll,
                  output_open = std::move(output_open)] {
                   follow(*app, state, id, description, read, poll, output_open);
                 });
}

}  // namespace pavora::engine
