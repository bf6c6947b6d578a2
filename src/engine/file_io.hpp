#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavora::engine {

// Writes every byte, retrying short writes and EINTR. False on the first other error.
bool write_all(int fd, std::string_view data);

// Replaces `path` in one step: a new temporary file in the same folder (created exclusively,
// never following a link), written, fsynced and renamed over the old file, so a crash leaves the
// old content or the new, never a torn file. With `exact_mode` the file gets exactly `mode`
// before any byte is written, whatever the umask; otherwise `mode` is subject to the umask. With
// `sync_folder` the rename itself is made durable. Returns the failing call's message.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes, unsigned mode, bool exact_mode,
                                             bool sync_folder = false);

}  // namespace pavora::engine
