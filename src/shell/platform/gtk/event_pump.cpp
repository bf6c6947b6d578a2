// Events from the engine to the page: one GSource on the main loop hands queued events over in
// batches, with at most kMaxDispatchesInFlight evaluations outstanding.

#include "shell/platform/gtk/shell.hpp"
#include "shell/platform/script_json.hpp"

namespace pavora::platform {

void Shell::attach_event_pump() {
  static GSourceFuncs funcs = {
      [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        return reinterpret_cast<PumpSource*>(source)->shell->pump_ready();
      },
      [](GSource* source) -> gboolean {
        return reinterpret_cast<PumpSource*>(source)->shell->pump_ready();
      },
      [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<PumpSource*>(source)->shell->pump();
        return G_SOURCE_CONTINUE;
      },
      nullptr,
      nullptr,
      nullptr,
  };
  GSource* source = g_source_new(&funcs, sizeof(PumpSource));
  reinterpret_cast<PumpSource*>(source)->shell = this;
  g_source_set_name(source, "pavora event pump");
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void Shell::pump() {
  auto batch = queue_->take(kEventsPerDispatch);
  if (batch.empty()) return;
  auto script = dispatch_script(batch);
  ++in_flight_;
  // Delivery failures (no page yet, a page being replaced) are ignored: the sender carries on as
  // if the events had been delivered. A promise the page returns (its terminal is behind) is
  // waited for before the call counts as finished, which holds back further batches.
  webkit_web_view_call_async_javascript_function(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        --static_cast<Shell*>(self)->in_flight_;
      },
      this);
}

}  // namespace pavora::platform
