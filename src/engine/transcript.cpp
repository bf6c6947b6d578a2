#include "engine/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.hpp"
#include "engine/session_store.hpp"
#include "engine/threads.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxTranscriptLine = 4 * 1024 * 1024;
constexpr auto kFollowPoll = 200ms;
constexpr std::size_t kMaxJsonDepth = 64;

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

bool starts_with_marker(std::string_view s) {
  if (s.size() < kRunMarker.size()) return false;
  for (std::size_t i = 0; i < kRunMarker.size(); ++i) {
    const char a = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 'a' + 'A') : s[i];
    if (a != kRunMarker[i]) return false;
  }
  return true;
}

bool agent_still_runs(const std::weak_ptr<Guarded<bool>>& output_open) {
  auto open = output_open.lock();
  if (!open) return false;
  std::lock_guard lock(open->mu);
  return open->value;
}

nlohmann::json parse_bounded(std::string_view text) {
  std::size_t depth = 0;
  bool too_deep = false;
  const auto limit_depth = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      if (++depth > kMaxJsonDepth) too_deep = true;
    } else if (event == E::object_end || event == E::array_end) {
      --depth;
    }
    return !too_deep;
  };
  nlohmann::json j = nlohmann::json::parse(text, limit_depth, false);
  return too_deep ? nlohmann::json() : j;
}

}  // namespace

std::optional<std::string> run_command_in_line(std::string_view line) {
  std::string_view s = trim_front(line);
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
    std::string_view rest = text->get_ref<const std::string&>();
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      if (auto command = run_command_in_line(rest.substr(0, nl))) {
        out.push_back(std::move(*command));
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!skipping_) {
      if (partial_.size() + piece.size() > max_line_) {
        skipping_ = true;
        std::string().swap(partial_);
      } else {
        partial_.append(piece);
      }
    }
    if (nl == std::string_view::npos) return;
    if (!skipping_) lines.push_back(std::move(partial_));
    partial_.clear();
    skipping_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

std::optional<fs::path> find_rollout(const fs::path& sessions_dir, std::string_view id) {
  std::error_code ec;
  fs::recursive_directory_iterator it(sessions_dir, fs::directory_options::skip_permission_denied,
                                      ec);
  // YYYY/MM/DD: nothing deeper belongs to the store.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= 3) it.disable_recursion_pending();
    if (it->is_regular_file(ec) && rollout_file_has_id(it->path().filename().string(), id)) {
      return it->path();
    }
  }
  return std::nullopt;
}

namespace {

// One entry per running follower: a resumed agent's follower can start before the previous
// one of the same session has noticed its agent is gone.
struct FollowedTranscripts {
  std::mutex mu;
  std::multiset<std::string> ids;
};

FollowedTranscripts& followed() {
  static FollowedTranscripts registry;
  return registry;
}

}  // namespace

std::vector<std::string> followed_transcripts() {
  auto& registry = followed();
  std::lock_guard lock(registry.mu);
  std::vector<std::string> ids;
  for (const auto& id : registry.ids) {
    if (ids.empty() || ids.back() != id) ids.push_back(id);
  }
  return ids;
}

void follow_agent_transcript(std::shared_ptr<AppHandle> app, std::string internal_id,
                             fs::path rollout, std::uint64_t offset,
                             std::weak_ptr<Guarded<bool>> output_open) {
  std::string name = "transcript follower " + internal_id;
  start_detached(std::move(name), [app = std::move(app), id = std::move(internal_id),
                                   rollout = std::move(rollout), offset,
                                   output_open = std::move(output_open)]() mutable {
    app_log()->info("Following Codex transcript internal_id={} file={}", id, rollout.string());
    // The page takes no run requests from the screen of an agent whose transcript is followed.
    {
      auto& registry = followed();
      std::lock_guard lock(registry.mu);
      registry.ids.insert(id);
    }
    app->emit("agent-transcript", Json{{"following", true}, {"internalId", id}});
    struct Unfollow {
      AppHandle& app;
      const std::string& id;
      ~Unfollow() {
        {
          auto& registry = followed();
          std::lock_guard lock(registry.mu);
          auto at = registry.ids.find(id);
          if (at != registry.ids.end()) registry.ids.erase(at);
        }
        app.emit("agent-transcript", Json{{"following", false}, {"internalId", id}});
      }
    } unfollow{*app, id};
    LineSplitter splitter(kMaxTranscriptLine);
    std::vector<std::string> lines;
    std::vector<char> buf(65536);
    while (agent_still_runs(output_open)) {
      const int fd = ::open(rollout.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd >= 0) {
        struct stat st {};
        // A file that shrank was replaced: follow the new one from its start.
        if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < offset) offset = 0;
        for (;;) {
          const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
          if (n <= 0) break;
          offset += static_cast<std::uint64_t>(n);
          splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), lines);
        }
        ::close(fd);
      }
      for (const auto& line : lines) {
        for (auto& command : run_requests_in_transcript_line(line)) {
          if (!agent_still_runs(output_open)) return;
          app_log()->info("Run request from Codex transcript internal_id={}", id);
          app->emit("agent-run-request", Json{{"command", command}, {"internalId", id}});
        }
      }
      lines.clear();
      std::this_thread::sleep_for(kFollowPoll);
    }
  });
}

}  // namespace pavora::engine
