#include "shell/platform/gtk/shell.hpp"

#include "engine/log.hpp"
#include "shell/platform/gtk/app_identity.hpp"
#include "shell/startup.hpp"

namespace pavora::platform {

bool Shell::page_is_ours() const {
  return is_own_page(webkit_web_view_get_uri(view_));
}

void Shell::end_loop(int status) {
  if (ending_) return;
  ending_ = true;
  exit_status_ = status;
  g_application_quit(G_APPLICATION(application_));
}

bool Shell::request_quit(int status) {
  end_loop(status);
  return true;
}

void Shell::present() {
  if (window_ == nullptr) return;
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}

void Shell::show_session(const std::string& internal_id) {
  present();
  app_->emit("session-activated", Json{{"internalId", internal_id}});
}

void Shell::load_page() {
  if (view_ != nullptr) return;
  context_ = create_context();
  create_view();
  webkit_web_view_load_uri(view_, kEntryUri);
}

void Shell::start() {
  notifier_ = std::make_unique<GNotificationNotifier>(
      G_APPLICATION(application_), [this](const std::string& id) { show_session(id); });
  load_page();
  create_window();
  attach_event_pump();

  // The setup step runs before the loop does, so no command can be handled before it is done.
  restore_geometry();
  follow_geometry();
  shell::run_setup_step(app_, state_);

  gtk_widget_show_all(window_);
  defer_start_up_work();
  engine::app_log()->info("The window is up");
}

namespace {

// The latest the deferred start-up work waits for a page that never calls in.
constexpr guint kStartUpWorkLatestSeconds = 5;

}  // namespace

// Drawing the window's icon loads the icon theme and renders an SVG, which holds the main
// thread for a good part of a second on a slow machine; while the page loads, that thread
// answers the web view. The icon follows once the page has made its first call.
void Shell::defer_start_up_work() {
  g_timeout_add_seconds(kStartUpWorkLatestSeconds, finish_start_up, this);
}

gboolean Shell::finish_start_up(gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  if (!shell->start_up_finished_) {
    shell->start_up_finished_ = true;
    set_default_window_icon();
  }
  return G_SOURCE_REMOVE;
}

int Shell::finish() {
  // Engine threads may still be emitting; from now on nobody reads their events.
  queue_->close();
  engine::app_log()->info("Event loop ended with status {}", exit_status_);
  return exit_status_;
}

}  // namespace pavora::platform
