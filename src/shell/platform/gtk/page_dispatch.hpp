#pragma once

// Hands a batch of encoded events to the page's dispatcher: kDispatchBody called with the batch
// as its argument (script_json.hpp). Header-only, so the window benchmark hands its batches over
// exactly as the app does.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/platform/script_json.hpp"

namespace pavora::platform {

inline void call_page_dispatch(WebKitWebView* view, const std::vector<std::string>& batch,
                               GAsyncReadyCallback done, gpointer data) {
  auto events = dispatch_json(batch);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", kDispatchArgument,
                        g_variant_new_take_string(g_strndup(events.data(), events.size())));
  webkit_web_view_call_async_javascript_function(
      view, kDispatchBody.data(), static_cast<gssize>(kDispatchBody.size()),
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, done, data);
}

}  // namespace pavora::platform
