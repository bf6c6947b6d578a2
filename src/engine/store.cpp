#include "engine/store.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "engine/bounded_read.hpp"
#include "engine/file_io.hpp"
#include "engine/json_input.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/threads.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

// Far beyond any real list (a record is a few hundred bytes); a bigger file is set aside unread.
constexpr std::size_t kSessionsFileCap = 64 * 1024 * 1024;

fs::path sessions_path() {
  return app_data_dir() / "sessions.json";
}

// Missing: no file. Invalid: a file that cannot be read as a list; `out` is left as it was and
// `why` says what is wrong, never quoting the file (it may hold a secret).
enum class FileState { Missing, Valid, Invalid };

FileState read_list(const fs::path& path, std::vector<Session>& out, std::string& why) {
  auto file = read_regular_file(path, kSessionsFileCap);
  if (file.status == ReadStatus::Missing) return FileState::Missing;
  if (file.status != ReadStatus::Ok) {
    why = file.error;
    return FileState::Invalid;
  }
  auto j = parse_outside_json(file.text, &why);
  if (!j) return FileState::Invalid;
  auto list = sessions_from_json(*j);
  if (!list) {
    why = "not a list of sessions";
    return FileState::Invalid;
  }
  out = std::move(*list);
  return FileState::Valid;
}

// Replaces the file in one step. A file we cannot read back as a list may still hold sessions
// someone wants: it is set aside first.
void store_list(const fs::path& path, const std::string& text) {
  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::vector<Session> ignored;
  std::string why;
  if (read_list(path, ignored, why) == FileState::Invalid) {
    auto bad = dir / ("sessions.json.bad-" +
                      std::to_string(epoch_millis(std::chrono::system_clock::now())));
    fs::rename(path, bad, ec);
    if (ec) {
      app_log()->error("{} is not a list of sessions ({}) and could not be moved aside: {}",
                       path.string(), why, ec.message());
    } else {
      app_log()->warn("{} is not a list of sessions ({}): moved to {}", path.string(), why,
                      bad.string());
    }
  }
  // A crash mid-write leaves the old list or the new one, never a torn file.
  AtomicWriteOptions options;
  options.sync_folder = true;
  if (auto error = write_file_atomic(path, text, options)) {
    app_log()->error("Failed to write {}: {}", path.string(), *error);
  }
}

// Writes sessions.json on a thread of its own, so the fsync that makes each version durable
// holds neither the list lock nor the thread that changed the list. Only the newest version
// waiting for a file is written; versions are written in the order they were handed over.
class SessionsFileWriter {
 public:
  void submit(fs::path path, std::string text) {
    std::lock_guard lock(mu_);
    ++submitted_;
    if (!pending_.empty() && pending_.back().path == path) {
      pending_.back().text = std::move(text);
      pending_.back().seq = submitted_;
    } else {
      pending_.push_back({std::move(path), std::move(text), submitted_});
    }
    if (!running_) {
      running_ = start_detached("sessions.json writer", [this] { run(); });
      // No thread: write here rather than lose the change.
      if (!running_) write_pending_locked();
    }
    wake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mu_);
    const std::uint64_t target = submitted_;
    done_.wait(lock, [&] { return written_ >= target || !running_; });
    if (written_ < target) write_pending_locked();
  }

 private:
  struct Item {
    fs::path path;
    std::string text;
    std::uint64_t seq;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      Item item = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      store_list(item.path, item.text);
      lock.lock();
      written_ = item.seq;
      done_.notify_all();
    }
  }

  void write_pending_locked() {
    while (!pending_.empty()) {
      store_list(pending_.front().path, pending_.front().text);
      written_ = pending_.front().seq;
      pending_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Item> pending_;
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;
  bool running_ = false;
};

// Never destroyed: its thread runs until the process ends.
SessionsFileWriter& sessions_file_writer() {
  static auto* writer = new SessionsFileWriter();
  return *writer;
}

}  // namespace

std::vector<Session> read_sessions_from_disk() {
  flush_sessions_to_disk();  // this process's own last change is part of what it reads
  std::vector<Session> list;
  std::string why;
  const fs::path path = sessions_path();
  if (read_list(path, list, why) == FileState::Invalid) {
    app_log()->warn(
        "{} could not be read ({}); no sessions are listed, and the file is moved aside at the "
        "next change",
        path.string(), why);
  }
  return list;
}

void write_sessions_to_disk(const std::vector<Session>& list) {
  // Serialised here, under the caller's lock, so the file shows one consistent state of the
  // list; written and made durable on the writer thread, off that lock.
  const Json json = to_json(list);
  std::string text;
  try {
    text = json.dump(2);
  } catch (const Json::type_error& e) {
    // A string that is not UTF-8 (a path from the file system, say) must not cost every other
    // record its place on disk: it is stored with U+FFFD in place of the bad bytes.
    app_log()->error("sessions.json: a record holds text that is not UTF-8, stored lossily: {}",
                     e.what());
    text = json.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  sessions_file_writer().submit(sessions_path(), std::move(text));
}

void flush_sessions_to_disk() {
  sessions_file_writer().flush();
}

void persist_and_announce(AppHandle& app, const std::vector<Session>& list) {
  write_sessions_to_disk(list);
  app.emit("sessions-updated", Json{{"sessions", to_json(list)}});
}

Session* find_session(std::vector<Session>& list, std::string_view internal_id) {
  for (auto& s : list) {
    if (s.internal_id == internal_id) return &s;
  }
  return nullptr;
}

}  // namespace pavora::engine
