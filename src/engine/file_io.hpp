#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavora::engine {

// Writes every byte, retrying short writes and EINTR. False on the first other error.
bool write_all(int fd, std::string_view data);

// True while the file open as `fd` still has a name in some folder; false once it was removed
// or when that cannot be asked. Asks for the link count alone where the system allows it: on
// Linux a stat that also reads the file's times makes its next write stamp them finely, and so
// write its inode to the journal, and the output log writes after every check. One
// implementation per system (file_links_*.cpp).
bool still_linked(int fd);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// How write_file_atomic creates the file.
struct AtomicWriteOptions {
  // Permission bits of the new file; subject to the umask unless `exact_mode`.
  unsigned mode = 0666;
  // The file gets exactly `mode` before any byte is written, whatever the umask.
  bool exact_mode = false;
  // The rename itself is made durable (the folder is fsynced).
  bool sync_folder = false;
};

// Replaces `path` in one step: a new temporary file in the same folder (created exclusively,
// never following a link), written, fsynced and renamed over the old file, so a crash leaves the
// old content or the new, never a torn file. Returns the failing call's message.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const AtomicWriteOptions& options = {});

}  // namespace pavora::engine
