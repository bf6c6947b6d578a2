#pragma once

// The Linux window: one GTK window holding one WebKitGTK web view that shows the embedded UI.
// Its jobs live in files of their own: web_view.cpp (the view, its assets and what it may load),
// script_bridge.cpp (the page's commands and the folder picker), window_geometry.cpp,
// event_pump.cpp and shell.cpp (start-up and quitting); application.cpp runs it as the one
// GtkApplication of the user.
//
// Threads: everything here runs on the GTK main thread except QueueAppHandle::emit*, which the
// engine calls from any thread and which only touches the event queue and wakes the main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/paths.hpp"
#include "shell/commands.hpp"
#include "shell/platform/event_queue.hpp"
#include "shell/platform/gtk/desktop_notifier.hpp"
#include "shell/platform/page_messages.hpp"

namespace pavora::platform {

inline constexpr const char* kScheme = "pavora";
inline constexpr const char* kEntryUri = "pavora://localhost/index.html";
// The script world that alone holds the message handlers (see bridge_world.js).
inline constexpr const char* kBridgeWorld = "pavora-shell";
// Evaluations sent to the web process and not yet finished. Bounding them lets a busy page push
// back on the queue, and through it on the programs writing output.
inline constexpr int kMaxDispatchesInFlight = 2;

inline bool is_own_page(const char* uri) {
  return uri != nullptr && is_own_uri(uri);
}

class Shell final : public shell::QuitHandler, public shell::TerminalFocus {
 public:
  Shell(GtkApplication* application, std::shared_ptr<engine::AppState> state, bool automation)
      : application_(application),
        state_(std::move(state)),
        automation_(automation),
        started_(std::chrono::steady_clock::now()),
        queue_(std::make_shared<EventQueue>(kEventQueueCapacity,
                                            [] { g_main_context_wakeup(nullptr); })),
        app_(std::make_shared<QueueAppHandle>(queue_)),
        data_dir_(engine::app_data_dir()) {}

  // Makes the web view and has it load the page, without a window yet: the web view's processes
  // start while the application registers and the window is built. Nothing of the page runs
  // before the application's loop does, so no command comes in before start(). Once only.
  void load_page();
  // Builds the window (loading the page first, unless load_page did) and runs the setup step;
  // the application's loop then runs it.
  void start();
  // Another launch asked for the window, or a notification was clicked.
  void present();
  void show_session(const std::string& internal_id);
  int finish();
  bool request_quit(int status) override;
  void show_terminal(const std::string& internal_id) override {
    queue_->show_terminal(internal_id);
  }

 private:
  WebKitWebContext* create_context();
  void create_view();
  void create_window();
  WebKitUserContentManager* create_content_manager();
  void attach_event_pump();
  // Puts the window where it last was (on a screen that is there now) and keeps the stored
  // geometry up to date from then on.
  void restore_geometry();
  void follow_geometry();
  void save_window_state();
  bool page_is_ours() const;
  void end_loop(int status);
  // Start-up work the page's first paint does not need, done once the page has called in.
  void defer_start_up_work();
  static gboolean finish_start_up(gpointer self) noexcept;

  // Event pump: one GSource, ready while an answer waits, or events wait (or parked background
  // output is due) and fewer than the maximum are in flight; `timeout` (when given) gets the
  // wait until parked output falls due.
  struct PumpSource {
    GSource source;
    Shell* shell;
  };
  bool pump_ready(gint* timeout) const;
  void pump();
  void dispatch(const std::vector<std::string>& batch);

  // GTK and WebKit callbacks, each a noexcept boundary.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  void serve_log(WebKitURISchemeRequest* request, const PageCommand& call);
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_pick_folder(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_clipboard(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) noexcept;

  GtkApplication* application_;
  std::shared_ptr<engine::AppState> state_;
  bool automation_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<QueueAppHandle> app_;
  std::filesystem::path data_dir_;

  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int in_flight_ = 0;
  bool ending_ = false;
  bool first_command_seen_ = false;
  bool start_up_finished_ = false;
  int exit_status_ = 0;
  std::unique_ptr<GNotificationNotifier> notifier_;
};

}  // namespace pavora::platform
