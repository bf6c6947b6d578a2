/*
 * Runs auto_session_payload over a table of raw settings and current folders, checking which
 * inputs yield a payload, which folder it names, and that the other fields hold the same values in
 * each accepted row.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pavora::shell {
namespace {

TEST(AutoSession, AskedForOnlyByExactlyOne) {
  struct Case {
    const char* create;
    const char* dir;
    std::optional<std::string> cwd;
    std::optional<std::string> folder;  // nullopt: no automatic session
  };
  // Two literals are split before "b" because a hex escape takes in every hex digit that follows,
  // so "\xffb" would be read as one escape.
  const Case cases[] = {
      {"1", nullptr, "/home/u/proj", "/home/u/proj"},
      {"1", "/srv/x", "/home/u/proj", "/srv/x"},
      {"1", "", "/home/u/proj", ""},  // set but empty: used as given
      {"1", "relative/dir", "/cwd", "relative/dir"},
      {"1", "bad\xff", "/cwd", "/cwd"},  // not text: falls back to the current folder
      {"1", nullptr,
       std::string("/a\xff"
                   "b"),
       "/a\xEF\xBF\xBD"
       "b"},
      {"1", nullptr, std::nullopt, "."},
      {"true", nullptr, "/cwd", std::nullopt},
      {"yes", nullptr, "/cwd", std::nullopt},
      {"1 ", nullptr, "/cwd", std::nullopt},
      {" 1", nullptr, "/cwd", std::nullopt},
      {"", nullptr, "/cwd", std::nullopt},
      {"0", nullptr, "/cwd", std::nullopt},
      {nullptr, "/srv/x", "/cwd", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. A null pointer cannot become a std::string, so unset
    // values are spelled out.
    SCOPED_TRACE(std::string(c.create ? c.create : "(unset)") + " / " +
                 (c.dir ? c.dir : "(unset)"));
    auto p = auto_session_payload(c.create, c.dir, c.cwd);
    // Both sides must agree before either optional is dereferenced below; a mismatch ends the
    // whole test, not just this row.
    ASSERT_EQ(p.has_value(), c.folder.has_value());
    if (!p) continue;
    EXPECT_EQ(p->working_dir, *c.folder);
    EXPECT_EQ(p->label, "Auto session");
    EXPECT_EQ(p->mode, "normal");
    EXPECT_TRUE(p->auto_bootstrap);
    EXPECT_FALSE(p->search_enabled);
    EXPECT_FALSE(p->auto_run_tabs);
    EXPECT_FALSE(p->stream_run_output);
    EXPECT_EQ(p->stream_interval_ms, 4000u);
    EXPECT_FALSE(p->stream_errors_only);
    EXPECT_FALSE(p->codex_id.has_value());
    EXPECT_FALSE(p->integrations_config.has_value());
  }
}

}  // namespace
}  // namespace pavora::shell
