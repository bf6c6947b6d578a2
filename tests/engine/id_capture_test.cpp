/*
 * Checks how an agent's id is picked out of terminal output and how it reaches the session record.
 * The scanner tests push chunks of text through scan() and compare the answer with fixed results
 * or with leftmost_id(), which searches the joined text in one go. The later tests start sessions
 * on a fake agent steered by environment variables, so each variable is set before the spawn it is
 * meant for. They then compare the stored id, the status requests the agent recorded and the log
 * lines, often after a sleep long enough for an unwanted request to show up.
 */
#include "engine/id_capture.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "engine/store.hpp"
#include "engine/timing.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::read_text;
namespace fs = std::filesystem;

// What searching everything at once finds, passing over names in paths: the reference the
// scanner must agree with.
std::optional<std::string> leftmost_id(const std::string& all) {
  // Compiled once: the random test alone calls this 3000 times.
  static const RE2 re{std::string(kAgentIdPattern)};
  re2::StringPiece m;
  // The search starts at from but runs over the whole text, so a match's offset counts from the
  // start of all and the character before it can be looked at even when from is past 0.
  for (std::size_t from = 0; re.Match(all, from, all.size(), RE2::UNANCHORED, &m, 1);) {
    const auto at = static_cast<std::size_t>(m.data() - all.data());
    // A match at offset 0 has nothing before it and counts as an id.
    if (at == 0 || all[at - 1] != '/') return std::string(m.data(), m.size());
    // Continues behind the whole match, so the digits of a passed-over UUID cannot begin another
    // id. For "/" + UUID + UUID the first match is at 1, the search goes on at 37, and the second
    // match follows a hex digit, not a slash, so it is returned.
    from = at + m.size();
  }
  return std::nullopt;
}

// Feeds the chunks in order to a single scanner, which has to carry what it needs from one read to
// the next. Feeding goes on after a hit, so a scanner that reports twice fails here.
std::optional<std::string> scan(const std::vector<std::string>& chunks) {
  IdScanner scanner;
  std::optional<std::string> found;
  for (const auto& c : chunks) {
    auto id = scanner.feed(c);
    if (id) {
      // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
      // that return void.
      EXPECT_FALSE(found) << "a second id was reported";
      found = id;
    }
  }
  return found;
}

TEST(IdScanner, FindsTheFirstIdAsPrinted) {
  // Upper case on purpose: the id must come back in the letters it was printed in.
  const std::string upper = "0199A1B2-C3D4-7E8F-9A0B-1C2D3E4F5A6B";
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> expected;
  };
  // The second row stays without an id although its chunks join up, since the last group has 11
  // digits instead of 12. In the row with the long hex run, ten digits stand before the first
  // dash, so the match begins at the third of them and takes 12 of the final d's.
  const std::vector<Case> cases = {
      {{"Session: " + upper + "\r\n"}, upper},
      {{"no id here", "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6", " (one digit short)"}, std::nullopt},
      {{"first 11111111-2222-3333-4444-555555555555", " then 66666666-7777-8888-9999-000000000000"},
       "11111111-2222-3333-4444-555555555555"},
      // No word boundaries: a longer hex run matches at its leftmost possible place.
      {{"xx0123456789-aaaa-bbbb-cccc-dddddddddddddddd"}, "23456789-aaaa-bbbb-cccc-dddddddddddd"},
      // Non-ASCII text around the id and a split right after a multi-byte character.
      {{"\xE2\x94\x82 id \xC3\xA9", "abcdef01-2345-6789-abcd-ef0123456789 \xE2\x94\x82"},
       "abcdef01-2345-6789-abcd-ef0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.chunks), c.expected) << c.chunks[0];
}

// A UUID that is a folder or file name of a path (the agent shows its working folder at start,
// its answers list files) is not the agent's id: taking it would resume another conversation, or
// none.
TEST(IdScanner, UuidsInPathsAreNotTheAgentsId) {
  const std::string real = "01a27817-afc4-7950-bd04-ce78e5a131b6";
  const std::string folder = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"\x1b[2m/home/dev/" + folder + "/project\x1b[0m\r\n", "codex resume " + real}, real},
      {{"~/" + folder + "\r\nSession: " + real}, real},
      // The slash in one read, the UUID in the next, and the reverse.
      {{"cd /home/dev/", folder + " ok " + real}, real},
      {{"/home/dev/" + folder.substr(0, 5), folder.substr(5) + " " + real}, real},
      {{"file:///srv/" + folder}, std::nullopt},
      // An id right after one passed over is not after a slash.
      {{"/" + folder + real}, real},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.chunks), c.expected) << c.chunks[0];
    // Each row is run again as one joined text cut in two, so the outcome cannot depend on where
    // the row's own chunks happen to end.
    std::string all;
    for (const auto& ch : c.chunks) all += ch;
    // Both ends are included: cut 0 makes the first read empty and cut all.size() the second.
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      EXPECT_EQ(scan({all.substr(0, cut), all.substr(cut)}), c.expected) << all << " cut " << cut;
    }
  }
}

// The real agent's start and exit, run in a folder whose path holds a UUID: the id kept is the
// one it prints at exit, not the folder's.
TEST(IdScanner, RecordedRunInAFolderNamedByAUuidKeepsTheAgentsId) {
  const fs::path file = fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177" / "fresh-turn-quit.jsonl";
  const std::string folder = "/home/dev/0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b/project";
  std::vector<std::string> chunks;
  std::istringstream lines(read_text(file));
  // Counts the replaced paths. Without the check on it below, a recording that never shows the
  // folder would pass without testing anything.
  int shown = 0;
  for (std::string line; std::getline(lines, line);) {
    auto j = Json::parse(line);
    if (!j.contains("out")) continue;
    std::string out = j["out"].get<std::string>();
    // Goes on behind the inserted folder, so replaced text is not searched again. The replacement
    // works on one chunk at a time; a path split over two reads stays as recorded.
    for (auto at = out.find("/home/dev/project"); at != std::string::npos;
         at = out.find("/home/dev/project", at + folder.size())) {
      out.replace(at, std::string_view("/home/dev/project").size(), folder);
      ++shown;
    }
    chunks.push_back(std::move(out));
  }
  ASSERT_GT(shown, 0);
  EXPECT_EQ(scan(chunks), "01a27817-afc4-7950-bd04-ce78e5a131b6");
}

TEST(IdScanner, IdSplitAtAnyPointIsFoundOnceTheSecondPartArrives) {
  const std::string text = "resume 0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b now";
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    IdScanner scanner;
    auto first = scanner.feed(text.substr(0, cut));
    auto second = scanner.feed(text.substr(cut));
    // Either read may be the one that reports. The id covers offsets 7 to 42, so from cut 43 on
    // the first part already holds all of it.
    EXPECT_EQ(first.has_value() ? first : second, "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b") << cut;
  }
}

TEST(IdScanner, AgreesWithASearchOfTheWholeOutputOnRandomChunks) {
  // A fixed seed, with plain % instead of the library's distributions, whose results differ
  // between implementations: a failing trial comes back on every run.
  std::mt19937 rng(20251215);
  // The dash is listed five times among 32 characters, which makes near misses of an id more
  // frequent.
  const std::string alphabet = "0123456789abcdefABCDEF----- xz\n/";
  // Whole ids, some in paths, cut at random places below: random letters alone seldom make one.
  const std::vector<std::string> ids = {"0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b",
                                        "/11111111-2222-3333-4444-555555555555",
                                        "/AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEEE"};
  int found = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::string all;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      if (rng() % 8 == 0) all += ids[rng() % ids.size()];
      const std::size_t len = rng() % 30;
      for (std::size_t k = 0; k < len; ++k) all.push_back(alphabet[rng() % alphabet.size()]);
    }
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < all.size();) {
      // A length of 0 adds an empty chunk and leaves at where it is. The last length may reach
      // past the end; substr cuts it short and the loop stops.
      const std::size_t len = rng() % 40;  // empty reads too
      chunks.push_back(all.substr(at, len));
      at += len;
    }
    const auto expected = leftmost_id(all);
    found += expected.has_value();
    ASSERT_EQ(scan(chunks), expected) << all;
  }
  // Keeps the comparison from being mostly "nothing" against "nothing": more than 500 of the 3000
  // texts must hold an id.
  EXPECT_GT(found, 500);
}

TEST(IdScanner, RecordedAgentStreamsGiveTheSameIdAsAWholeSearch) {
  const fs::path dir = fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177";
  int with_id = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".jsonl") continue;
    std::vector<std::string> chunks;
    std::string all;
    std::istringstream lines(read_text(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      auto j = Json::parse(line);
      if (!j.contains("out")) continue;
      // Chunks keep the recorded read boundaries, while all is the same text without them.
      chunks.push_back(j["out"].get<std::string>());
      all += chunks.back();
    }
    auto expected = leftmost_id(all);
    with_id += expected.has_value();
    EXPECT_EQ(scan(chunks), expected) << entry.path().filename();
  }
  EXPECT_GT(with_id, 0);  // the agent prints its id at exit
}

using IdCaptureTest = EngineTest;

TEST_F(IdCaptureTest, RecordingTheIdUpdatesTheRecordOnceOnly) {
  state_->sessions = {make_session("local-1")};
  // The first id sticks. The next call finds the record already filled, and the third names a
  // session that has no record; both must answer false.
  EXPECT_TRUE(record_agent_id(*app_, *state_, "local-1", "AAAAAAAA-0000-0000-0000-000000000000"));
  EXPECT_FALSE(record_agent_id(*app_, *state_, "local-1", "bbbbbbbb-0000-0000-0000-000000000000"));
  EXPECT_FALSE(record_agent_id(*app_, *state_, "local-2", "cccccccc-0000-0000-0000-000000000000"));
  const Session& s = state_->sessions[0];
  EXPECT_EQ(s.codex_id, "AAAAAAAA-0000-0000-0000-000000000000");
  EXPECT_NE(s.last_used_at, s.created_at);
  // Memory and disk agree after all three calls, so the refused ones left no trace in either.
  EXPECT_EQ(read_sessions_from_disk(), state_->sessions);
  EXPECT_EQ(app_->events_named("sessions-updated").size(), 1u);
  EXPECT_EQ(state_->sessions.size(), 1u);  // a missing record is not recreated
}

// Starts a session whose agent records into its own file.
class AgentIdTest : public EngineTest {
 protected:
  // Puts the record into the list before the spawn, because an id that arrives without a matching
  // record is dropped. The record file's name is set first as well, so that this agent gets its
  // own file.
  std::string start(Session s, bool resume, const char* record_name) {
    ::setenv("PVR_FAKE_CODEX_RECORD", (root_ / record_name).c_str(), 1);
    {
      std::lock_guard lock(state_->sessions_mu);
      state_->sessions.push_back(s);
    }
    spawn_session_pty(app_, state_, s, resume);
    return s.internal_id;
  }
  // Reads under the lock, as the id is stored while the test is waiting. The search result is used
  // straight away, so pass only an id whose record is in the list.
  std::optional<std::string> stored_id(const std::string& id) {
    std::lock_guard lock(state_->sessions_mu);
    return find_session(state_->sessions, id)->codex_id;
  }
  // Leaves record_ on the chosen file, so a later agent_events() call reads the same agent's
  // record.
  std::vector<testing::AgentEvent> statuses(const char* record_name) {
    record_ = root_ / record_name;
    return agent_events("status");
  }
  // Counts over all sessions, not one, which lets a test with several agents prove that the others
  // were never asked.
  int request_lines() {
    int n = 0;
    for (auto& l : log_lines()) n += l.starts_with("info Requesting Codex status");
    return n;
  }
};

TEST_F(AgentIdTest, IdPrintedEarlyIsTakenAndNoStatusIsRequested) {
  ::setenv("PVR_FAKE_CODEX_ID", "0199A1B2-C3D4-7E8F-9A0B-1C2D3E4F5A6B", 1);
  ::setenv("PVR_FAKE_CODEX_ID_AFTER", "1", 1);
  const auto id = start(make_session("local-1"), false, "a");
  ASSERT_TRUE(app_->wait_for([&] { return stored_id(id).has_value(); }));
  EXPECT_EQ(stored_id(id), "0199A1B2-C3D4-7E8F-9A0B-1C2D3E4F5A6B");
  EXPECT_EQ(read_sessions_from_disk().at(0).codex_id, stored_id(id));
  // Sleeps past the moment the first request would be due; checking earlier would prove nothing.
  std::this_thread::sleep_for(kStatusFirstDelay + 700ms);
  EXPECT_TRUE(statuses("a").empty());
  EXPECT_EQ(request_lines(), 0);
  EXPECT_EQ(app_->events_named("sessions-updated").size(), 1u);
}

TEST_F(AgentIdTest, StatusRequestMakesAFreshAgentPrintItsIdWhileAResumedOneIsLeftAlone) {
  const auto fresh = start(make_session("local-1"), false, "fresh");
  Session resumed = make_session("local-2");
  resumed.codex_id = "99999999-8888-7777-6666-555555555555";
  ::setenv("PVR_FAKE_CODEX_ID", "11111111-2222-3333-4444-555555555555", 1);
  // This agent is given an id that differs from the one on its record, so an overwritten id would
  // show in the check of local-2 below.
  start(resumed, true, "resumed");

  ASSERT_TRUE(app_->wait_for([&] { return stored_id(fresh).has_value(); }, 6s));
  EXPECT_EQ(stored_id(fresh), "5f0c2d1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f");
  // Long enough for a second request to go out if the stored id did not stop the polling.
  std::this_thread::sleep_for(kStatusRetryDelay + 500ms);
  auto requests = statuses("fresh");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GE(requests[0].ms, 2000);
  EXPECT_TRUE(statuses("resumed").empty());
  EXPECT_EQ(stored_id("local-2"), "99999999-8888-7777-6666-555555555555");
  EXPECT_EQ(request_lines(), 1);
}

// The poller asks the terminal it was started for: once that one is stopped, or replaced by a
// restart under the same id (which starts a poller of its own), it neither types nor logs.
TEST_F(AgentIdTest, StoppedOrRestartedTerminalIsAskedNoMore) {
  ::setenv("PVR_FAKE_CODEX_ID", "none", 1);
  const auto stopped = start(make_session("local-1"), false, "stopped");
  kill_session_pty(*state_, stopped);
  const Session restarted = make_session("local-2");
  start(restarted, false, "before");
  kill_session_pty(*state_, restarted.internal_id);
  ::setenv("PVR_FAKE_CODEX_RECORD", (root_ / "after").c_str(), 1);
  // Spawned directly, not through start(), which would add a second record under the same id.
  spawn_session_pty(app_, state_, restarted, false);

  // The last terminal started is the last to come due, so by then any request for the two stopped
  // ones would have been made too.
  std::this_thread::sleep_for(kStatusFirstDelay + 700ms);
  // Three terminals were started and one request is allowed, that of the restarted one, whose
  // count begins at attempt 1 again.
  EXPECT_EQ(request_lines(), 1);
  EXPECT_TRUE(has_log_line("info Requesting Codex status internal_id=local-2 attempt=1"));
  EXPECT_TRUE(statuses("stopped").empty());
  EXPECT_TRUE(statuses("before").empty());
  EXPECT_EQ(statuses("after").size(), 1u);
  const std::string renderer = read_text(app_data_dir() / "renderer.log");
  EXPECT_EQ(renderer.find("local-1"), std::string::npos) << renderer;
}

TEST_F(AgentIdTest, WithoutAnIdExactlyThreeRequestsGoOutTwoSecondsApart) {
  ::setenv("PVR_FAKE_CODEX_ID", "none", 1);
  const auto id = start(make_session("local-7"), false, "a");
  ASSERT_TRUE(app_->wait_for([&] { return statuses("a").size() >= 3; }, 12s));
  std::this_thread::sleep_for(kStatusRetryDelay + 300ms);  // and no fourth
  auto requests = statuses("a");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_GE(requests[0].ms, 2000);
  for (int i = 1; i < 3; ++i) {
    const long gap = requests[i].ms - requests[i - 1].ms;
    // Two seconds with room on both sides for scheduling delays.
    EXPECT_GE(gap, 1700);
    EXPECT_LE(gap, 2600);
  }
  // Each request is the three writes, nothing else typed.
  std::string typed;
  for (auto& e : agent_events("in")) typed += e.data;
  // The leading ESC[1;1R is a terminal's cursor position report (row 1, column 1), not part of a
  // request. After it the same sequence must appear exactly three times.
  EXPECT_EQ(typed, "\x1b[1;1R\r/status\r\n\r\r/status\r\n\r\r/status\r\n\r");

  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(has_log_line("info Requesting Codex status internal_id=" + id +
                             " attempt=" + std::to_string(attempt)));
  }
  const std::string renderer = read_text(app_data_dir() / "renderer.log");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The context is printed with its keys in sorted order, so attempt stands before internalId.
    EXPECT_NE(renderer.find("[renderer:pty] Requesting Codex status {\"attempt\":" +
                            std::to_string(attempt) + ",\"internalId\":\"" + id + "\"}\n"),
              std::string::npos)
        << renderer;
  }
  // Three unanswered requests leave the record without an id.
  EXPECT_FALSE(stored_id(id));
}

}  // namespace
}  // namespace pavora::engine
