#include "engine/state_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/json.hpp"
#include "engine/session_status.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;

// The output chunks of one recorded run of the real agent, in arrival order.
std::vector<std::string> recorded_output(const std::string& name) {
  // A fixture holds one JSON object per line after the first. A file that cannot be opened is only
  // a non-fatal failure here and yields no chunks, so the caller goes on with its next case.
  std::ifstream in(fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177" / name);
  EXPECT_TRUE(in) << name;
  std::vector<std::string> chunks;
  std::string line;
  std::getline(in, line);  // the command line
  while (std::getline(in, line)) {
    Json j = Json::parse(line);
    // Lines without "out" are skipped, so only output reaches the scanner.
    if (j.contains("out")) chunks.push_back(j["out"].get<std::string>());
  }
  return chunks;
}

// One scanner takes all the chunks, so a report cut between two of them is still found. `alt`,
// when given, receives the screen state as it stands after the last chunk.
std::vector<StateReport> scan(const std::vector<std::string>& chunks, bool* alt = nullptr) {
  StateReportScanner scanner;
  std::vector<StateReport> out;
  for (const auto& c : chunks) scanner.feed(c, out);
  if (alt) *alt = scanner.alternate_screen();
  return out;
}

// What the live status does with a stream's reports: every status it passes through.
std::vector<std::string> statuses_of(const std::vector<StateReport>& reports) {
  StatusEntry entry;
  std::vector<std::string> seen;
  for (const auto& r : reports) {
    // An empty result means the report changes nothing, and then nothing is added to the list.
    if (auto next = status_after_report(entry, r)) {
      entry.status = next->status;
      entry.detail = next->detail;
      std::string s(status_name(entry.status));
      // Only an object detail is shown, which gives `waiting
      // {"id":"startup/trust","kind":"permission"}` for a prompt but plain `idle` for a status
      // without one.
      if (entry.detail.is_object()) s += " " + entry.detail.dump();
      seen.push_back(s);
    }
  }
  return seen;
}

TEST(StateReportStreams, EachRecordedRunGivesItsStatuses) {
  struct Case {
    std::string file;
    std::vector<std::string> statuses;
  };
  const std::vector<Case> cases = {
      {"fresh-turn-quit.jsonl", {"idle", "working", "done", "idle", "running"}},
      {"resume-ctrl-c.jsonl", {"idle", "running"}},
      {"sign-in-screen.jsonl", {}},
      {"status-panel.jsonl", {"idle", "working", "done", "idle", "running"}},
      {"trust-prompt.jsonl",
       {R"(waiting {"id":"startup/trust","kind":"permission"})", "running", "idle"}},
  };
  for (const auto& c : cases) {
    auto chunks = recorded_output(c.file);
    bool alt = false;
    auto reports = scan(chunks, &alt);
    EXPECT_EQ(statuses_of(reports), c.statuses) << c.file;
    // Every recorded run takes over the screen, the sign-in screen too.
    EXPECT_TRUE(alt) << c.file;

    // The same bytes cut into 7-byte reads find the same reports.
    std::string all;
    for (const auto& ch : chunks) all += ch;
    std::vector<std::string> small;
    for (std::size_t i = 0; i < all.size(); i += 7) small.push_back(all.substr(i, 7));
    EXPECT_EQ(scan(small), reports) << c.file;
    // One byte per read, and the whole run cut in two at every position: whatever a cut falls
    // on (an ESC, a prefix, a report's body or its terminator), the carry completes it.
    std::vector<std::string> bytes;
    for (char ch : all) bytes.emplace_back(1, ch);
    bool alt_bytes = false;
    EXPECT_EQ(scan(bytes, &alt_bytes), reports) << c.file;
    EXPECT_TRUE(alt_bytes) << c.file;
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      StateReportScanner scanner;
      std::vector<StateReport> found;
      scanner.feed(std::string_view(all).substr(0, cut), found);
      scanner.feed(std::string_view(all).substr(cut), found);
      if (found != reports || !scanner.alternate_screen()) {
        ADD_FAILURE() << c.file << " cut at " << cut;
        break;
      }
    }
  }
}

TEST(StateReportScanner, ReportSplitAtEveryBytePosition) {
  // Text around the report, another OSC before it and the alternate screen switch after it.
  for (std::string ending : {"\x07", "\x1b\\"}) {
    // The title sequence and the bold switch must not be taken for a report, and the screen switch
    // behind the report shows that scanning goes on after it ends.
    const std::string stream = "ab\x1b]0;title\x07\x1b[1m" +
                               std::string(
                                   "\x1b]7501;state=blocked:app=codex:kind=permission:"
                                   "id=startup/trust") +
                               ending + "tail\x1b[?1049h";
    // Cuts at 0 and at the full length are included, so the scanner also gets an empty chunk
    // before and after the whole stream.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      bool alt = false;
      auto reports = scan({stream.substr(0, cut), stream.substr(cut)}, &alt);
      // Exactly one: a cut may neither lose the report nor make it count twice. The assertion is
      // fatal because the next lines index the first element.
      ASSERT_EQ(reports.size(), 1u) << "cut at " << cut;
      EXPECT_EQ(reports[0].state, "blocked");
      EXPECT_EQ(reports[0].field("kind"), "permission");
      EXPECT_EQ(reports[0].field("id"), "startup/trust");
      EXPECT_EQ(reports[0].field("app"), "codex");
      EXPECT_TRUE(alt) << "cut at " << cut;
    }
  }
}

TEST(StateReportScanner, EndingsGarbageAndBounds) {
  // The bound covers the whole body after "7501;", key included: 6 bytes of "state=" plus kMaxBody
  // - 6 of value make exactly kMaxBody, which is still accepted. One more "y" puts the body past
  // it.
  const std::string long_body(StateReportScanner::kMaxBody - 6, 'x');  // 6 = "state="
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> states;  // "<state>" per report found
  };
  // A malformed field costs the whole report, even when its state is good. Whatever is dropped,
  // the scanner must recover for the next report: an ESC that opens a new OSC abandons the unended
  // one, so "idle" is lost and "working" found.
  const std::vector<Case> cases = {
      {"BEL ending", "\x1b]7501;state=idle:app=codex\x07", {"idle"}},
      {"ESC backslash ending", "\x1b]7501;state=done\x1b\\", {"done"}},
      {"two in one read",
       "\x1b]7501;state=working\x07\x1b]7501;state=done\x1b\\",
       {"working", "done"}},
      {"no state key", "\x1b]7501;mode=idle\x07", {}},
      {"empty state", "\x1b]7501;state=\x07", {}},
      {"field without key", "\x1b]7501;state=idle:=x\x07", {}},
      {"field without value sign", "\x1b]7501;state=idle:app\x07", {}},
      {"other OSC number", "\x1b]75010;state=idle\x07\x1b]750;state=idle\x07", {}},
      {"unended, then a new report",
       "\x1b]7501;state=idle\x1b]7501;state=working\x07",
       {"working"}},
      {"control character inside", "\x1b]7501;state=id\nle\x07\x1b]7501;state=done\x07", {"done"}},
      {"at the bound", "\x1b]7501;state=" + long_body + "\x07", {long_body}},
      {"past the bound, then a valid one",
       "\x1b]7501;state=" + long_body + "y\x07\x1b]7501;state=idle\x07",
       {"idle"}},
      {"a megabyte of body is dropped",
       "\x1b]7501;state=" + std::string(1 << 20, 'z') + "\x07\x1b]7501;state=done\x07",
       {"done"}},
      {"ESC ESC before the report", "\x1b\x1b]7501;state=idle\x07", {"idle"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> states;
    // Every case gets a fresh scanner from `scan`, so a report left open by one input cannot
    // affect the next.
    for (const auto& r : scan({c.input})) states.push_back(r.state);
    EXPECT_EQ(states, c.states) << c.name;
  }
}

TEST(StateReportStatus, ReportsAndExitsMapToStatuses) {
  auto report = [](std::string state,
                   std::vector<std::pair<std::string, std::string>> fields = {}) {
    return StateReport{std::move(state), fields};
  };
  StatusEntry waiting;
  waiting.status = AgentStatus::Waiting;
  // The id is what a later "clear" is compared with.
  waiting.detail = Json{{"id", "startup/trust"}, {"kind", "permission"}};
  StatusEntry exited;
  exited.status = AgentStatus::Exited;
  StatusEntry working;
  working.status = AgentStatus::Working;

  // A "clear" for another prompt leaves the wait; a bare one ends it.
  EXPECT_FALSE(status_after_report(waiting, report("clear", {{"id", "other"}})));
  EXPECT_EQ(status_after_report(waiting, report("clear"))->status, AgentStatus::Running);
  // The id would match the prompt above, but this entry is not waiting, so there is nothing to
  // clear.
  EXPECT_FALSE(status_after_report(working, report("clear", {{"id", "startup/trust"}})));
  // Nothing a process said changes its status once it has ended.
  EXPECT_FALSE(status_after_report(exited, report("idle")));
  // A state this version does not know changes nothing.
  EXPECT_FALSE(status_after_report(working, report("thinking")));

  // The initializers are exit code, signal and whether the end was a requested stop. With no
  // signal, the code 3 becomes the detail.
  auto code = status_after_exit({3, 0, false});
  EXPECT_EQ(code.status, AgentStatus::Exited);
  EXPECT_EQ(code.detail, (Json{{"code", 3}}));
  // For a death by signal the detail holds the signal alone, and the code of -1 does not appear in
  // it.
  auto signal = status_after_exit({-1, 9, false});
  EXPECT_EQ(signal.detail, (Json{{"signal", 9}}));
  // The stop flag decides over the signal: the same kind of end without it would be Exited.
  EXPECT_EQ(status_after_exit({-1, 1, true}).status, AgentStatus::Stopped);
}

// News about one start of an agent (its reports, its settling, its end) reaches only that start:
// once the session's agent was started again, failed to start, or the session was deleted, late
// news from the old process changes no status and announces nothing.
TEST(StateReportStatus, LateNewsOfAReplacedOrForgottenStartChangesNothing) {
  using Step = std::function<void(testing::RecordingApp&, SessionStatusTable&)>;
  struct Case {
    std::string name;
    Step after_first_start;
    std::string status;      // of the session's agent at the end; "" for none at all
    std::size_t events = 0;  // "session-status" events in all
  };
  const std::vector<Case> cases = {
      {"started again", [](auto& app, auto& table) { begin_agent_status(app, table, "s"); },
       "starting", 2},
      {"failed to start again",
       [](auto& app, auto& table) { note_agent_start_failure(app, table, "s", "no codex"); },
       "exited", 2},
      {"deleted", [](auto&, auto& table) { forget_agent_status(table, "s"); }, "", 1},
  };
  const pty::ExitStatus crashed{-1, 9, false};
  for (const auto& c : cases) {
    testing::RecordingApp app;
    SessionStatusTable table;
    std::uint64_t first = begin_agent_status(app, table, "s");
    c.after_first_start(app, table);

    apply_agent_output(app, table, "s", first, {{"done", {}}}, true);
    settle_silent_agent(app, table, "s", first);
    note_agent_exit(app, table, "s", first, crashed);
    note_connection_lost(app, table, "s", first, crashed, "lost", std::nullopt);

    Json all = session_statuses_json(table)["statuses"];
    if (c.status.empty()) {
      EXPECT_TRUE(all.empty()) << c.name;
    } else {
      ASSERT_EQ(all.size(), 1u) << c.name;
      EXPECT_EQ(all[0]["status"], c.status) << c.name;
      // The old process's screen says nothing about the new one's readiness either.
      EXPECT_FALSE(table.entries.at("s").full_screen) << c.name;
      EXPECT_FALSE(table.entries.at("s").last_state) << c.name;
    }
    EXPECT_EQ(app.events_named("session-status").size(), c.events) << c.name;
  }
}

}  // namespace
}  // namespace pavora::engine
