/*
 * Runs small ssh client configurations through read_ssh_config_names and compares the host names
 * and Include arguments it finds. Each table row is a complete configuration read on its own, and
 * both lists are compared in order, so an empty expected list also proves that nothing was picked
 * up by mistake.
 */
#include "engine/ssh_config.hpp"

#include <gtest/gtest.h>

namespace pavora::engine {
namespace {

using Names = std::vector<std::string>;

TEST(SshConfigNames, OffersTheHostsThatNameOneMachine) {
  struct Case {
    const char* what;
    const char* text;
    Names hosts;
    Names includes;
  };
  // In the last row a "#" opens a comment only where an argument would start: "Host foo # my box"
  // gives foo, while "Host a#b c" gives c alone, because a#b is dropped whole and not shortened to
  // a.
  const Case cases[] = {
      {"plain entries",
       "Host devbox\n  HostName 10.0.0.7\nHost build-01 gpu.example.com\n",
       {"devbox", "build-01", "gpu.example.com"},
       {}},
      {"keywords in any case, \"=\" and tabs",
       "host=a\nHOST\tb\n  hOsT = c\n",
       {"a", "b", "c"},
       {}},
      {"patterns and negations are no one host", "Host * !bastion dev-* ?x web\n", {"web"}, {}},
      {"comments, blank lines and other keywords",
       "# Host commented\n\n  User me\nHostName h\n",
       {},
       {}},
      {"each once, in order", "Host b a\nHost a c\n", {"b", "a", "c"}, {}},
      {"names ssh would read as an option or that hold a shell's words",
       "Host -oProxyCommand=x ok \"two words\" a;b\n",
       {"ok"},
       {}},
      {"quoted names", "Host \"quoted\"\n", {"quoted"}, {}},
      {"an unterminated quote spoils the line", "Host \"open x\nHost y\n", {"y"}, {}},
      {"includes, as written",
       "Include config.d/*\ninclude ~/.ssh/work \"with space\"\n",
       {},
       {"config.d/*", "~/.ssh/work", "with space"}},
      {"a Match block's lines are no hosts", "Match host x\n  User y\nHost z\n", {"z"}, {}},
      {"CR LF line ends", "Host win\r\nHost other\r\n", {"win", "other"}, {}},
      {"a comment after the arguments",
       "Host foo # my box\nInclude work #notes\nHost \"#q\" bar\nHost a#b c\n",
       {"foo", "bar", "c"},
       {"work"}},
  };
  for (const auto& c : cases) {
    auto names = read_ssh_config_names(c.text);
    EXPECT_EQ(names.hosts, c.hosts) << c.what;
    EXPECT_EQ(names.includes, c.includes) << c.what;
  }
}

}  // namespace
}  // namespace pavora::engine
