/*
 * Sends a session's notification through GApplication and brings the click on it back to the app.
 * The constructor registers a string action; a notification names that action and carries the
 * session id as its target, so a click arrives in on_action, which passes the id to on_show_. The
 * action keeps a bare pointer to the notifier, so the notifier must outlive it.
 */
#include "shell/platform/gtk/desktop_notifier.hpp"

#include <exception>

#include "engine/log.hpp"

namespace pavora::platform {

GNotificationNotifier::GNotificationNotifier(GApplication* app,
                                             std::function<void(const std::string&)> on_show)
    : app_(app), on_show_(std::move(on_show)) {
  GSimpleAction* action = g_simple_action_new(kShowSessionAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_action), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
}

bool GNotificationNotifier::notify_session(const std::string& internal_id, const std::string& title,
                                           const std::string& body) {
  if (g_application_get_dbus_connection(app_) == nullptr) {
    // No session bus, so no notification server: nothing would show.
    return false;
  }
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  // Application actions are addressed with the "app." prefix, here "app.show-session". The "s"
  // makes the target a string, the type the action was registered with.
  g_notification_set_default_action_and_target(
      notification, (std::string("app.") + kShowSessionAction).c_str(), "s", internal_id.c_str());
  auto id = "session-" + internal_id;
  g_application_send_notification(app_, id.c_str(), notification);
  g_object_unref(notification);
  return true;
}

void GNotificationNotifier::on_action(GSimpleAction*, GVariant* parameter, gpointer self) noexcept {
  try {
    if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
    static_cast<GNotificationNotifier*>(self)->on_show_(g_variant_get_string(parameter, nullptr));
  } catch (const std::exception& e) {
    engine::app_log()->error("Showing a session from its notification failed: {}", e.what());
  }
}

}  // namespace pavora::platform
