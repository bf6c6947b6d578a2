#pragma once

// The UI's files and the bridge scripts, built into the binary as a GResource.

#include <glib.h>

#include <string>

namespace pavora::platform {

// The asset at `path` in the resource ("/ui/index.html"), or null. The caller unrefs it.
GBytes* lookup_asset(const std::string& path);
// The asset's text, empty when missing.
std::string asset_text(const char* path);

}  // namespace pavora::platform
