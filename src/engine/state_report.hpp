#pragma once

// The agent's own account of what it is doing, as it prints it into its terminal: an OSC
// sequence ESC "]7501;state=<state>[:key=value...]" ended by BEL or by ESC "\". Recognising it
// never changes the output; the reports are shown and logged like every other byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavora::engine {

// One report: its state ("idle", "working", "done", "blocked", "clear", or whatever a newer
// agent sends) and its key=value fields in the order printed ("app" "codex", "kind"
// "permission", "id" "startup/trust").
struct StateReport {
  std::string state;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of `key`, or "" when the report has none.
  std::string_view field(std::string_view key) const;
  bool operator==(const StateReport&) const = default;
};

// Parses the text between "7501;" and the terminator. Returns false for anything that is not
// "state=<non-empty>" followed by ":key=value" parts with non-empty keys.
bool parse_state_report(std::string_view body, StateReport& out);

// Finds state reports, and the switch to the alternate screen (ESC "[?1049h"), in a terminal
// stream fed chunk by chunk. Each byte is looked at once, so the time is linear in the output;
// a sequence cut between two chunks is completed from a carry of at most kMaxBody bytes. A
// sequence whose body grows past kMaxBody, or that holds a control character, is dropped and
// scanning goes on after it. One per output reader; not thread-safe.
class StateReportScanner {
 public:
  static constexpr std::size_t kMaxBody = 256;

  // Appends the reports completed by `chunk` to `out`, in stream order.
  void feed(std::string_view chunk, std::vector<StateReport>& out);
  // True once the stream switched to the alternate screen.
  bool alternate_screen() const { return alternate_screen_; }

 private:
  enum class Mode { Ground, Escape, OscPrefix, CsiPrefix, Body, BodyEscape };
  void restart_at(unsigned char c);
  void after_escape(unsigned char c);

  Mode mode_ = Mode::Ground;
  std::size_t matched_ = 0;  // bytes of the prefix matched so far
  std::string body_;
  bool alternate_screen_ = false;
};

}  // namespace pavora::engine
