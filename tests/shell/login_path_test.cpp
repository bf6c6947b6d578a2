#include "shell/login_path.hpp"

#include <gtest/gtest.h>

namespace pavora::shell {
namespace {

TEST(LoginPath, ThePathIsWhatLiesBetweenTheMarkersWhateverTheProfilePrints) {
  const std::string start(kPathStartMarker), end(kPathEndMarker);
  struct Case {
    std::string output;
    std::optional<std::string> path;
  };
  for (const auto& c : std::vector<Case>{
           {start + "/a:/b" + end, "/a:/b"},
           {"Welcome!\n" + start + "/a" + end + "\nbye", "/a"},
           // A profile that prints the marker itself: the last complete pair counts.
           {start + "junk " + start + "/a" + end, "/a"},
           {start + end, ""},
           {"no markers", std::nullopt},
           {start + "/a", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(path_between_markers(c.output), c.path) << c.output;
  }
}

TEST(LoginPath, TheShellIsAskedForItsPathAsALoginAndInteractiveShell) {
  auto args = login_shell_args();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "-lic");
  EXPECT_NE(args[1].find("\"$PATH\""), std::string::npos);
}

}  // namespace
}  // namespace pavora::shell
