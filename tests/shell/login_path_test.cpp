#include "shell/login_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/child_env.hpp"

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

// The window holds the probe back while it starts; an agent start that needs the PATH before the
// page has called in must not wait out the hold.
TEST(LoginPath, AHeldProbeRunsAsSoonAsAStartWaitsForItsPath) {
  auto dir =
      std::filesystem::temp_directory_path() / ("pavora-login-shell-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto shell = dir / "login-shell";
  std::ofstream(shell) << "#!/bin/sh\nprintf '%s' '" << kPathStartMarker << "/opt/held-probe-bin"
                       << kPathEndMarker << "'\n";
  ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);

  const auto started = std::chrono::steady_clock::now();
  start_login_path_probe(shell.c_str(), std::chrono::minutes(2));
  engine::wait_login_path(std::chrono::seconds(30));

  EXPECT_FALSE(engine::login_path_pending());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_NE(engine::child_search_path().find("/opt/held-probe-bin"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pavora::shell
