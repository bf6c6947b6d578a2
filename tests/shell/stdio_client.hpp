#pragma once

// A client for `pavora --stdio`: spawns the backend as a child process and speaks its line
// protocol. Replies are matched by id; events are kept in arrival order so a test can wait for
// one that matches, starting from a mark taken before the action that causes it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_io.hpp"
#include "engine/json.hpp"

namespace pavora::testing {

// The id the stand-in agent is told to print.
inline constexpr const char* kAgentId = "0199A1B2-C3D4-7E8F-9A0B-1C2D3E4F5A6B";

// One line of a Codex transcript in which the assistant says `text`.
inline std::string transcript_answer_line(const std::string& text) {
  Json line{{"type", "response_item"},
            {"payload",
             {{"type", "message"},
              {"role", "assistant"},
              {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}}}};
  return line.dump() + "\n";
}

// A whole file as text; "" when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  return engine::read_file(path).value_or("");
}

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StdioClient {
 public:
  struct Options {
    std::filesystem::path data_home;                       // XDG_DATA_HOME of the backend
    std::vector<std::pair<std::string, std::string>> env;  // set (or, with value "\x01", unset)
    std::filesystem::path cwd;                             // empty: this process's
    // Standard error is a pipe nobody reads, as a console whose reader stopped.
    bool stalled_stderr = false;
  };

  explicit StdioClient(const Options& options);
  ~StdioClient();
  StdioClient(const StdioClient&) = delete;
  StdioClient& operator=(const StdioClient&) = delete;

  // Sends {"id", "cmd", "args"} with a fresh numeric id and waits for its reply object;
  // nullopt on timeout.
  std::optional<Json> request(const std::string& cmd, const Json& args = Json::object(),
                              Millis timeout = 20s);
  // The `result` of a request; records a test failure (and returns null) on an error reply or
  // a timeout.
  Json call(const std::string& cmd, const Json& args = Json::object(), Millis timeout = 20s);

  void send_line(const std::string& line);
  void close_input();
  // While paused, the backend's output is left unread (after at most one more read), so it
  // queues up on the backend's side as behind a slow page.
  void pause_reading(bool paused);

  // Every line read so far, in order, parsed (a line that is not JSON is kept as a string).
  std::vector<Json> lines() const;
  std::optional<Json> wait_reply(const Json& id, Millis timeout = 20s);
  // Waits until `count` lines have been read.
  bool wait_lines(std::size_t count, Millis timeout = 20s);

  // Events: a mark is the number of events seen so far.
  std::size_t mark() const;
  std::optional<Json> wait_event(const std::function<bool(const Json& event)>& match,
                                 std::size_t since = 0, Millis timeout = 20s);
  std::optional<Json> wait_event(const std::string& name, std::size_t since = 0,
                                 Millis timeout = 20s);
  std::vector<Json> events(const std::string& name, std::size_t since = 0) const;
  // The concatenated terminal-data of one terminal since the mark.
  std::string terminal_text(const std::string& internal_id, std::size_t since = 0) const;
  bool wait_terminal_text(const std::string& internal_id, const std::string& needle,
                          std::size_t since = 0, Millis timeout = 20s);

  // Closes the input and waits for the exit status (-1 after killing it on timeout).
  int finish(Millis timeout = 20s);
  // Waits for exit without touching the input.
  std::optional<int> wait_exit(Millis timeout);
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  void read_loop();
  bool wait_for(const std::function<bool()>& ready, Millis timeout);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::filesystem::path stderr_path_;
  int stalled_err_fd_ = -1;
  std::optional<int> status_;
  long next_id_ = 1;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  std::vector<Json> events_;
  bool eof_ = false;
  bool paused_ = false;
  std::thread reader_;
};

// Live processes (zombies excluded) whose argument list holds `arg` exactly.
int count_processes_with_arg(const std::string& arg);

// Waits until `check` holds; false on timeout.
bool eventually(const std::function<bool()>& check, Millis timeout = 10s);

}  // namespace pavora::testing
