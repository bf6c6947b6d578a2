#pragma once

namespace pavora::platform {

// From now on GLib, GTK and WebKit records go to the application log, each under its own log
// domain; what GLib would drop by default stays dropped. Call once, on the main thread, before
// GTK starts.
void forward_glib_log();

}  // namespace pavora::platform
