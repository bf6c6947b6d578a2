#pragma once

// Reading files whose content someone else controls (a cloned repository's project files, the
// data folder's own files): only regular files, and never more than a cap, so a link to
// /dev/zero, a FIFO or a huge file cannot hang the caller or exhaust memory.

#include <cstddef>
#include <filesystem>
#include <string>

namespace pavora::engine {

// Project files are small hand-edited documents.
inline constexpr std::size_t kProjectFileCap = 1024 * 1024;

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Unreadable };

struct BoundedRead {
  ReadStatus status = ReadStatus::Unreadable;
  std::string text;   // the whole file when status is Ok
  std::string error;  // a message for the user otherwise, naming the file
};

// Reads all of `path` (links are followed) when it is a regular file of at most `cap` bytes.
// Anything that is not a regular file is refused without being opened for reading as one: a
// device is never read and a FIFO is never waited on.
BoundedRead read_regular_file(const std::filesystem::path& path, std::size_t cap);

}  // namespace pavora::engine
