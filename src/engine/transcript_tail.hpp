#pragma once

// The latest usage in a transcript that may be hundreds of megabytes long, read backwards from
// its end in bounded steps, so a restart shows each session's usage without reading its whole
// conversation.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/transcript_usage.hpp"

namespace pavora::engine {

struct TailReadLimits {
  // How far back from the end to look at most.
  std::uint64_t max_bytes = std::uint64_t{16} * 1024 * 1024;
  // Longer lines are skipped whole.
  std::size_t max_line = std::size_t{4} * 1024 * 1024;
  std::size_t chunk = std::size_t{64} * 1024;
};

struct LatestUsage {
  std::optional<std::string> model;  // the last turn_context's
  // The last token_count with info; counts it lacks come from the token_counts before it.
  std::optional<TokenInfo> info;
  std::string info_time;
  std::optional<RateLimits> limits;  // the last token_count with rate limits
  std::string limits_time;
  std::uint64_t bytes_read = 0;  // for the benchmark: how much of the file was read
};

// Reads `path` from its end until the last model, token info and rate limits are all found,
// the start of the file is reached, or `limits.max_bytes` were read. A last line without its
// line end (still being written) counts only when it is whole JSON. nullopt when the file
// cannot be opened; memory stays within one chunk plus one line.
std::optional<LatestUsage> read_latest_usage(const std::filesystem::path& path,
                                             const TailReadLimits& limits = {});

// Reads `length` bytes of a transcript from `offset`; nullopt (or fewer bytes) when it cannot.
using TailChunkReader =
    std::function<std::optional<std::string>(std::uint64_t offset, std::size_t length)>;
// read_latest_usage over a transcript of `size` bytes that `read` reads (a file on another
// machine). nullopt when a read fails before anything was found.
std::optional<LatestUsage> read_latest_usage(std::uint64_t size, const TailChunkReader& read,
                                             const TailReadLimits& limits = {});

}  // namespace pavora::engine
