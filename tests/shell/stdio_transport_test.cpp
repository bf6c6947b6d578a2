/*
 * Tests a protocol of one JSON request per line, first by handing single lines to the parser, then
 * by running the transport over in-memory streams. The streamed tests give run_stdio a new
 * AppState and read its output back as lines of JSON, so replies and events are checked in the
 * order written. They share a fixture that points the data directory at a temporary one before the
 * state is created. The last test replaces the output with one that blocks, so the transport runs
 * on its own thread there.
 */
#include "shell/stdio_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "engine/paths.hpp"
#include "shell/stdio_client.hpp"

namespace pavora::shell {
namespace {

using pavora::testing::TempDir;

TEST(StdioRequestLine, RejectsWhatIsNotARequest) {
  struct Case {
    const char* line;
    const char* reply;  // "" when the line is a request
  };
  // A usable id is echoed even when the request is refused: {"id":7} has no cmd and is answered
  // under 7. If the line is no object, or its id is missing or an array, the reply carries null.
  // The accepted cases show that args may be absent, null or an array at this stage.
  const Case cases[] = {
      {R"({"id":1,"cmd":"load_sessions"})", ""},
      {R"({"id":"a-1","cmd":"x","args":[]})", ""},
      {R"({"id":1.5,"cmd":"x","args":null})", ""},
      {"", R"({"id":null,"error":"invalid request: expected a JSON object"})"},
      {"not json", R"({"id":null,"error":"invalid request: expected a JSON object"})"},
      {R"([{"id":1,"cmd":"load_sessions"}])",
       R"({"id":null,"error":"invalid request: expected a JSON object"})"},
      {R"({"id":1,"cmd":"load_sessions"} trailing)",
       R"({"id":null,"error":"invalid request: expected a JSON object"})"},
      {R"({"cmd":"load_sessions"})",
       R"({"id":null,"error":"invalid request: id must be a number or a string"})"},
      {R"({"id":[1],"cmd":"load_sessions"})",
       R"({"id":null,"error":"invalid request: id must be a number or a string"})"},
      {R"({"id":7})", R"({"id":7,"error":"invalid request: cmd must be a string"})"},
      {R"({"id":"x","cmd":3})", R"({"id":"x","error":"invalid request: cmd must be a string"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_request_line(c.line);
    if (*c.reply == '\0') {
      ASSERT_TRUE(parsed.request.has_value()) << parsed.rejection;
    } else {
      EXPECT_FALSE(parsed.request.has_value());
      EXPECT_EQ(parsed.rejection, c.reply);
    }
  }
  // JSON text never holds a NUL byte: the parser would stop at it and take the line for the
  // request before it.
  using namespace std::string_literals;
  // The NUL comes after a request, between two, and before one. The s suffix matters: adding '\0'
  // to a plain literal would be pointer arithmetic by zero, and the byte would be lost.
  for (const std::string& line : {R"({"id":1,"cmd":"load_sessions"})"s + '\0',
                                  R"({"id":1,"cmd":"delete_session","args":{"internalId":"a"}})"s +
                                      '\0' + R"({"id":2,"cmd":"load_sessions"})",
                                  '\0' + R"({"id":1,"cmd":"load_sessions"})"s}) {
    SCOPED_TRACE(line);
    auto parsed = parse_request_line(line);
    EXPECT_FALSE(parsed.request.has_value());
    EXPECT_EQ(parsed.rejection, R"({"id":null,"error":"invalid request: expected a JSON object"})");
  }
  // A line that is not JSON is not quoted back: it may hold a secret.
  auto parsed = parse_request_line(R"({"id":1,"cmd":"x","args":{"secrets":{"K":"hunter2"})");
  // The line opens three braces and closes one, so it fails as JSON although its id and cmd are
  // readable.
  EXPECT_EQ(parsed.rejection.find("hunter2"), std::string::npos);
}

std::vector<Json> run_lines(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  // Returns at the end of the input or after quit_app, so the output is complete before it is
  // split into lines.
  EXPECT_EQ(run_stdio(std::make_shared<engine::AppState>(), in, out), 0);
  std::vector<Json> lines;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  return lines;
}

class StdioTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    ::unsetenv("PVR_AUTO_CREATE");
  }
  TempDir tmp_;
};

TEST_F(StdioTransport, AnswersEveryLineOnceAndInOrder) {
  auto lines = run_lines(
      "{\"id\":1,\"cmd\":\"load_sessions\"}\n"
      "garbage\n"
      "{\"id\":\"two\",\"cmd\":\"foo\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"resize_terminal\",\"args\":{\"internalId\":\"local-1\",\"cols\":70000,"
      "\"rows\":1}}\n"
      "{\"id\":4,\"cmd\":\"resize_terminal\",\"args\":{\"internalId\":\"local-1\",\"cols\":0,"
      "\"rows\":1}}\n"
      "\n"
      "{\"id\":5,\"cmd\":\"get_session_log_size\",\"args\":{\"internalId\":\"local-1\"}}");
  // An assertion that ends the test, because the indexing below needs seven elements.
  ASSERT_EQ(lines.size(), 7u);
  // Comparing the dumped text also pins the order of the keys, id before result.
  EXPECT_EQ(lines[0].dump(), R"({"id":1,"result":{"sessions":[]}})");
  EXPECT_EQ(lines[1].dump(), R"({"id":null,"error":"invalid request: expected a JSON object"})");
  EXPECT_EQ(lines[2].dump(), R"({"id":"two","error":"unknown command: foo"})");
  // 70000 is above 65535, so the arguments are refused and the command gives no result.
  EXPECT_EQ(lines[3].dump(),
            R"({"id":3,"error":"invalid args for command resize_terminal: key cols: expected an )"
            R"(integer from 0 to 65535"})");
  // Zero is within the range, so the command itself answers, and its failure sits inside result
  // rather than in a top-level error.
  EXPECT_EQ(lines[4].dump(), R"({"id":4,"result":{"ok":false,"error":"PTY missing"}})");
  EXPECT_EQ(lines[5].dump(), R"({"id":null,"error":"invalid request: expected a JSON object"})");
  // The last input line has no newline and must still be answered.
  EXPECT_EQ(lines[6].dump(), R"({"id":5,"result":{"bytes":0}})");
}

TEST_F(StdioTransport, QuitAppAnswersAndStopsReading) {
  auto lines = run_lines(
      "{\"id\":1,\"cmd\":\"quit_app\"}\n"
      "{\"id\":2,\"cmd\":\"load_sessions\"}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].dump(), R"({"id":1,"result":{"ok":true,"error":null}})");
}

TEST_F(StdioTransport, EventsGoOutAsLines) {
  auto lines =
      run_lines("{\"id\":1,\"cmd\":\"delete_session\",\"args\":{\"internalId\":\"local-9\"}}\n");
  ASSERT_EQ(lines.size(), 2u);
  // The event has no id and precedes the reply to the command that caused it.
  EXPECT_EQ(lines[0].dump(), R"({"event":"sessions-updated","payload":{"sessions":[]}})");
  EXPECT_EQ(lines[1].dump(), R"({"id":1,"result":{"ok":true,"error":null}})");
}

// Output whose reader takes nothing: every write and flush waits until the test lets it go.
class StalledOutput : public std::streambuf {
 public:
  // Release is permanent: later writes pass at once. Setting the flag under the mutex keeps a
  // writer from missing the notification between its check and its sleep.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 protected:
  // No buffer area is set up, so single characters arrive here one by one. not_eof turns an eof
  // argument into another value, since returning eof would report failure.
  int_type overflow(int_type c) override {
    std::unique_lock lock = wait();
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_.push_back(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock lock = wait();
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // Flushing has to block too, or the flush caused by a tied read would pass and the test would
  // prove nothing.
  int sync() override {
    std::unique_lock lock = wait();
    return 0;
  }

 private:
  // Hands the held lock to the caller, so the append that follows is still guarded by the mutex.
  std::unique_lock<std::mutex> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return lock;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::string text_;
};

// Standard input is tied to standard output, so a read flushes the output first unless told
// not to: a reader slow to take the output would then hold every command back.
TEST_F(StdioTransport, CommandsAreCarriedOutWhileTheOutputIsNotTaken) {
  StalledOutput stalled;
  std::ostream out(&stalled);
  std::istringstream in(
      R"({"id":1,"cmd":"update_settings","args":{"settings":{"codex_command":"/bin/sh"}}})"
      "\n");
  // A string stream starts untied, so the tie of standard input is made by hand.
  in.tie(&out);
  std::thread run([&] { EXPECT_EQ(run_stdio(std::make_shared<engine::AppState>(), in, out), 0); });
  const auto settings = engine::app_data_dir() / "settings.json";
  bool saved = false;
  // Polls up to 500 times, 10 ms apart, so a command held back fails after about five seconds
  // instead of hanging.
  for (int i = 0; i < 500 && !saved; ++i) {
    saved = std::filesystem::exists(settings);
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must come before the join, since the thread may be blocked in a write. The result is checked
  // after the join because leaving the test early would destroy a joinable thread and terminate
  // the program.
  stalled.release();
  run.join();
  EXPECT_TRUE(saved) << "the command waited for the output";
  EXPECT_NE(stalled.text().find(R"({"id":1,"result":{)"), std::string::npos) << stalled.text();
  // Whatever run_stdio does with the tie, the caller must find it in place afterwards.
  EXPECT_EQ(in.tie(), &out);
}

}  // namespace
}  // namespace pavora::shell
