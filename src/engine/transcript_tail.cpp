#include "engine/transcript_tail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/pty.hpp"

namespace pavora::engine {
namespace {

// Takes whole lines, last first; stops wanting them once everything is found.
struct Collector {
  LatestUsage& out;
  bool done() const { return out.model && info_done() && out.limits; }
  void take(std::string_view line) {
    auto usage = usage_in_transcript_line(line);
    if (!usage) return;
    if (usage->model && !out.model) out.model = std::move(usage->model);
    if (usage->info && !out.info) {
      out.info = usage->info;
      out.info_time = usage->time;
    } else if (usage->info) {
      // Read from the newest line back: the counts before stand in, as they would have stayed
      // on show while the agent ran.
      fill_missing_counts(*out.info, *usage->info);
    }
    if (usage->limits && !out.limits) {
      out.limits = usage->limits;
      out.limits_time = usage->time;
    }
  }

 private:
  bool info_done() const { return out.info && out.info->total && out.info->last; }
};

// One line being gathered backwards: its pieces, the last one first.
class LineBack {
 public:
  explicit LineBack(std::size_t max_line) : max_line_(max_line) {}
  // Pieces are only collected here and joined once in finish(), which spares moving the text for
  // each chunk put before it.
  void prepend(std::string_view piece) {
    if (overlong_) return;
    if (size_ + piece.size() > max_line_) {
      overlong_ = true;
      std::vector<std::string>().swap(pieces_);
      return;
    }
    pieces_.emplace_back(piece);
    size_ += piece.size();
  }
  // The whole line (nothing when it was too long), and a fresh start.
  std::optional<std::string> finish() {
    std::optional<std::string> line;
    if (!overlong_) {
      line.emplace();
      line->reserve(size_);
      // "world" prepended first and "hello " second come out as "hello world".
      for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) line->append(*it);
    }
    pieces_.clear();
    size_ = 0;
    overlong_ = false;
    return line;
  }

 private:
  std::size_t max_line_;
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
  bool overlong_ = false;
};

}  // namespace

std::optional<LatestUsage> read_latest_usage(std::uint64_t size, const TailChunkReader& read,
                                             const TailReadLimits& limits) {
  LatestUsage out;
  Collector collect{out};
  LineBack line(limits.max_line);
  // A chunk of 0 would ask for nothing and never move `pos`.
  const std::size_t chunk_size = std::max<std::size_t>(limits.chunk, 1);
  auto pos = size;
  while (pos > 0 && out.bytes_read < limits.max_bytes && !collect.done()) {
    // With 100000 bytes and chunks of 65536, the first read starts at 34464 and the second takes
    // the 34464 bytes before it.
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>({chunk_size, pos, limits.max_bytes - out.bytes_read}));
    auto bytes = read(pos - want, want);
    // Shrank or failed under us: keep what we have.
    if (!bytes || bytes->size() != want) {
      if (out.bytes_read == 0) return std::nullopt;
      break;
    }
    pos -= want;
    out.bytes_read += want;
    std::string_view chunk(*bytes);
    // A chunk "b\nc\n" gives an empty line, then "c"; "b" waits, since its start may lie in the
    // chunk before.
    while (!collect.done()) {
      const auto nl = chunk.rfind('\n');
      if (nl == std::string_view::npos) {
        line.prepend(chunk);
        break;
      }
      line.prepend(chunk.substr(nl + 1));
      if (auto whole = line.finish()) collect.take(*whole);
      chunk = chunk.substr(0, nl);
    }
  }
  // The first line of the file, when the start was reached.
  if (pos == 0 && !collect.done()) {
    // If the loop ended before the start was reached, the gathered piece lacks its beginning and
    // is left out.
    if (auto whole = line.finish()) collect.take(*whole);
  }
  return out;
}

std::optional<LatestUsage> read_latest_usage(const std::filesystem::path& path,
                                             const TailReadLimits& limits) {
  pty::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  // Fixes the size once: what is appended during the read is not seen.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return std::nullopt;
  std::string buf;
  auto usage = read_latest_usage(
      static_cast<std::uint64_t>(end),
      [&](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
        buf.resize(length);
        const ssize_t n = ::pread(fd.get(), buf.data(), length, static_cast<off_t>(offset));
        if (n < 0) return std::nullopt;
        // A short read shows as a size mismatch to the caller, which then stops.
        buf.resize(static_cast<std::size_t>(n));
        return buf;
      },
      limits);
  // An empty file is read as one that says nothing.
  return usage ? usage : std::optional<LatestUsage>(LatestUsage{});
}

}  // namespace pavora::engine
