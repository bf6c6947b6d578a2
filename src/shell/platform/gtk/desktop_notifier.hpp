#pragma once

// Desktop notifications through GNotification: on Linux the desktop's notification server
// (org.freedesktop.Notifications, or the GTK or portal service where there is one).
//
// Main thread only, like every GTK call.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/commands.hpp"

namespace pavora::platform {

// The application action a notification's click activates, with the session's internal id.
inline constexpr const char* kShowSessionAction = "show-session";

class GNotificationNotifier final : public shell::DesktopNotifier {
 public:
  // `on_show` runs when the user activates a notification (or anything else activates the
  // action), with the session's internal id.
  GNotificationNotifier(GApplication* app, std::function<void(const std::string&)> on_show);

  // One notification per session: it goes out under the id "session-<internal id>", so a newer
  // one replaces the older on the desktop instead of piling up.
  bool notify_session(const std::string& internal_id, const std::string& title,
                      const std::string& body) override;

 private:
  static void on_action(GSimpleAction*, GVariant* parameter, gpointer self) noexcept;

  GApplication* app_;
  std::function<void(const std::string&)> on_show_;
};

}  // namespace pavora::platform
