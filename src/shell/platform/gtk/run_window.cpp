// The Linux window shell: one GTK window holding one WebKitGTK web view that shows the embedded
// UI, the command bridge, the event pump and the window's geometry.
//
// Threads: everything here runs on the GTK main thread except QueueAppHandle::emit*, which the
// engine calls from any thread and which only touches the event queue and wakes the main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/paths.hpp"
#include "shell/commands.hpp"
#include "shell/platform/event_queue.hpp"
#include "shell/platform/gtk/app_identity.hpp"
#include "shell/platform/gtk/desktop_notifier.hpp"
#include "shell/platform/page_messages.hpp"
#include "shell/platform/platform.hpp"
#include "shell/platform/script_json.hpp"
#include "shell/platform/window_state.hpp"
#include "shell/startup.hpp"

extern "C" GResource* pavora_assets_get_resource(void);

namespace pavora::platform {
namespace {

constexpr const char* kScheme = "pavora";
constexpr const char* kEntryUri = "pavora://localhost/index.html";
// The script world that alone holds the message handlers (see bridge_world.js).
constexpr const char* kBridgeWorld = "pavora-shell";
// Evaluations sent to the web process and not yet finished. Bounding them lets a busy page push
// back on the queue, and through it on the programs writing output.
constexpr int kMaxDispatchesInFlight = 2;

// WebKit reports a null address while a view has loaded nothing; that counts as not ours.
bool is_own_page(const char* uri) {
  return uri != nullptr && is_own_uri(uri);
}

// A hit comes back with a reference the caller must drop; a missing path gives null, with no error
// reported.
GBytes* lookup_asset(const std::string& path) {
  return g_resource_lookup_data(pavora_assets_get_resource(), path.c_str(),
                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

// Copies the asset, so the result stays valid after the bytes are released. A missing asset and an
// empty one both give an empty string.
std::string asset_text(const char* path) {
  GBytes* bytes = lookup_asset(path);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// The type goes into the response's headers too, where fetch() callers read it.
void set_content_type(WebKitURISchemeResponse* response, const char* type) {
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
}

// Declared ahead because the writer below calls it. It may throw, for example when memory runs
// out, and the writer is where that is caught.
void log_glib_record(GLogLevelFlags level, const char* domain, std::string_view message);

// GLib, GTK and WebKit records go to the application log under their own log domain.
GLogWriterOutput forward_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                  gpointer /*data*/) noexcept {
  const char* domain = nullptr;
  std::string_view message;
  // The fields are searched by key because their order is not fixed. Keys other than these two are
  // skipped, and a record without a message is logged with empty text.
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = value;
    if (key == "MESSAGE" && value != nullptr) {
      message = fields[i].length < 0
                    ? std::string_view(value)
                    : std::string_view(value, static_cast<size_t>(fields[i].length));
    }
  }
  // Asked before any logger is touched, so a dropped record costs no lock and creates no logger.
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  try {
    log_glib_record(level, domain, message);
  } catch (...) {
    // An exception must not pass through GLib's C frames, so a failed record is only reported as
    // unhandled.
    return G_LOG_WRITER_UNHANDLED;
  }
  return G_LOG_WRITER_HANDLED;
}

void log_glib_record(GLogLevelFlags level, const char* domain, std::string_view message) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  static std::shared_ptr<spdlog::logger> cloned_from;
  std::shared_ptr<spdlog::logger> logger;
  {
    // The lock covers the cache alone. The shared_ptr copied out keeps the logger alive if another
    // thread clears the map before the record is written.
    std::lock_guard lock(mu);
    // The window's log gains its file once the launch knows it is the window.
    if (auto base = engine::app_log(); base != cloned_from) {
      loggers.clear();
      cloned_from = std::move(base);
    }
    std::string name = domain != nullptr ? domain : "glib";
    auto& slot = loggers[name];
    // The first record of a domain creates its logger. A clone shares the application logger's
    // sinks and differs in name, so a "Gtk" record lands in the same log marked "Gtk".
    if (!slot) slot = engine::app_log()->clone(name);
    logger = slot;
  }
  auto lvl = spdlog::level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    lvl = spdlog::level::err;
  } else if (level & G_LOG_LEVEL_WARNING) {
    lvl = spdlog::level::warn;
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    lvl = spdlog::level::info;
  }
  // The text is passed as an argument and not as the format, so braces in a GLib message are
  // printed as they are.
  logger->log(lvl, "{}", message);
}

// Calls come in a fixed order: the constructor before the application runs, start() from its first
// activation, finish() after its loop has returned. Until start() the context, window, view and
// notifier are null. The callbacks receive a bare pointer to the object as their data, so it has
// to stay at one address for as long as they are connected.
class Shell final : public shell::QuitHandler {
 public:
  // No window or web view is made here, since this launch may yet turn out to be a handover. The
  // queue's callback wakes the default main context, which GLib allows from any thread, so an
  // engine thread can get a sleeping loop to look at the pump source again.
  Shell(GtkApplication* application, std::shared_ptr<engine::AppState> state, bool automation)
      : application_(application),
        state_(std::move(state)),
        automation_(automation),
        started_(std::chrono::steady_clock::now()),
        queue_(std::make_shared<EventQueue>(kEventQueueCapacity,
                                            [] { g_main_context_wakeup(nullptr); })),
        app_(std::make_shared<QueueAppHandle>(queue_)),
        data_dir_(engine::app_data_dir()) {}

  // Builds the window and runs the setup step; the application's loop then runs it.
  void start();
  // Another launch asked for the window, or a notification was clicked.
  void present();
  void show_session(const std::string& internal_id);
  int finish();
  bool request_quit(int status) override;

 private:
  WebKitWebContext* create_context();
  void create_window();
  WebKitUserContentManager* create_content_manager();
  void attach_event_pump();
  void restore_geometry();
  void save_window_state();
  bool page_is_ours() const;
  void end_loop(int status);

  // Event pump: one GSource, ready while events wait and fewer than the maximum are in flight.
  struct PumpSource {
    // Must stay the first member: GLib allocates the whole struct, fills in this part and hands
    // back a GSource pointer, which the callbacks cast to PumpSource. No constructor runs on that
    // memory, so the shell pointer is assigned by hand.
    GSource source;
    Shell* shell;
  };
  // With the limit of 2, a filled queue makes the source ready at 0 or 1 evaluations in flight but
  // not at 2. Then the events stay queued until an evaluation ends.
  bool pump_ready() const { return in_flight_ < kMaxDispatchesInFlight && queue_->size() > 0; }
  void pump();

  // GTK and WebKit callbacks, each a noexcept boundary.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_pick_folder(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) noexcept;

  GtkApplication* application_;
  std::shared_ptr<engine::AppState> state_;
  bool automation_;
  // Start of the measurement that on_invoke logs at the first command.
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<QueueAppHandle> app_;
  std::filesystem::path data_dir_;

  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Raised in pump() and lowered in the evaluation's callback. Both run on the main thread, so a
  // plain int is enough.
  int in_flight_ = 0;
  // Set by the first end_loop() and never cleared, which makes later calls do nothing.
  bool ending_ = false;
  bool first_command_seen_ = false;
  int exit_status_ = 0;
  // Made in start() before the page is loaded; commands borrow it through a raw pointer.
  std::unique_ptr<GNotificationNotifier> notifier_;
};

bool Shell::page_is_ours() const {
  return is_own_page(webkit_web_view_get_uri(view_));
}

// The first status wins. If a command asks to quit with 3 and the window is destroyed afterwards,
// the destroy handler's end_loop(0) returns at once and the process still ends with 3. Quitting
// the application makes g_application_run return in run_window.
void Shell::end_loop(int status) {
  if (ending_) return;
  ending_ = true;
  exit_status_ = status;
  g_application_quit(G_APPLICATION(application_));
}

// Answers true even when the loop is already ending; in that case the earlier status stands.
bool Shell::request_quit(int status) {
  end_loop(status);
  return true;
}

// Builds the context the view is created in, so the storage folders, the automation switch and the
// scheme handler are in place before the first load. The caller owns the result.
WebKitWebContext* Shell::create_context() {
  // Local storage (the terminals' highlight bands) and the rest of the web view's data survive a
  // restart under the application's own data folder.
  auto web_dir = (data_dir_ / "webview").string();
  // The cache sits inside the web view's folder: a data folder /d gives /d/webview and
  // /d/webview/cache.
  auto cache_dir = (data_dir_ / "webview" / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager from here on.
  g_object_unref(data);

  // Automation must be allowed before any view exists, and only when asked for.
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Requests for the app's scheme are answered in this process by on_scheme_request, so the UI
  // needs no server and no port.
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A custom scheme has no standing of its own in WebKit. Marked secure, its pages get the web
  // features that need a secure context; marked for CORS, it can be the target of cross-origin
  // requests that scripts make.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // Catches a download however it was started, including one that did not come through
  // on_decide_policy.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     engine::app_log()->warn("Refused a download");
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return context;
}

// Installs two scripts that run before the page's own: one in the page's world, one in the
// separate bridge world. The message handlers are registered for the bridge world alone, so page
// code does not find them on its own window.webkit object. The caller owns the manager.
WebKitUserContentManager* Shell::create_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The list ends with null and limits both scripts to the app's own address; a document from
  // elsewhere gets neither.
  const char* const own_pages[] = {"pavora://localhost/*", nullptr};

  auto page_script = asset_text("/shell/page_bridge.js");
  // Top frame only, so a frame embedded in the page has no bridge.
  WebKitUserScript* page =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(page);

  auto world_script = asset_text("/shell/bridge_world.js");
  WebKitUserScript* world = webkit_user_script_new_for_world(
      world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, own_pages, nullptr);
  webkit_user_content_manager_add_script(manager, world);
  webkit_user_script_unref(world);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "invoke",
                                                                         kBridgeWorld);
  // The part after "::" is the signal's detail and must equal the registered handler name, or the
  // messages never reach the callback.
  g_signal_connect(manager, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "pickFolder",
                                                                         kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::pickFolder",
                   G_CALLBACK(on_pick_folder), this);
  return manager;
}

// Needs context_ to be set. Leaves window_ and view_ ready, but hidden and without a page.
void Shell::create_window() {
  window_ = gtk_application_window_new(application_);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_role(GTK_WINDOW(window_), "main");
  gtk_window_set_title(GTK_WINDOW(window_), "Pavora");
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);

  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  WebKitUserContentManager* manager = create_content_manager();
  // The context, the content manager and the automation flag can only be given while the view is
  // being constructed, hence g_object_new with properties. The closing null ends the argument
  // list.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", manager, "settings", settings,
                                       "is-controlled-by-automation", automation_, nullptr));
  // The view has taken its own references, so the local ones are dropped here.
  g_object_unref(manager);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The page's title ("(2) Pavora" while two sessions need the user) is the window's.
  g_signal_connect(view_, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                     const char* title = webkit_web_view_get_title(view);
                     // A title of "(2) Pavora" is shown as it is; while the page has none, or an
                     // empty one, the window falls back to the plain name.
                     gtk_window_set_title(GTK_WINDOW(static_cast<Shell*>(self)->window_),
                                          title != nullptr && *title != '\0' ? title : "Pavora");
                   }),
                   this);
  // No second window, ever.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     // Null tells WebKit that no view was made for the request.
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     // TRUE marks the request as answered, so no further handler decides it.
                     return TRUE;
                   }),
                   nullptr);
  // window.close() from the page, or WebDriver closing its window, closes the app.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     // Destroying the window triggers its "destroy" handler, which ends the loop
                     // with status 0; closing from the page thus takes the same way out as closing
                     // by hand.
                     gtk_widget_destroy(static_cast<Shell*>(self)->window_);
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        engine::app_log()->error("The web view's process ended (reason {}); reloading",
                                 static_cast<int>(reason));
        // Only the page is lost: the engine's state lives in this process, and the fresh page
        // reaches it through the same view, handlers and pump.
        webkit_web_view_load_uri(view, kEntryUri);
      }),
      nullptr);
  // The window is not intercepted on close: it goes, and with it the application.
  g_signal_connect(
      window_, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Shell*>(self)->end_loop(0); }), this);
}

// Brings back the place, size and maximized state of the last run. With nothing stored, the
// default of 800 by 600 from create_window stands.
void Shell::restore_geometry() {
  auto stored = read_window_state(data_dir_);
  if (!stored) return;
  // GTK positions and sizes in logical pixels; the file holds physical ones, and whatever a
  // file can hold: the window goes on the screen nearest its stored place, whole.
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  auto* window = GTK_WINDOW(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  // Stored pixels are divided by the scale to get logical ones: at scale 2 a stored x of 3000
  // looks for the monitor at 1500.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(
      display, static_cast<int>(stored->x / scale), static_cast<int>(stored->y / scale));
  // Used as the screen only when the display reports no monitor. Otherwise the work area replaces
  // it, which leaves out panels and docks.
  GdkRectangle area{0, 0, 800, 600};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  auto placed =
      clamp_to_screen(*stored, ScreenRect{area.x, area.y, area.width, area.height}, scale);
  gtk_window_move(window, placed.x, placed.y);
  gtk_window_resize(window, placed.width, placed.height);
  // Comes after the move and resize, so that leaving the maximized state has a normal size and
  // place to return to.
  if (stored->maximized) gtk_window_maximize(window);
}

// Writes the geometry on each move, resize, state or scale change, so there is no separate save
// when the window closes.
void Shell::save_window_state() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // A window that is not realized yet has no GdkWindow and so no frame to measure.
  if (gdk == nullptr) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  // The reverse of restore_geometry: at scale 2 a frame at 100,50 of 800 by 600 is stored as
  // 200,100 and 1600 by 1200. The maximized flag is stored beside these numbers.
  WindowState state{frame.x * scale, frame.y * scale,
                    static_cast<std::uint32_t>(frame.width * scale),
                    static_cast<std::uint32_t>(frame.height * scale),
                    gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE};
  write_window_state(data_dir_, state);
}

// Adds the pump as a source of its own on the default main context, where it takes turns with
// GTK's events. GLib calls the three functions in order: prepare before it sleeps, check after it
// wakes, dispatch when either said ready.
void Shell::attach_event_pump() {
  // Static because GLib keeps the pointer to this table for as long as the source exists.
  static GSourceFuncs funcs = {
      [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        // The timeout of -1 above sets no deadline. The loop may then sleep until something wakes
        // it: the queue's callback, or an ending evaluation, whose callback runs on this loop.
        return reinterpret_cast<PumpSource*>(source)->shell->pump_ready();
      },
      [](GSource* source) -> gboolean {
        return reinterpret_cast<PumpSource*>(source)->shell->pump_ready();
      },
      [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<PumpSource*>(source)->shell->pump();
        // Keeps the source attached; removing it after one batch would leave later events in the
        // queue.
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
  // The main context holds its own reference, which keeps the source alive.
  g_source_unref(source);
}

// Sends one batch for each dispatch of the source. If more is queued and the limit is not reached,
// the source is ready again on the loop's next round, so other sources get their turn between
// batches.
void Shell::pump() {
  auto batch = queue_->take(kEventsPerDispatch);
  if (batch.empty()) return;
  auto script = dispatch_script(batch);
  // Counted before the call and uncounted in its callback, whether the evaluation worked or
  // failed. A path that skipped the decrement would use up one of the two places for good, and two
  // of them would stop the pump.
  ++in_flight_;
  // Delivery failures (no page yet, a page being replaced) are ignored: the sender carries on as
  // if the events had been delivered.
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        // The finish call gives either a value or an error, and whichever is set has to be
        // released here.
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        --static_cast<Shell*>(self)->in_flight_;
      },
      this);
}

// Serves the page and its files from the binary. The address is checked first, so a foreign host
// under the same scheme gets the same 404 as a missing file.
void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer /*self*/) noexcept {
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GBytes* bytes = nullptr;
    std::string path;
    if (is_own_page(uri)) {
      // Escapes are undone before the lookup, so "/a%20b.js" is looked up as "/a b.js". An invalid
      // escape makes GLib return null, which is turned into an empty path here.
      g_autofree char* decoded =
          g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
      path = decoded != nullptr ? decoded : "";
      bytes = lookup_asset(ui_asset_path(path));
    }
    GInputStream* stream = nullptr;
    WebKitURISchemeResponse* response = nullptr;
    if (bytes != nullptr) {
      stream = g_memory_input_stream_new_from_bytes(bytes);
      response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(response, 200, "OK");
      // The type comes from the requested path, not from the asset's contents.
      set_content_type(response, std::string(content_type_for(path)).c_str());
      // The stream holds its own reference to the bytes, so the data outlives this one.
      g_bytes_unref(bytes);
    } else {
      // Static, because the stream reads from this memory without copying it and may do so after
      // the function has returned.
      static constexpr std::string_view kBody = "Not found";
      stream = g_memory_input_stream_new_from_data(kBody.data(), kBody.size(), nullptr);
      response = webkit_uri_scheme_response_new(stream, kBody.size());
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      set_content_type(response, "text/plain");
    }
    // The request keeps what it still needs of the response and the stream, so the local
    // references are released right after.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } catch (const std::exception& e) {
    engine::app_log()->error("Serving a page asset failed: {}", e.what());
  }
}

// Runs one command from the page: check the sender, parse, invoke, reply. It all happens within
// this call on the main thread, so a slow command holds up the window. Each path through it sends
// one reply, a value or an error, since the page waits for an answer.
gboolean Shell::on_invoke(WebKitUserContentManager*, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  try {
    // Checked for each message against the view's current address, because the view may have moved
    // on since the script was injected.
    if (!shell->page_is_ours()) {
      engine::app_log()->warn("Refused a command from a page that is not the app's own");
      webkit_script_message_reply_return_error_message(reply,
                                                       "Commands are only for the app's page");
      return TRUE;
    }
    std::optional<PageCommand> call;
    // The default reason covers a message that is not a string; for a string, the parser gets the
    // address to put its own reason there.
    std::string problem(kNoCommandName);
    if (jsc_value_is_string(message)) {
      g_autofree char* text = jsc_value_to_string(message);
      call = parse_page_command(text, &problem);
    }
    if (!call) {
      webkit_script_message_reply_return_error_message(reply, problem.c_str());
      return TRUE;
    }
    const std::string& name = call->cmd;
    // Logged once per process: a reloaded page does not start the measurement again.
    if (!shell->first_command_seen_) {
      shell->first_command_seen_ = true;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - shell->started_)
                    .count();
      engine::app_log()->info("First command from the page ({}) {} ms after the window started",
                              name, ms);
    }
    // The shell passes itself as the quit handler, so a command that ends the app comes back
    // through request_quit().
    shell::CommandContext ctx{shell->app_, shell->state_, shell, shell->notifier_.get()};
    auto outcome = shell::invoke_command(ctx, name, call->args);
    // A command's own failure is returned to the page without a log line here; an exception is
    // logged as well.
    if (!outcome.ok()) {
      webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
      return TRUE;
    }
    // Compact output. Without the replace handler, a string with invalid UTF-8, such as raw
    // program output, would make dump throw; with it, the bad bytes become U+FFFD.
    auto json = outcome.result->dump(-1, ' ', false, Json::error_handler_t::replace);
    // A JavaScript value belongs to a context, so the result is built in the one the message came
    // from.
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } catch (const std::exception& e) {
    engine::app_log()->error("A command call failed: {}", e.what());
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

// Opens the folder dialog and returns before the user has chosen. The reply is kept with a
// reference and answered later from the dialog's "response" handler: the chosen path, or null when
// there is none.
gboolean Shell::on_pick_folder(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  try {
    if (!shell->page_is_ours()) {
      webkit_script_message_reply_return_error_message(
          reply, "The folder picker is only for the app's page");
      return TRUE;
    }
    std::string title(kDefaultPickerTitle);
    if (jsc_value_is_string(message)) {
      g_autofree char* text = jsc_value_to_string(message);
      title = picker_title(text);
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(shell->window_),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

    // What the answer needs after this function has returned. The response handler owns it and
    // deletes it.
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    // Both objects are only lent to this callback, so each gets a reference of its own, released
    // in the response handler.
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          JSCValue* value = nullptr;
          // A dismissed or cancelled dialog skips this branch and leaves the value null, which
          // becomes a JavaScript null and not an error.
          if (response == GTK_RESPONSE_ACCEPT) {
            g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            // File names are bytes in the file system's encoding, while a JavaScript string is
            // made from UTF-8, so the name is converted first.
            g_autofree char* utf8 = file != nullptr ? g_filename_display_name(file) : nullptr;
            if (utf8 != nullptr) value = jsc_value_new_string(p->context, utf8);
          }
          if (value == nullptr) value = jsc_value_new_null(p->context);
          webkit_script_message_reply_return_value(p->reply, value);
          g_object_unref(value);
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->context);
          delete p;
          // No window owns a native chooser, so the reference from its creation is dropped here,
          // once its answer has been read.
          g_object_unref(dialog);
        }),
        pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  } catch (const std::exception& e) {
    engine::app_log()->error("The folder picker failed: {}", e.what());
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

// The web view never leaves the app: only our own pages load; a followed http(s) link goes to
// the desktop's browser; new windows and downloads are refused.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  // Handled first because a response decision is a different class; the cast further down holds
  // only for navigations and new windows.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      engine::app_log()->warn("Refused a download");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default for a type it can show.
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The two flags tell a navigation in this view from a request for a new window, and a user's
  // click from a script's move. A missing address is judged as an empty one.
  auto navigation = decide_navigation(uri != nullptr ? uri : "",
                                      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
                                      webkit_navigation_action_is_user_gesture(action) != FALSE);
  if (navigation == Navigation::Load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view stays on its page in both remaining cases; only afterwards is the address handed to
  // the desktop, or its refusal logged.
  webkit_policy_decision_ignore(decision);
  if (navigation == Navigation::OpenInBrowser) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(shell->window_), uri, GDK_CURRENT_TIME, &error)) {
      engine::app_log()->warn("Could not open {} in the browser: {}", uri, error->message);
      g_error_free(error);
    }
  } else {
    engine::app_log()->warn("Refused to open {}", uri != nullptr ? uri : "(no address)");
  }
  return TRUE;
}

// Runs when a WebDriver session begins, and is connected only in automation mode. The name and
// version set here are what the session reports to the driver as the browser.
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pavora");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // WebDriver drives the one main view; it never gets a second one.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     // The view is read when the driver asks, not when the session starts. WebKit
                     // accepts it because it was created with the automation flag.
                     return static_cast<Shell*>(self)->view_;
                   }),
                   self);
}

void Shell::present() {
  // Null until start() has built the window, so an early request is ignored.
  if (window_ == nullptr) return;
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}

// Raises the window first, then tells the page which session to show. The event goes through the
// queue like the engine's own and reaches the page in a later pump.
void Shell::show_session(const std::string& internal_id) {
  present();
  app_->emit("session-activated", Json{{"internalId", internal_id}});
}

// Order matters: the view needs the context, the pump sends into the view, and commands use the
// notifier. The load only begins here; its requests and the page's messages are handled once
// control is back in the loop.
void Shell::start() {
  // A clicked notification comes back with the session's id and ends in show_session.
  notifier_ = std::make_unique<GNotificationNotifier>(
      G_APPLICATION(application_), [this](const std::string& id) { show_session(id); });
  context_ = create_context();
  create_window();
  attach_event_pump();
  webkit_web_view_load_uri(view_, kEntryUri);

  // The setup step runs before the loop does, so no command can be handled before it is done.
  restore_geometry();
  // Connected after restore_geometry, so its move and resize do not call the save handler
  // directly. Returning FALSE here and below lets GTK go on handling the event.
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
  // A new scale changes the physical size even when the logical one stays the same, so the stored
  // numbers have to be written again.
  g_signal_connect(window_, "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<Shell*>(self)->save_window_state();
                   }),
                   this);
  shell::run_setup_step(app_, state_);

  // Shown last, so the window appears with its restored geometry and with the setup step done.
  gtk_widget_show_all(window_);
  engine::app_log()->info("The window is up");
}

// Called once the application's loop has returned. The result is the status of the first
// end_loop(), or 0 if it was never called.
int Shell::finish() {
  // Engine threads may still be emitting; from now on nobody reads their events.
  queue_->close();
  engine::app_log()->info("Event loop ended with status {}", exit_status_);
  return exit_status_;
}

}  // namespace

// Returns 1 without a display, refused_status when the data folder was refused, GLib's status
// after a handover, and otherwise the window's own result.
int run_window(const std::shared_ptr<engine::AppState>& state, const WindowOptions& options,
               int argc, char** argv) {
  name_application();
  // GLib accepts a log writer only once per process. It is set before GTK starts so that GTK's
  // first messages are caught too.
  g_log_set_writer_func(forward_glib_log, nullptr, nullptr);
  // The check variant returns false where gtk_init would end the process, which leaves room for
  // the hint below.
  if (!gtk_init_check(&argc, &argv)) {
    engine::app_log()->error("Cannot open a display; run pavora --stdio for the headless backend");
    return 1;
  }
  // Looks into the icon theme of the default screen, so it has to wait until GTK is up.
  set_default_window_icon();
  engine::app_log()->info("Starting the window (automation {})", options.automation ? "on" : "off");
  // One window per user: a second launch hands over to the first and ends. An instance driven
  // by WebDriver is its own, so it never takes over or hands over to the user's window. Without
  // a session bus the application runs on its own as well.
  auto flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  // Its identity on the session bus is the bundle id: one primary instance per user.
  GtkApplication* application = gtk_application_new(std::string(engine::kBundleId).c_str(), flags);
  // Engine threads and GTK callbacks keep pointers into the shell until the process ends, so it
  // is never destroyed.
  auto* shell = new Shell(application, state, options.automation);
  // Shared between the activate handler and the code after the loop. The options pointer stays
  // valid because run_window does not return before the loop has ended.
  struct Launch {
    Shell* shell;
    const WindowOptions* options;
    GApplication* application;
    bool started = false;
    std::optional<std::string> refused;
  };
  auto* launch = new Launch{shell, &options, G_APPLICATION(application), false, std::nullopt};
  // GApplication emits "activate" in the primary instance only: once for its own launch and again
  // for each later launch that hands over. The started flag tells the two apart.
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
                         // An empty result means the folder was taken; a text is the reason for
                         // the refusal, printed after the loop.
                         l->refused = l->options->claim_data_folder();
                         if (l->refused) {
                           g_application_quit(l->application);
                           return;
                         }
                       }
                       // Set before start(), so that a start that throws still ends through
                       // finish() and is not mistaken for a handover.
                       l->started = true;
                       l->shell->start();
                     } catch (const std::exception& e) {
                       engine::app_log()->error("Starting the window failed: {}", e.what());
                     }
                   }),
                   launch);
  // Our own options were read already; GApplication sees only the program name.
  char* app_argv[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, app_argv);
  // Tested before the started flag, because that flag is false after a refusal too and the launch
  // would pass for a handover.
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
  // The window's status comes first: a quit with 3 returns 3 even if GLib reports 0, and GLib's
  // status counts only when the window's is 0.
  return exit_status != 0 ? exit_status : status;
}

}  // namespace pavora::platform
