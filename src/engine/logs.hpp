#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/responses.hpp"
#include "engine/session.hpp"

namespace pavora::engine {

// True for "local-<digits>" and "task-<digits>", the only ids that name a file.
bool is_terminal_id(std::string_view id);
// <app_data_dir>/logs/terminal-<id>.log, or nullopt for an id that names no file.
std::optional<std::filesystem::path> log_path(std::string_view id);

// Appends one output chunk to the id's output log (opened and closed per call). Errors ignored.
void append_log(std::string_view id, std::string_view text);

// The output log as its terminal's reader writes it: one append per chunk, but the file stays
// open between chunks (an open and a close per chunk cost the reader about a third of a
// pseudo-terminal's throughput). When the file has been removed it is created anew at the next
// append, as a per-chunk open would. Errors are ignored. Used by one reader thread only.
class OutputLogAppender {
 public:
  explicit OutputLogAppender(std::string_view id);
  OutputLogAppender(const OutputLogAppender&) = delete;
  OutputLogAppender& operator=(const OutputLogAppender&) = delete;
  ~OutputLogAppender();
  void append(std::string_view text);

 private:
  std::optional<std::filesystem::path> path_;
  int fd_ = -1;
};
// Whole output log ("" when missing or unreadable; an unfinished last character is left out and
// invalid bytes read as U+FFFD) and its size (0 when missing).
std::string read_session_log(std::string_view id);
std::uint64_t session_log_size(std::string_view id);
// At most the last `max_bytes` of the output log, starting where a line begins (or, in a tail
// without a line end, at the first whole character), decoded lossily so that a damaged byte
// cannot blank the answer. The whole log when it is no longer than that; "" when missing.
std::string read_session_log_tail(std::string_view id, std::uint64_t max_bytes);
// Deletes the output log; a missing file or a bad id is ignored.
void delete_session_log(std::string_view id);

// Appends "[<now_iso>][renderer:<scope>] <msg>[ <ctx as compact sorted JSON>]\n" to
// renderer.log with one write; rotates to renderer.log.1 past 8 MiB. A line that alone would
// pass 8 MiB is cut to fit and ends in kRendererCutMark. ctx null or absent: no
// context. Always ok.
CommandResponse log_renderer(std::string_view scope, std::string_view msg, const Json* ctx);

struct RendererEntry {
  std::string_view scope;
  std::string_view msg;
  const Json* ctx = nullptr;
};
// The same for many entries, in order, with one write (two where the file begins anew).
CommandResponse log_renderer_entries(std::span<const RendererEntry> entries);

inline constexpr std::uint64_t kRendererLogCap = 8ULL * 1024 * 1024;
// Ends a renderer line that was cut to fit under the cap.
inline constexpr std::string_view kRendererCutMark = " [cut]";

}  // namespace pavora::engine
