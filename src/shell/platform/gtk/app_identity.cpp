/*
 * Registers the app id and the display name with GLib, then picks the default window icon: the
 * theme's if it has one under that id, else the built-in SVG drawn in memory.
 */
#include "shell/platform/gtk/app_identity.hpp"

#include <gtk/gtk.h>

#include <string>

#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "shell/platform/gtk/app_icon_svg.hpp"
#include "shell/version.hpp"

namespace pavora::platform {

static_assert(shell::kAppId == engine::kBundleId,
              "the desktop files and the data folder must name the app alike");

void name_application() {
  g_set_prgname(std::string(shell::kAppId).c_str());
  g_set_application_name("Pavora");
}

void set_default_window_icon() {
  const std::string id(shell::kAppId);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())) {
    gtk_window_set_default_icon_name(id.c_str());
    return;
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
  if (loader) {
    gdk_pixbuf_loader_set_size(loader, 256, 256);
    // Both calls share one error, and && stops at the first failure, so it is set at most once.
    // The pixbuf is complete only after the close.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(kAppIconSvg.data()),
                                kAppIconSvg.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      // The loader owns this pixbuf; GTK takes its own reference before the unref below.
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  if (error) {
    // The window still opens, with the desktop's generic icon.
    engine::app_log()->warn("Cannot draw the window icon: {}", error->message);
    g_error_free(error);
  }
}

}  // namespace pavora::platform
