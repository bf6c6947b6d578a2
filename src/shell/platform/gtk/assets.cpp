/*
 * Reads embedded assets from the compiled GResource: a lookup yields a counted GBytes or null, and
 * the text form copies it into a string and drops the reference.
 */
#include "shell/platform/gtk/assets.hpp"

#include <gio/gio.h>

extern "C" GResource* pavora_assets_get_resource(void);

namespace pavora::platform {

GBytes* lookup_asset(const std::string& path) {
  return g_resource_lookup_data(pavora_assets_get_resource(), path.c_str(),
                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

std::string asset_text(const char* path) {
  GBytes* bytes = lookup_asset(path);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Built from the size, so a zero byte does not end the text early.
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace pavora::platform
