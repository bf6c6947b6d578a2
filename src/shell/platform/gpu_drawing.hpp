#pragma once

#include <filesystem>

namespace pavora::platform {

// How the web view composites its layers. WebKitGTK composites with OpenGL; on a machine whose
// GPU it cannot open (a virtual machine, a remote or headless display), Mesa's software
// rasterizer stands in and draws the whole window on the CPU at every frame, which during a
// flood of terminal output took a quarter of the time the page had. Drawing without compositing
// paints only what changed.
enum class Compositing {
  kWebKitDefault,  // as WebKit decides: with a GPU, or as WEBKIT_DISABLE_COMPOSITING_MODE says
  kOff,
};

// True when `dri` (the folder of DRM device nodes) holds a render node ("renderD<n>") this
// process may open for reading and writing: the node every GPU driver Mesa uses offers.
bool usable_render_node(const std::filesystem::path& dri);

// `variable`: the value of WEBKIT_DISABLE_COMPOSITING_MODE, or null when it is not set. WebKit
// reads that variable itself, so once it is set, whatever its value, the user has chosen.
Compositing choose_compositing(const char* variable, const std::filesystem::path& dri);

// choose_compositing() for this process: its environment and /dev/dri.
Compositing compositing_here();

}  // namespace pavora::platform
