// A remote agent's id, transcript and usage, read from the session store on its host over the
// shared connection: the agent never prints its id, begins another conversation, is resumed on
// the host, and is found again by a Pavora that restarted before it learnt the id.

#include <fstream>
#include <string>
#include <thread>

#include "shell/remote_host_fixture.hpp"

namespace pavora::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RemoteSessions, TheIdAndTranscriptComeFromTheStoreOnTheHost) {
  const std::string thread = "5f0c2d1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";  // the stand-in's
  const auto part = [&](const std::string& name, const std::string& text) {
    const fs::path file = scratch_.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  };
  const auto run_request = [&](const std::string& command, std::size_t since) {
    return client_->wait_event(
        [&](const Json& e) {
          return e["event"] == "agent-run-request" && e["payload"]["command"] == command;
        },
        since, 20s);
  };
  const std::string id = start_followed_session(scratch_.path() / "store 'q' $x;y", thread);
  ASSERT_FALSE(id.empty());

  // What the agent appends there arrives here: run requests and usage.
  const std::string usage_lines = first_turn_with_usage();
  auto since = client_->mark();
  type(id, "/append " + part("one.jsonl", usage_lines + answer_line("[PVR_RUN] echo from-host")) +
               "\r");
  EXPECT_TRUE(run_request("echo from-host", since)) << client_->stderr_text();
  EXPECT_TRUE(usage(id, since));

  // The agent begins another conversation: the session moves to it and follows its transcript.
  const std::string next = "0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b";
  since = client_->mark();
  type(id, "/new " + next + "\r");
  ASSERT_TRUE(wait_codex_id(id, next, since)) << client_->stderr_text();
  since = client_->mark();
  type(id, "/append " + part("new.jsonl", answer_line("[PVR_RUN] echo in-new-thread")) + "\r");
  EXPECT_TRUE(run_request("echo in-new-thread", since)) << client_->stderr_text();

  // The connection drops and the host's tmux loses the agent: it is resumed there by its id, and
  // only what its transcript gains from then on counts.
  since = client_->mark();
  for (pid_t pid : ssh_terminals()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(status(id, "disconnected", since));
  tmux({"kill-server"});
  since = client_->mark();
  Json r = client_->call("ensure_session_running", {{"internalId", id}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  ASSERT_TRUE(client_->wait_terminal_text(id, "argv: resume " + next, since, 30s))
      << client_->terminal_text(id, since);
  ASSERT_TRUE(following(id, since));
  type(id, "/append " + part("two.jsonl", answer_line("[PVR_RUN] echo after-resume")) + "\r");
  EXPECT_TRUE(run_request("echo after-resume", since));
  for (const auto& e : client_->events("agent-run-request", since)) {
    EXPECT_NE(e["payload"]["command"], "echo in-new-thread") << "an earlier request came again";
  }
}

TEST_F(RemoteSessions, AThreadBegunBeforeARestartIsFoundAndItsUsageShownAtOnce) {
  const std::string thread = "5f0c2d1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";  // the stand-in's
  const std::string id = start_followed_session(scratch_.path() / "restart 'q' $x;y", thread);
  ASSERT_FALSE(id.empty());
  // The agent's first turn: its usage and a run request, answered now.
  const std::string turn = first_turn_with_usage();
  const fs::path turn_file = scratch_.path() / "turn.jsonl";
  std::ofstream(turn_file, std::ios::binary) << turn << answer_line("[PVR_RUN] echo first-turn");
  auto since = client_->mark();
  type(id, "/append " + turn_file.string() + "\r");
  ASSERT_TRUE(usage(id, since));
  const pid_t agent = agent_pids().at(0);

  // Pavora stops before it learnt the id (the record as it was then), and starts again: the
  // agent, still in tmux, is attached, and its thread, begun before this attach, is found. The
  // thread must be older than the few seconds a fresh agent's start is allowed for clocks read
  // to the second.
  client_->finish();
  std::this_thread::sleep_for(4s);
  const fs::path list = scratch_.path() / "data" / "dev.pavora.app" / "sessions.json";
  Json sessions = Json::parse(file_text(list));
  for (auto& s : sessions.is_array() ? sessions : sessions["sessions"]) {
    if (s["internal_id"] == id) s.erase("codex_id");
  }
  std::ofstream(list, std::ios::trunc) << sessions.dump();
  const auto restart = [&] {
    start();
    const auto at = client_->mark();
    Json r = client_->call("ensure_session_running", {{"internalId", id}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return at;
  };
  since = restart();
  EXPECT_TRUE(wait_codex_id(id, thread, since)) << client_->stderr_text();
  // Its latest usage shows at once, read from the transcript's end there; what the transcript
  // held was an earlier run's to answer.
  EXPECT_TRUE(usage(id, since)) << client_->stderr_text();
  EXPECT_EQ(agent_pids(), std::vector<pid_t>{agent});
  EXPECT_TRUE(client_->events("agent-run-request", since).empty());

  // With its id known, a restart shows the usage at once too.
  client_->finish();
  since = restart();
  EXPECT_TRUE(usage(id, since)) << client_->stderr_text();
  EXPECT_TRUE(client_->events("agent-run-request", since).empty());
}

}  // namespace
}  // namespace pavora::testing
