/*
 * Replaces GLib's log writer with one that feeds spdlog. The writer picks the domain and the text
 * out of a record's fields, asks GLib whether its default would drop the record, and hands the
 * rest to a per-domain clone of the application logger. The clones are cached under a mutex, since
 * records can come from several threads, and the cache is emptied when the application logger
 * changes.
 */
#include "shell/platform/gtk/glib_log.hpp"

#include <glib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/log.hpp"

namespace pavora::platform {
namespace {

void log_glib_record(GLogLevelFlags level, const char* domain, std::string_view message);

// GLib, GTK and WebKit records go to the application log under their own log domain.
GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                   gpointer /*data*/) noexcept {
  const char* domain = nullptr;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = value;
    if (key == "MESSAGE" && value != nullptr) {
      // A negative length marks a zero-terminated string; otherwise the value is exactly that many
      // bytes and may lack a terminator.
      message = fields[i].length < 0
                    ? std::string_view(value)
                    : std::string_view(value, static_cast<size_t>(fields[i].length));
    }
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  try {
    log_glib_record(level, domain, message);
  } catch (...) {
    return G_LOG_WRITER_UNHANDLED;
  }
  return G_LOG_WRITER_HANDLED;
}

void log_glib_record(GLogLevelFlags level, const char* domain, std::string_view message) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  static std::shared_ptr<spdlog::logger> cloned_from;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(mu);
    // The window's log gains its file once the launch knows it is the window.
    if (auto base = engine::app_log(); base != cloned_from) {
      loggers.clear();
      cloned_from = std::move(base);
    }
    std::string name = domain != nullptr ? domain : "glib";
    auto& slot = loggers[name];
    if (!slot) slot = engine::app_log()->clone(name);
    logger = slot;
  }
  auto lvl = spdlog::level::debug;
  // Bits are tested, not compared, as a level can carry flags such as G_LOG_FLAG_FATAL; what
  // matches none stays at debug.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    lvl = spdlog::level::err;
  } else if (level & G_LOG_LEVEL_WARNING) {
    lvl = spdlog::level::warn;
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    lvl = spdlog::level::info;
  }
  logger->log(lvl, "{}", message);
}

}  // namespace

void forward_glib_log() {
  g_log_set_writer_func(write_glib_record, nullptr, nullptr);
}

}  // namespace pavora::platform
