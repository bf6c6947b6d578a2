// Events and answers from the engine to the page: one GSource on the main loop hands queued
// events over in batches (as data, see script_json.hpp), with at most kMaxDispatchesInFlight
// evaluations outstanding, and each command's answer as soon as the events queued ahead of it
// (shell/answer_lane.hpp) are handed over. Those are sent past the bound: they are few, as most
// output is behind the answer.

#include <algorithm>
#include <chrono>

#include "shell/platform/gtk/page_dispatch.hpp"
#include "shell/platform/gtk/shell.hpp"

namespace pavora::platform {

void Shell::attach_event_pump() {
  static GSourceFuncs funcs = {
      [](GSource* source, gint* timeout) -> gboolean {
        return reinterpret_cast<PumpSource*>(source)->shell->pump_ready(timeout);
      },
      [](GSource* source) -> gboolean {
        return reinterpret_cast<PumpSource*>(source)->shell->pump_ready(nullptr);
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

bool Shell::pump_ready(gint* timeout) const {
  if (timeout != nullptr) *timeout = -1;
  if (queue_->answer_waiting()) return true;
  // With the evaluations in flight at their bound, the end of one wakes the loop again.
  if (in_flight_ >= kMaxDispatchesInFlight) return false;
  if (queue_->size() > 0) return true;
  auto release = queue_->next_release();
  if (!release) return false;
  auto now = EventQueue::Clock::now();
  if (*release <= now) return true;
  if (timeout != nullptr) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*release - now).count();
    *timeout = static_cast<gint>(std::min<decltype(wait)>(wait, G_MAXINT));
  }
  return false;
}

void Shell::pump() {
  // Background output that has waited its turn goes behind what is queued now.
  if (in_flight_ < kMaxDispatchesInFlight) queue_->release_background(EventQueue::Clock::now());
  for (;;) {
    // Replies and evaluations reach the page in the order they are sent.
    for (auto& answer : queue_->take_answers()) answer();
    bool answer_waiting = queue_->answer_waiting();
    if (!answer_waiting && in_flight_ >= kMaxDispatchesInFlight) return;
    auto batch =
        queue_->take(answer_waiting ? kEventQueueCapacity : kEventsPerDispatch, kBytesPerDispatch);
    if (batch.empty()) return;
    dispatch(batch);
    if (!answer_waiting) return;
  }
}

void Shell::dispatch(const std::vector<std::string>& batch) {
  ++in_flight_;
  // Delivery failures (no page yet, a page being replaced) are ignored: the sender carries on as
  // if the events had been delivered. A promise the page returns (its terminal is behind) is
  // waited for before the call counts as finished, which holds back further batches.
  call_page_dispatch(
      view_, batch,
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
