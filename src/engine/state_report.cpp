#include "engine/state_report.hpp"

#include <cstring>

namespace pavora::engine {
namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
// What follows ESC: "]7501;" opens a report, "[?1049h" switches to the alternate screen.
constexpr std::string_view kOscPrefix = "]7501;";
constexpr std::string_view kAltScreen = "[?1049h";

}  // namespace

std::string_view StateReport::field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return {};
}

bool parse_state_report(std::string_view body, StateReport& out) {
  constexpr std::string_view kState = "state=";
  if (!body.starts_with(kState)) return false;
  body.remove_prefix(kState.size());
  StateReport report;
  std::size_t colon = body.find(':');
  report.state = std::string(body.substr(0, colon));
  if (report.state.empty()) return false;
  while (colon != std::string_view::npos) {
    body.remove_prefix(colon + 1);
    colon = body.find(':');
    std::string_view part = body.substr(0, colon);
    std::size_t eq = part.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    report.fields.emplace_back(part.substr(0, eq), part.substr(eq + 1));
  }
  out = std::move(report);
  return true;
}

// A byte that breaks the sequence in progress may itself open the next one.
void StateReportScanner::restart_at(unsigned char c) {
  body_.clear();
  matched_ = 0;
  mode_ = c == kEsc ? Mode::Escape : Mode::Ground;
}

void StateReportScanner::after_escape(unsigned char c) {
  if (c == static_cast<unsigned char>(kOscPrefix[0])) {
    mode_ = Mode::OscPrefix;
    matched_ = 1;
  } else if (c == static_cast<unsigned char>(kAltScreen[0])) {
    mode_ = Mode::CsiPrefix;
    matched_ = 1;
  } else {
    restart_at(c);
  }
}

void StateReportScanner::feed(std::string_view chunk, std::vector<StateReport>& out) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  while (p != end) {
    if (mode_ == Mode::Ground) {
      // Outside a sequence only ESC matters: skip to the next one in one go (most output holds
      // few), which is what keeps this scan cheap next to the reading itself.
      const void* esc = std::memchr(p, kEsc, static_cast<std::size_t>(end - p));
      if (esc == nullptr) return;
      p = static_cast<const char*>(esc) + 1;
      mode_ = Mode::Escape;
      continue;
    }
    auto c = static_cast<unsigned char>(*p++);
    switch (mode_) {
      case Mode::Ground:
        break;
      case Mode::Escape:
        after_escape(c);
        break;
      case Mode::OscPrefix:
        if (c != static_cast<unsigned char>(kOscPrefix[matched_])) {
          restart_at(c);
        } else if (++matched_ == kOscPrefix.size()) {
          mode_ = Mode::Body;
        }
        break;
      case Mode::CsiPrefix:
        if (c != static_cast<unsigned char>(kAltScreen[matched_])) {
          restart_at(c);
        } else if (++matched_ == kAltScreen.size()) {
          alternate_screen_ = true;
          restart_at(0);
        }
        break;
      case Mode::Body:
        if (c == kBel) {
          StateReport report;
          if (parse_state_report(body_, report)) out.push_back(std::move(report));
          restart_at(0);
        } else if (c == kEsc) {
          mode_ = Mode::BodyEscape;
        } else if (c < 0x20 || c == 0x7f || body_.size() == kMaxBody) {
          restart_at(c);
        } else {
          body_.push_back(static_cast<char>(c));
        }
        break;
      case Mode::BodyEscape:
        if (c == '\\') {
          StateReport report;
          if (parse_state_report(body_, report)) out.push_back(std::move(report));
          restart_at(0);
        } else {
          // ESC not followed by "\" ends the sequence unreported and opens a new one.
          body_.clear();
          after_escape(c);
        }
        break;
    }
  }
}

}  // namespace pavora::engine
