// Which program runs the agents, where a missing one was looked for, and the settings file that
// can name it.

#include "engine/agent_program.hpp"

#include <gtest/gtest.h>

#include "engine/agent.hpp"
#include "engine/child_env.hpp"
#include "engine/settings.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::make_executable;
using testing::read_text;
using testing::write_text;

// The environment value is tried first, then the setting, and "codex" is the fallback. Null and an
// empty string both count as not set, so {"", "codex-beta"} yields the setting. The source is
// checked too, because the not-found message is worded by it.
TEST(AgentCommand, EnvironmentWinsOverTheSettingWhichWinsOverCodex) {
  struct Case {
    const char* env;
    std::string_view setting;
    std::string command;
    AgentCommandSource source;
  };
  for (const auto& c : std::vector<Case>{
           {nullptr, "", "codex", AgentCommandSource::Default},
           {"", "", "codex", AgentCommandSource::Default},
           {nullptr, "/opt/codex", "/opt/codex", AgentCommandSource::Setting},
           {"", "codex-beta", "codex-beta", AgentCommandSource::Setting},
           {"/env/codex", "/opt/codex", "/env/codex", AgentCommandSource::Environment},
       }) {
    auto chosen = choose_agent_command(c.env, c.setting);
    EXPECT_EQ(chosen.command, c.command);
    EXPECT_EQ(chosen.source, c.source);
  }
}

// The base list keeps its order and comes first; from the extra list only absolute folders not yet
// present are appended. In "relative:.::/n/bin:/n/bin" the relative name, the dot and the empty
// entry are dropped and the repeat is skipped, leaving one "/n/bin". An empty base must not
// produce a leading colon, which would add an empty entry.
TEST(ChildPath, LoginShellFoldersComeAfterTheRuleFoldersOnceEach) {
  struct Case {
    std::string_view base, extra, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"/usr/bin:/bin", "", "/usr/bin:/bin"},
           {"/usr/bin:/bin", "/home/u/.local/bin:/usr/bin", "/usr/bin:/bin:/home/u/.local/bin"},
           {"/usr/bin", "relative:.::/n/bin:/n/bin", "/usr/bin:/n/bin"},
           {"/usr/local/bin2", "/usr/local/bin", "/usr/local/bin2:/usr/local/bin"},  // whole names
           {"", "/a", "/a"},
       }) {
    EXPECT_EQ(append_search_folders(c.base, c.extra), c.expected) << c.extra;
  }
}

using AgentProgramTest = EngineTest;

TEST_F(AgentProgramTest, LocatesAnAbsoluteExecutableOrANameAlongThePathOnly) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  make_executable(bin / "codex");
  write_text(bin / "plain", "not executable");
  // An executable in the current folder, together with the "." on the path below, would be found
  // if relative search folders were honoured. The lookup of "codex-here" must still fail.
  make_executable(work_ / "codex-here");
  fs::current_path(work_);
  const std::string path = bin.string() + ":.";

  EXPECT_EQ(locate_agent({"codex", AgentCommandSource::Default}, path), bin / "codex");
  // An absolute command is checked directly, so an empty search path does not matter.
  EXPECT_EQ(locate_agent({(bin / "codex").string(), AgentCommandSource::Setting}, ""),
            bin / "codex");
  // The file exists but cannot be executed. The result is nothing, not the "codex" that the same
  // search path would offer: a command that was set is not replaced by another.
  EXPECT_EQ(locate_agent({(bin / "plain").string(), AgentCommandSource::Setting}, path),
            std::nullopt);
  EXPECT_EQ(locate_agent({"codex-here", AgentCommandSource::Setting}, path), std::nullopt);
  EXPECT_EQ(locate_agent({"codex", AgentCommandSource::Default}, "/nowhere"), std::nullopt);
  // The current folder belongs to the whole process, so the test moves out of its temporary folder
  // before it ends.
  fs::current_path("/");
}

TEST(AgentNotFound, NamesTheFoldersLookedInAndHowToFixIt) {
  const std::string hint =
      "Install it (npm install -g @openai/codex) or set its location in Settings.";
  // The message lists only folders that were really searched: "rel" and the empty entry are left
  // out, and the second "/usr/bin" is not repeated.
  EXPECT_EQ(agent_not_found_message({"codex", AgentCommandSource::Default},
                                    "/usr/bin:rel::/bin:/usr/bin"),
            "Codex was not found. Pavora looked in: /usr/bin, /bin. " + hint);
  // For an absolute command the message gives that one location and where it was set; the search
  // path has no part in it.
  EXPECT_EQ(agent_not_found_message({"/opt/x/codex", AgentCommandSource::Environment}, "/bin"),
            "Codex was not found at /opt/x/codex (set by PAVORA_CODEX). " + hint);
  EXPECT_EQ(agent_not_found_message({"/opt/x/codex", AgentCommandSource::Setting}, "/bin"),
            "Codex was not found at /opt/x/codex (the Codex command in Settings). " + hint);
  // A bare name from the settings needs both parts: where the name was set and which folders were
  // searched for it.
  EXPECT_EQ(agent_not_found_message({"codex-beta", AgentCommandSource::Setting}, "/bin"),
            "Codex was not found as \"codex-beta\" (the Codex command in Settings). Pavora looked "
            "in: /bin. " +
                hint);
}

// With the override naming a missing file, the start must fail before a terminal exists. The same
// text has to reach the caller as the return value and the page as the detail of an "exited"
// status.
TEST_F(AgentProgramTest, AMissingAgentEndsAsAnExitedStatusWithTheMessage) {
  ::setenv("PATH", (root_ / "empty").c_str(), 1);
  ::setenv("PAVORA_CODEX", (root_ / "missing" / "codex").c_str(), 1);
  Session s = make_session();
  auto failure = spawn_session_pty(app_, state_, s, false);
  ::unsetenv("PAVORA_CODEX");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "Codex was not found at " + (root_ / "missing" / "codex").string() +
                          " (set by PAVORA_CODEX). Install it (npm install -g @openai/codex) or "
                          "set its location in Settings.");
  EXPECT_FALSE(has_pty(s.internal_id));
  auto events = app_->events();
  // Exactly one event is allowed, so the page is not told to reset a terminal for an agent that
  // never ran.
  ASSERT_EQ(events.size(), 1u);  // no "terminal-reset"
  EXPECT_EQ(events[0].name, "session-status");
  EXPECT_EQ(events[0].payload["status"], "exited");
  EXPECT_EQ(events[0].payload["detail"], Json({{"error", *failure}}));
}

TEST_F(AgentProgramTest, TheCodexCommandSettingStartsTheAgentAndBadValuesChangeNothing) {
  const fs::path settings = data_home_ / "dev.pavora.app" / "settings.json";
  const std::string agent = (fixtures_bin() / "codex").string();
  EXPECT_EQ(current_settings(), Json({{"codex_command", ""}, {"token_prices", Json::object()}}));

  struct Bad {
    Json changes;
    std::string error;
  };
  // Each change is refused as a whole. The row with "theme" also carries a valid command, which
  // must not be applied when the other key is unknown.
  for (const auto& bad : std::vector<Bad>{
           {Json{{"codex_command", "bin/codex"}},
            "The Codex command must be an absolute path (starting with /) or a program name."},
           {Json{{"codex_command", "/no/such/codex"}}, "No executable file at /no/such/codex."},
           {Json{{"codex_command", 3}}, "codex_command must be text"},
           {Json{{"codex_command", agent}, {"theme", "dark"}}, "Unknown setting: theme"},
           {Json::array(), "settings must be an object"},
       }) {
    auto r = update_settings(bad.changes);
    EXPECT_EQ(r.error, bad.error) << bad.changes.dump();
    EXPECT_EQ(r.settings, Json({{"codex_command", ""}, {"token_prices", Json::object()}}));
    // A refused change must not even create the settings file.
    EXPECT_FALSE(fs::exists(settings));
  }

  // Keys another version wrote stay in the file.
  fs::create_directories(settings.parent_path());
  write_text(settings, R"({"later_key": [1, 2]})");
  auto r = update_settings(Json{{"codex_command", agent}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.settings, Json({{"codex_command", agent}, {"token_prices", Json::object()}}));
  // The file itself is parsed because the settings returned above show only the known keys,
  // without "later_key".
  auto stored = Json::parse(read_text(settings));
  EXPECT_EQ(stored["later_key"], Json({1, 2}));
  EXPECT_EQ(stored["codex_command"], agent);

  ::setenv("PATH", (root_ / "empty").c_str(), 1);
  Session s = make_session();
  // PATH names a folder without an agent, so looking up a bare "codex" there could not make this
  // start succeed; the stored absolute path does not depend on it.
  EXPECT_FALSE(spawn_session_pty(app_, state_, s, false).has_value());
  EXPECT_TRUE(wait_for_agent_event("cwd"));

  // Null returns the default, and the default is not written out.
  r = update_settings(Json{{"codex_command", nullptr}});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(current_settings(), Json({{"codex_command", ""}, {"token_prices", Json::object()}}));
  // Readers see an empty command while the file has no such key: the default is filled in on
  // reading.
  EXPECT_FALSE(Json::parse(read_text(settings)).contains("codex_command"));

  // A file that is not an object is set aside, not overwritten.
  write_text(settings, "{broken");
  // Reading a broken file gives the defaults instead of an error.
  EXPECT_EQ(current_settings(), Json({{"codex_command", ""}, {"token_prices", Json::object()}}));
  ASSERT_FALSE(update_settings(Json{{"codex_command", agent}}).error);
  bool aside = false;
  // The name given to the old file has a varying end, so the folder is searched by prefix. The
  // content is compared as well, to show that the broken text was kept unchanged.
  for (const auto& e : fs::directory_iterator(settings.parent_path())) {
    aside |= e.path().filename().string().starts_with("settings.json.bad-") &&
             read_text(e.path()) == "{broken";
  }
  EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace pavora::engine
