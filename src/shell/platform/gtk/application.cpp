// The window as the one GtkApplication of the user: the first launch builds the window; a later
// launch hands over to it (the running window comes forward) and ends.

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "shell/platform/gtk/app_identity.hpp"
#include "shell/platform/gtk/glib_log.hpp"
#include "shell/platform/gtk/shell.hpp"
#include "shell/platform/platform.hpp"

namespace pavora::platform {
namespace {

constexpr int kBusAskMs = 500;

// Whether a window already holds the application's name on `bus`, so that this launch will hand
// over to it.
bool window_already_running(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusAskMs, nullptr,
      &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The session bus, when there is one to connect to (nullptr otherwise): it is never started
// (autolaunched) just to ask. The application registers on this same connection, so the one
// asking holds it until the application has registered.
GDBusConnection* running_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    g_autofree char* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    if (!g_file_test(socket, G_FILE_TEST_EXISTS)) return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return bus;
}

}  // namespace

int run_window(const std::shared_ptr<engine::AppState>& state, const WindowOptions& options,
               int argc, char** argv) {
  name_application();
  forward_glib_log();
  if (!gtk_init_check(&argc, &argv)) {
    engine::app_log()->error("Cannot open a display; run pavora --stdio for the headless backend");
    return 1;
  }
  engine::app_log()->info("Starting the window (automation {})", options.automation ? "on" : "off");
  // One window per user: a second launch hands over to the first and ends. An instance driven
  // by WebDriver is its own, so it never takes over or hands over to the user's window. Without
  // a session bus the application runs on its own as well.
  auto flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  // Its identity on the session bus is the bundle id: one primary instance per user.
  const std::string bundle_id(engine::kBundleId);
  GtkApplication* application = gtk_application_new(bundle_id.c_str(), flags);
  // Engine threads and GTK callbacks keep pointers into the shell until the process ends, so it
  // is never destroyed.
  auto* shell = new Shell(application, state, options.automation);
  struct Launch {
    Shell* shell;
    const WindowOptions* options;
    GApplication* application;
    bool started = false;
    std::optional<std::string> refused;
  };
  auto* launch = new Launch{shell, &options, G_APPLICATION(application), false, std::nullopt};
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* l = static_cast<Launch*>(data);
                     try {
                       if (l->started) {
                         engine::app_log()->info("Another launch asked for the window");
                         l->shell->present();
                         return;
                       }
                       // Activated here: this process is the window, so it takes the data
                       // folder. A launch that handed over never gets this far.
                       if (l->options->claim_data_folder) {
                         l->refused = l->options->claim_data_folder();
                         if (l->refused) {
                           g_application_quit(l->application);
                           return;
                         }
                       }
                       l->started = true;
                       l->shell->start();
                     } catch (const std::exception& e) {
                       engine::app_log()->error("Starting the window failed: {}", e.what());
                     }
                   }),
                   launch);
  // The web view's processes take longer to start than the application takes to register and
  // build its window, so they start first, unless this launch is about to hand over: a web view
  // writes files of its own into the data folder, and a launch that hands over leaves that folder
  // as it found it. A launch that still turns out not to be the window ends before its loop
  // ever runs, so its page never loads, and its web view goes with the process.
  GDBusConnection* bus = nullptr;
  if (options.load_page_first) {
    if (!options.automation) bus = running_session_bus();
    if (bus == nullptr || !window_already_running(bus, bundle_id.c_str())) shell->load_page();
  }
  // Our own options were read already; GApplication sees only the program name.
  char* app_argv[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, app_argv);
  g_clear_object(&bus);
  if (launch->refused) {
    std::cerr << "pavora: " << *launch->refused << '\n';
    return options.refused_status;
  }
  if (!launch->started) {
    // This launch handed over to the running instance (or could not register).
    engine::app_log()->info("Handed over to the running Pavora window (status {})", status);
    return status;
  }
  int exit_status = shell->finish();
  return exit_status != 0 ? exit_status : status;
}

}  // namespace pavora::platform
