#include "engine/logs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "engine/file_io.hpp"
#include "engine/paths.hpp"
#include "engine/utf8.hpp"

namespace pavora::engine {
namespace fs = std::filesystem;

namespace {

// Opens for appending, creating the file (readable by the user alone: a terminal log holds
// whatever the agent printed) and, when that is what the open lacked, its private folder with
// missing parents. -1 on failure.
int open_append(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) {
    ensure_private_dir(path.parent_path());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  return fd;
}

// Writes all of `data` to a freshly opened file; errors end the attempt silently.
void append_file(const fs::path& path, std::string_view data) {
  int fd = open_append(path);
  if (fd < 0) return;
  write_all(fd, data);
  ::close(fd);
}

// Both rotation and append happen under this lock, so two writers never rotate the same file
// twice or append to a file that is being renamed.
std::mutex& renderer_log_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

bool is_terminal_id(std::string_view id) {
  std::string_view digits;
  if (id.starts_with("local-")) {
    digits = id.substr(6);
  } else if (id.starts_with("task-")) {
    digits = id.substr(5);
  } else {
    return false;
  }
  if (digits.empty() || digits.size() > 20) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<fs::path> log_path(std::string_view id) {
  if (!is_terminal_id(id)) return std::nullopt;
  return app_log_dir() / ("terminal-" + std::string(id) + ".log");
}

void append_log(std::string_view id, std::string_view text) {
  auto path = log_path(id);
  if (!path) return;
  append_file(*path, text);
}

OutputLogAppender::OutputLogAppender(std::string_view id) : path_(log_path(id)) {}

OutputLogAppender::~OutputLogAppender() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputLogAppender::append(std::string_view text) {
  if (!path_) return;
  if (fd_ >= 0 && !still_linked(fd_)) {  // removed: start a new file
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) fd_ = open_append(*path_);
  if (fd_ >= 0) write_all(fd_, text);
}

std::string read_session_log(std::string_view id) {
  auto path = log_path(id);
  if (!path) return {};
  auto data = read_file(*path);
  if (!data) return {};
  if (is_valid_utf8(*data)) return std::move(*data);
  // The reader may be appending a character right now: its first bytes are there, the rest is
  // not yet. Only that unfinished tail is left out (the next read has it whole); bytes that can
  // never form a character show as U+FFFD, as they did when they were first sent.
  std::string text;
  text.reserve(data->size());
  Utf8Stream utf8;
  utf8.decode(*data, text);
  return text;
}

std::string read_session_log_tail(std::string_view id, std::uint64_t max_bytes) {
  auto path = log_path(id);
  if (!path || max_bytes == 0) return {};
  std::ifstream in(*path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto size = static_cast<std::uint64_t>(std::streamoff(in.tellg()));
  if (size <= max_bytes) {
    in.seekg(0);
  } else {
    // One byte before the tail as well: when it is a line feed the tail already starts a line.
    in.seekg(static_cast<std::streamoff>(size - max_bytes - 1));
  }
  // max_bytes < size here, so one byte more cannot overflow even at the top of the range.
  const std::uint64_t want = size <= max_bytes ? size : max_bytes + 1;
  std::string data(static_cast<std::size_t>(want), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t start = 0;
  if (size > max_bytes) {
    const auto line_end = data.find('\n');
    if (line_end != std::string::npos && line_end + 1 < data.size()) {
      start = line_end + 1;
    } else {
      start = 1;  // no line start in the tail: skip to the first whole character
      while (start < data.size() && start < 4 &&
             (static_cast<unsigned char>(data[start]) & 0xC0) == 0x80) {
        ++start;
      }
    }
  }
  // As with the whole log: a character still being appended is left for the next read.
  std::string text;
  Utf8Stream utf8;
  utf8.decode(std::string_view(data).substr(start), text);
  return text;
}

std::uint64_t session_log_size(std::string_view id) {
  auto path = log_path(id);
  if (!path) return 0;
  std::error_code ec;
  auto size = fs::file_size(*path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

void delete_session_log(std::string_view id) {
  auto path = log_path(id);
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

namespace {

std::string renderer_line(const RendererEntry& e) {
  std::string line = "[" + now_iso() + "][renderer:";
  line.append(e.scope);
  line.append("] ");
  line.append(e.msg);
  if (e.ctx && !e.ctx->is_null()) {
    line.push_back(' ');
    line.append(dump_sorted(*e.ctx, -1));
  }
  // One line must not pass the cap by itself: the rest of it is cut, at a character boundary.
  if (line.size() + 1 > kRendererLogCap) {
    std::string cut;
    Utf8Stream utf8;
    utf8.decode(std::string_view(line).substr(0, kRendererLogCap - 1 - kRendererCutMark.size()),
                cut);
    cut.append(kRendererCutMark);
    line = std::move(cut);
  }
  line.push_back('\n');
  return line;
}

}  // namespace

CommandResponse log_renderer(std::string_view scope, std::string_view msg, const Json* ctx) {
  const RendererEntry entry{scope, msg, ctx};
  return log_renderer_entries(std::span(&entry, 1));
}

CommandResponse log_renderer_entries(std::span<const RendererEntry> entries) {
  try {
    const fs::path dir = app_data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path path = dir / "renderer.log";
    std::lock_guard lock(renderer_log_mutex());
    auto size = fs::file_size(path, ec);
    std::uint64_t on_disk = ec ? 0 : static_cast<std::uint64_t>(size);
    // The lines go out in one write, except where the cap makes the file begin anew.
    std::string pending;
    for (const auto& e : entries) {
      std::string line;
      try {
        line = renderer_line(e);
      } catch (...) {  // a line that cannot be built is simply missing
        continue;
      }
      // Capped: the UI logs several lines per output chunk, so an uncapped file grows forever.
      if (on_disk + pending.size() + line.size() > kRendererLogCap) {
        if (!pending.empty()) append_file(path, pending);
        pending.clear();
        fs::rename(path, dir / "renderer.log.1", ec);
        on_disk = 0;
      }
      pending.append(line);
    }
    if (!pending.empty()) append_file(path, pending);
  } catch (...) {  // lines that cannot be written are simply missing
  }
  return CommandResponse::success();
}

}  // namespace pavora::engine
