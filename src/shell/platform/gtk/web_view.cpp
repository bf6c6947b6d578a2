// The web view and what it may do: its context (data folder, our URI scheme, automation), the
// window holding it, the assets it is served, the pages it may load.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "shell/platform/gtk/assets.hpp"
#include "shell/platform/gtk/drawing_policy.hpp"
#include "shell/platform/gtk/shell.hpp"
#include "shell/platform/window_state.hpp"

namespace pavora::platform {
namespace {

// The type goes into the response's headers too, where fetch() callers read it.
void set_content_type(WebKitURISchemeResponse* response, const char* type) {
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
}

}  // namespace

WebKitWebContext* Shell::create_context() {
  // Local storage (the terminals' highlight bands) and the rest of the web view's data survive a
  // restart under the application's own data folder; its cache is only a cache, and goes where
  // the desktop keeps those.
  auto web_dir = (data_dir_ / "webview").string();
  auto cache_dir = engine::app_cache_dir().string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // Automation must be allowed before any view exists, and only when asked for.
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     engine::app_log()->warn("Refused a download");
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return context;
}

// The view exists before its window does (see load_page).
void Shell::create_view() {
  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (apply_drawing_policy(settings)) {
    engine::app_log()->info(
        "No GPU render node can be opened: the window draws without compositing");
  }

  WebKitUserContentManager* manager = create_content_manager();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", manager, "settings", settings,
                                       "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The page's title ("(2) Pavora" while two sessions need the user) is the window's.
  g_signal_connect(view_, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                     GtkWidget* window = static_cast<Shell*>(self)->window_;
                     if (window == nullptr) return;
                     const char* title = webkit_web_view_get_title(view);
                     gtk_window_set_title(GTK_WINDOW(window),
                                          title != nullptr && *title != '\0' ? title : "Pavora");
                   }),
                   this);
  // No second window, ever.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // window.close() from the page, or WebDriver closing its window, closes the app.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     GtkWidget* window = static_cast<Shell*>(self)->window_;
                     if (window != nullptr) gtk_widget_destroy(window);
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        engine::app_log()->error("The web view's process ended (reason {}); reloading",
                                 static_cast<int>(reason));
        webkit_web_view_load_uri(view, kEntryUri);
      }),
      nullptr);
}

void Shell::create_window() {
  window_ = gtk_application_window_new(application_);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_role(GTK_WINDOW(window_), "main");
  gtk_window_set_title(GTK_WINDOW(window_), "Pavora");
  // Stored geometry, restored later, replaces this size.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  ScreenRect area{};
  if (monitor != nullptr) {
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    area = ScreenRect{work.x, work.y, work.width, work.height};
  }
  auto size = default_window_size(area);
  gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The window is not intercepted on close: it goes, and with it the application.
  g_signal_connect(
      window_, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Shell*>(self)->end_loop(0); }), this);
}

namespace {

// Bytes that own the text they hold.
GBytes* bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer t) { delete static_cast<std::string*>(t); },
      owned);
}

// Answers a request with the stream's content (`length` bytes, -1 when not known ahead).
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
             const char* reason, const char* type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, guint status,
                        const char* reason, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), status, reason, type);
  g_object_unref(stream);
}

void respond_with_text(WebKitURISchemeRequest* request, std::string text, guint status,
                       const char* reason, const char* type) {
  GBytes* bytes = bytes_of(std::move(text));
  respond_with_bytes(request, bytes, status, reason, type);
  g_bytes_unref(bytes);
}

}  // namespace

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (auto call = parse_log_request(uri != nullptr ? uri : "")) {
      static_cast<Shell*>(self)->serve_log(request, *call);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<UiAsset> asset;
    if (is_own_page(uri)) asset = ui_asset_for(path != nullptr ? path : "");
    GBytes* bytes = asset ? lookup_asset(asset->path) : nullptr;
    if (bytes == nullptr) {
      respond_with_text(request, "Not found", 404, "Not Found", "text/plain");
      return;
    }
    respond_with_bytes(request, bytes, 200, "OK", std::string(asset->type).c_str());
    g_bytes_unref(bytes);
  } catch (const std::exception& e) {
    engine::app_log()->error("Serving a page request failed: {}", e.what());
  }
}

// A log as the page's "get_session_log" call would read it. Like the command channel, it answers
// only while the app's own page is shown.
void Shell::serve_log(WebKitURISchemeRequest* request, const PageCommand& call) {
  if (!page_is_ours()) {
    respond_with_text(request, "Logs are only for the app's page", 403, "Forbidden", "text/plain");
    return;
  }
  shell::CommandContext ctx{app_, state_, this, notifier_.get()};
  auto outcome = shell::invoke_command(ctx, call.cmd, call.args);
  if (!outcome.ok()) {
    respond_with_text(request, outcome.error, 400, "Bad Request", "text/plain; charset=utf-8");
    return;
  }
  auto data = outcome.result->find("data");
  GBytes* bytes = bytes_of(data != outcome.result->end() && data->is_string()
                               ? std::move(data->get_ref<std::string&>())
                               : std::string());
  // The log holds the output read so far: it goes to the page after the output queued before
  // it, as its command's answer would, so no output reaches the page after a log holding it.
  g_object_ref(request);
  auto answer = [request, bytes] {
    // Logs are long and repetitive: they go gzip-compressed (the page inflates them with
    // DecompressionStream), compressed as WebKit reads the response.
    GInputStream* plain = g_memory_input_stream_new_from_bytes(bytes);
    GConverter* gzip = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1));
    GInputStream* packed = g_converter_input_stream_new(plain, gzip);
    respond(request, packed, -1, 200, "OK", "application/gzip");
    g_object_unref(packed);
    g_object_unref(gzip);
    g_object_unref(plain);
    g_bytes_unref(bytes);
    g_object_unref(request);
  };
  auto covers = shell::answer_covers(call.cmd, call.args);
  if (queue_->answer_goes_first(covers)) {
    answer();
  } else {
    queue_->push_answer(answer, covers);
  }
}

// The web view never leaves the app: only our own pages load; a followed http(s) link goes to
// the desktop's browser; new windows and downloads are refused.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      engine::app_log()->warn("Refused a download");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto navigation = decide_navigation(uri != nullptr ? uri : "",
                                      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
                                      webkit_navigation_action_is_user_gesture(action) != FALSE);
  if (navigation == Navigation::Load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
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
                     return static_cast<Shell*>(self)->view_;
                   }),
                   self);
}

}  // namespace pavora::platform
