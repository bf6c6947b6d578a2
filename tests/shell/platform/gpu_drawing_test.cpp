/*
 * Checks when compositing is left to WebKit and when it is turned off, using throwaway folders in
 * place of the device folder. Each case hands a folder and a variable's value straight to
 * choose_compositing, so neither the machine's devices nor its environment decides the result. One
 * test also asks usable_render_node about a node whose mode grants nothing.
 */
#include "shell/platform/gpu_drawing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace pavora::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in for /dev/dri holding the named entries, as plain files with the given mode.
fs::path dri_with(const std::string& name, std::initializer_list<const char*> entries,
                  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  // The folder is named after the case and wiped first, so entries of an earlier run cannot leak
  // in. Two cases sharing a name would share the folder.
  auto dir = fs::path(::testing::TempDir()) / ("pavora-dri-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* entry : entries) {
    std::ofstream(dir / entry).put('\0');
    fs::permissions(dir / entry, mode);
  }
  return dir;
}

TEST(GpuDrawing, CompositesOnlyWithARenderNodeOrWhenTheUserChose) {
  struct Case {
    const char* name;
    fs::path dri;
    const char* variable;
    Compositing expected;
  };
  const Case cases[] = {
      {"no device folder", dri_with("none", {}) / "missing", nullptr, Compositing::kOff},
      {"display nodes only", dri_with("cards", {"card0", "by-path"}), nullptr, Compositing::kOff},
      {"a render node", dri_with("render", {"card0", "renderD128"}), nullptr,
       Compositing::kWebKitDefault},
      // WebKit reads the variable itself: set to anything, the choice is the user's.
      {"off by the user", dri_with("off", {"renderD128"}), "1", Compositing::kWebKitDefault},
      {"on by the user", dri_with("zero", {}), "0", Compositing::kWebKitDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_compositing(c.variable, c.dri), c.expected) << c.name;
  }
}

TEST(GpuDrawing, ARenderNodeThisUserCannotOpenDoesNotCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any node";
  // Mode none takes reading and writing from the owner too: the node is listed but cannot be
  // opened.
  auto dri = dri_with("locked", {"renderD128"}, fs::perms::none);
  EXPECT_FALSE(usable_render_node(dri));
  EXPECT_EQ(choose_compositing(nullptr, dri), Compositing::kOff);
}

}  // namespace
}  // namespace pavora::platform
