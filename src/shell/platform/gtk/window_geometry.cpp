// Where the window is: put back where it last was, saved whenever it moves, resizes, changes
// its maximised state or its scale.

#include <algorithm>
#include <cstdint>

#include "shell/platform/gtk/shell.hpp"
#include "shell/platform/window_state.hpp"

namespace pavora::platform {

void Shell::restore_geometry() {
  auto stored = read_window_state(data_dir_);
  if (!stored) return;
  // GTK positions and sizes in logical pixels; the file holds physical ones, and whatever a
  // file can hold: the window goes on the screen nearest its stored place, whole.
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  auto* window = GTK_WINDOW(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(
      display, static_cast<int>(stored->x / scale), static_cast<int>(stored->y / scale));
  GdkRectangle area{0, 0, 800, 600};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  auto placed =
      clamp_to_screen(*stored, ScreenRect{area.x, area.y, area.width, area.height}, scale);
  gtk_window_move(window, placed.x, placed.y);
  gtk_window_resize(window, placed.width, placed.height);
  if (stored->maximized) gtk_window_maximize(window);
}

void Shell::follow_geometry() {
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->save_window_state();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->save_window_state();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<Shell*>(self)->save_window_state();
                   }),
                   this);
}

void Shell::save_window_state() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  WindowState state{frame.x * scale, frame.y * scale,
                    static_cast<std::uint32_t>(frame.width * scale),
                    static_cast<std::uint32_t>(frame.height * scale),
                    gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE};
  write_window_state(data_dir_, state);
}

}  // namespace pavora::platform
