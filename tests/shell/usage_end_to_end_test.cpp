// Token usage through `pavora --stdio`, from the transcript the stand-in agent keeps in its
// session store: live events in order as lines are appended, and after a restart the last usage
// read from the end of a long transcript.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell/stdio_client.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kThreadId = "01a27c3b-be7d-72c0-8ba3-83fe0c22456e";
const fs::path kRollout =
    fs::path(PAVORA_FIXTURES_DIR) / "codex-cli-0.177" / "rollout-two-turns-usage.jsonl";

class UsageEndToEnd : public ::testing::Test {
 protected:
  UsageEndToEnd() { fs::create_directories(project_); }

  void start() {
    StdioClient::Options options;
    options.data_home = data_;
    const char* path = std::getenv("PATH");
    options.env = {
        {"PATH", std::string(PAVORA_FIXTURES_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin")},
        {"CODEX_HOME", codex_home_.string()},
        {"PVR_FAKE_CODEX_ID", kThreadId},
        {"PVR_FAKE_CODEX_ROLLOUT", "1"},
        {"PVR_FAKE_CODEX_ID_AFTER", "\x01"},
        {"PVR_AUTO_CREATE", "\x01"},
        {"PVR_AUTO_CREATE_DIR", "\x01"},
    };
    client_ = std::make_unique<StdioClient>(options);
  }

  // The fixture's lines from `first` (1-based) to `last`, as a file the agent can append.
  fs::path part(int first, int last) {
    std::ifstream in(kRollout);
    const fs::path out = tmp_.path() / ("part-" + std::to_string(first) + ".jsonl");
    std::ofstream o(out);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      if (++n >= first && n <= last) o << line << '\n';
    }
    return out;
  }

  fs::path transcript() const {
    for (const auto& e : fs::recursive_directory_iterator(codex_home_ / "sessions")) {
      if (e.is_regular_file()) return e.path();
    }
    return {};
  }

  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path project_ = tmp_.path() / "project";
  fs::path codex_home_ = tmp_.path() / "codex";
  std::unique_ptr<StdioClient> client_;
};

TEST_F(UsageEndToEnd, EventsFollowTheTranscriptAndARestartShowsTheLastUsage) {
  start();
  Json r = client_->call("start_new_session", {{"payload",
                                                {{"label", "usage"},
                                                 {"working_dir", project_.string()},
                                                 {"mode", "normal"},
                                                 {"auto_bootstrap", true},
                                                 {"search_enabled", false}}}});
  ASSERT_EQ(r["ok"], true);
  const std::string id = r["internal_id"];
  ASSERT_TRUE(client_->wait_terminal_text(id, "cursor answer"));
  // The thread is learned from the store, then its transcript followed from the start.
  ASSERT_TRUE(client_->wait_event([&](const Json& e) {
    return e["event"] == "agent-transcript" && e["payload"]["following"] == true;
  })) << client_->stderr_text();

  // The fixture's first turn, then its second: one session-usage per token count, in order.
  const auto since = client_->mark();
  client_->call("send_terminal_input",
                {{"internalId", id}, {"data", "/append " + part(2, 13).string() + "\r"}});
  ASSERT_TRUE(
      client_->wait_event([&](const Json& e) { return e["event"] == "rate-limits"; }, since))
      << client_->stderr_text();
  client_->call("send_terminal_input",
                {{"internalId", id}, {"data", "/append " + part(14, 100).string() + "\r"}});
  ASSERT_TRUE(client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "session-usage" && e["payload"]["total"].is_object() &&
               e["payload"]["total"]["total"] == 37800;
      },
      since));
  std::vector<Json> totals;
  for (const auto& e : client_->events("session-usage", since)) {
    EXPECT_EQ(e["payload"]["internalId"], id);
    totals.push_back(e["payload"]["total"].is_null() ? Json(nullptr)
                                                     : e["payload"]["total"]["total"]);
  }
  // The model arrives first, then each response's usage.
  EXPECT_EQ(totals, (std::vector<Json>{nullptr, 12900, 37800}));
  // The limits of the same report follow its usage.
  ASSERT_TRUE(client_->wait_event(
      [&](const Json& e) {
        return e["event"] == "rate-limits" && e["payload"]["primary"].is_object() &&
               e["payload"]["primary"]["usedPercent"] == 14.5;
      },
      since));
  auto limits = client_->events("rate-limits", since);
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[1]["payload"]["primary"]["usedPercent"], 14.5);

  Json usage = client_->call("get_usage");
  ASSERT_EQ(usage["sessions"].size(), 1u);
  EXPECT_EQ(usage["sessions"][0]["contextLeftPercent"], 90);
  EXPECT_EQ(usage["sessions"][0]["model"], "mock-model");
  EXPECT_EQ(usage["rateLimits"]["secondary"]["usedPercent"], 41.0);
  EXPECT_EQ(client_->finish(), 0);

  // A long conversation: 64 MiB of other lines after the usage, then one newer token count.
  const fs::path file = transcript();
  ASSERT_FALSE(file.empty());
  {
    std::ofstream out(file, std::ios::app);
    std::string filler;
    while (filler.size() < (1 << 20))
      filler += R"({"type":"response_item","payload":{}})"
                "\n";
    for (int i = 0; i < 64; ++i) out << filler;
    out << R"({"timestamp":"2026-12-16T01:00:00Z","type":"event_msg","payload":{"type":)"
           R"("token_count","info":{"total_token_usage":{"total_tokens":50000},)"
           R"("last_token_usage":{"input_tokens":250000,"output_tokens":1000},)"
           R"("model_context_window":258400},"rate_limits":null}})"
        << '\n';
  }
  start();
  ASSERT_TRUE(client_->wait_event([&](const Json& e) {
    return e["event"] == "session-usage" && e["payload"]["internalId"] == id;
  })) << client_->stderr_text();
  usage = client_->call("get_usage");
  ASSERT_EQ(usage["sessions"].size(), 1u);
  EXPECT_EQ(usage["sessions"][0]["total"]["total"], 50000);
  EXPECT_EQ(usage["sessions"][0]["contextLeftPercent"], 2);
  // The model and the limits lie further back than the end is read: unknown, not wrong.
  EXPECT_EQ(usage["sessions"][0]["model"], nullptr);
  EXPECT_EQ(usage["rateLimits"], nullptr);
  EXPECT_EQ(client_->finish(), 0);
}

}  // namespace
}  // namespace pavora::testing
