#include "shell/logging.hpp"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "shell/queued_sink.hpp"

namespace pavora::shell {
namespace {

// Upper-case level names as the log format wants them (spdlog's own are lower case).
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& /*tm*/,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = "TRACE";
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// One queue per console stream, kept from one logger to the next: the lines of the logger
// replaced and of its successor reach the console in the order they were logged.
std::mutex console_mu;
std::shared_ptr<QueuedSink> stdout_console;
std::shared_ptr<QueuedSink> stderr_console;
std::shared_ptr<QueuedSink> console_in_use;

std::shared_ptr<QueuedSink> console_sink(ConsoleStream console) {
  std::lock_guard lock(console_mu);
  auto& sink = console == ConsoleStream::Stdout ? stdout_console : stderr_console;
  if (!sink) {
    if (console == ConsoleStream::Stdout) {
      sink = std::make_shared<QueuedSink>(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    } else {
      sink = std::make_shared<QueuedSink>(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
  }
  console_in_use = sink;
  return sink;
}

}  // namespace

void apply_log_format(spdlog::sinks::sink& sink) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  sink.set_formatter(std::move(formatter));
}

std::shared_ptr<spdlog::logger> init_logging(ConsoleStream console,
                                             const std::filesystem::path& log_dir) {
  std::vector<spdlog::sink_ptr> sinks;
  // The console is read by another process, which may be slow or stop reading: its lines are
  // written by a thread of their own, so no thread that logs (the window's, above all) waits
  // for it. The file takes each line at once, so it is whole up to the moment of a crash.
  sinks.push_back(console_sink(console));

  if (!log_dir.empty()) {
    std::error_code ec;
    // The folder also holds the terminal logs: the user's alone, even when an older version
    // made it readable by others.
    engine::ensure_private_dir(log_dir);
    auto file = log_dir / (std::string(kShellLogName) + ".log");
    if (auto size = std::filesystem::file_size(file, ec); !ec && size > kShellLogStartLimit) {
      std::filesystem::remove(file, ec);
    }
    // Created here so that it starts private too; the sink then appends to it.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
      ::close(fd);
    }
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string()));
    } catch (const spdlog::spdlog_ex&) {
      // No log file: the console still gets every line.
    }
  }

  for (auto& sink : sinks) apply_log_format(*sink);
  auto logger = std::make_shared<spdlog::logger>(engine::kLogTarget, sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  engine::set_app_log(logger);
  return logger;
}

bool flush_logging() {
  std::shared_ptr<QueuedSink> sink;
  {
    std::lock_guard lock(console_mu);
    sink = console_in_use;
  }
  return !sink || sink->drain(QueuedSink::kDrainLimit);
}

}  // namespace pavora::shell
