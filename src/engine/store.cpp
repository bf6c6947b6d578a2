#include "engine/store.hpp"

#include "engine/file_io.hpp"
#include "engine/paths.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

fs::path sessions_path() {
  return app_data_dir() / "sessions.json";
}

// Missing: no file. Invalid: a file that cannot be read as a list; `out` is left as it was.
enum class FileState { Missing, Valid, Invalid };

FileState read_list(const fs::path& path, std::vector<Session>& out) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return FileState::Missing;
  Json j = Json::parse(read_file(path).value_or(std::string()), nullptr, false);
  if (j.is_discarded()) return FileState::Invalid;
  auto list = sessions_from_json(j);
  if (!list) return FileState::Invalid;
  out = std::move(*list);
  return FileState::Valid;
}

}  // namespace

std::vector<Session> read_sessions_from_disk() {
  std::vector<Session> list;
  if (read_list(sessions_path(), list) != FileState::Valid) return {};
  return list;
}

void write_sessions_to_disk(const std::vector<Session>& list) {
  const fs::path path = sessions_path();
  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);

  // A file we cannot read back as a list may still hold sessions someone wants: keep it.
  std::vector<Session> ignored;
  if (read_list(path, ignored) == FileState::Invalid) {
    auto bad = dir / ("sessions.json.bad-" +
                      std::to_string(epoch_millis(std::chrono::system_clock::now())));
    fs::rename(path, bad, ec);
  }

  // A crash mid-write leaves the old list or the new one, never a torn file.
  AtomicWriteOptions options;
  options.sync_folder = true;
  write_file_atomic(path, to_json(list).dump(2), options);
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
