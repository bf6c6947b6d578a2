#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <memory>

namespace pavora::shell {

// The application log: every record (trace and up) to a console stream and to
// <log dir>/pvr-shell.log.log (the file target adds its own ".log" to the configured name
// "pvr-shell.log"), one line each: "[YYYY-MM-DD][HH:MM:SS][app_lib][LEVEL] message", UTC.
// A file larger than 40000 bytes at start is begun anew. With an empty `log_dir` only the
// console gets the lines: a launch that may yet hand over to a running window must leave that
// window's log alone. Calling it again replaces the logger.
enum class ConsoleStream { Stdout, Stderr };
std::shared_ptr<spdlog::logger> init_logging(ConsoleStream console,
                                             const std::filesystem::path& log_dir);

// Waits (at most a second) until the console has every line logged so far, for a process about
// to end without running destructors. False when the console took too long.
bool flush_logging();

// The line formatter above, for any sink.
void apply_log_format(spdlog::sinks::sink& sink);

inline constexpr const char* kShellLogName = "pvr-shell.log";
inline constexpr std::uintmax_t kShellLogStartLimit = 40000;

}  // namespace pavora::shell
