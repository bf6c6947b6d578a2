// The page's way into the app: the bridge scripts, the "invoke" command channel and the folder
// picker. Both handlers live in a script world of their own and answer only the app's own page.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/child_env.hpp"
#include "engine/log.hpp"
#include "shell/platform/gtk/assets.hpp"
#include "shell/platform/gtk/shell.hpp"

namespace pavora::platform {

WebKitUserContentManager* Shell::create_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const char* const own_pages[] = {"pavora://localhost/*", nullptr};

  auto page_script = asset_text("/shell/page_bridge.js");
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
  g_signal_connect(manager, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "clipboard",
                                                                         kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::clipboard",
                   G_CALLBACK(on_clipboard), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "pickFolder",
                                                                         kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::pickFolder",
                   G_CALLBACK(on_pick_folder), this);
  return manager;
}

namespace {

// A reply to the page kept for an answer that comes later, from a callback (a dialog, the
// clipboard, a command's worker). Main thread only, like every reply; answers once.
class HeldReply {
 public:
  HeldReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  ~HeldReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;

  JSCContext* context() const { return context_; }
  // Takes `value`.
  void answer(JSCValue* value) {
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  void fail(const char* message) {
    webkit_script_message_reply_return_error_message(reply_, message);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A command's answer on its way back to the page.
struct PendingCommand {
  HeldReply reply;
  shell::CommandOutcome outcome;

  // Main thread only; frees the pending answer.
  static gboolean deliver(gpointer data) noexcept {
    std::unique_ptr<PendingCommand> p(static_cast<PendingCommand*>(data));
    try {
      if (p->outcome.ok()) {
        auto json = p->outcome.result->dump(-1, ' ', false, Json::error_handler_t::replace);
        p->reply.answer(jsc_value_new_from_json(p->reply.context(), json.c_str()));
      } else {
        p->reply.fail(p->outcome.error.c_str());
      }
    } catch (const std::exception& e) {
      engine::app_log()->error("A command's answer could not be returned: {}", e.what());
    }
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

gboolean Shell::on_invoke(WebKitUserContentManager*, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  try {
    if (!shell->page_is_ours()) {
      engine::app_log()->warn("Refused a command from a page that is not the app's own");
      webkit_script_message_reply_return_error_message(reply,
                                                       "Commands are only for the app's page");
      return TRUE;
    }
    std::optional<PageCommand> call;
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
    if (!shell->first_command_seen_) {
      shell->first_command_seen_ = true;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - shell->started_)
                    .count();
      engine::app_log()->info("First command from the page ({}) {} ms after the window started",
                              name, ms);
      // The page is up: the window's icon follows (behind this answer and what the page asks
      // next), and the login shell's PATH probe may run.
      g_idle_add_full(G_PRIORITY_LOW, finish_start_up, shell, nullptr);
      engine::want_login_path();
    }
    shell::CommandContext ctx{shell->app_, shell->state_, shell, shell->notifier_.get(), shell};
    // Answers go through the event queue, behind the events they depend on but ahead of
    // output still queued; the pump, on the main loop, alone hands them to the page. An answer
    // never delivered (the loop ended first) is left: the page is gone with it.
    auto* pending = new PendingCommand{HeldReply(reply, message), {}};
    shell::dispatch_command(
        ctx, name, call->args,
        [pending, queue = shell->queue_,
         covers = shell::answer_covers(name, call->args)](shell::CommandOutcome outcome) {
          pending->outcome = std::move(outcome);
          // On the main loop with nothing it must wait for, it goes at once.
          if (g_main_context_is_owner(g_main_context_default()) &&
              queue->answer_goes_first(covers)) {
            PendingCommand::deliver(pending);
          } else {
            queue->push_answer([pending] { PendingCommand::deliver(pending); }, covers);
          }
        });
  } catch (const std::exception& e) {
    engine::app_log()->error("A command call failed: {}", e.what());
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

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

    auto* pending = new HeldReply(reply, message);
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::unique_ptr<HeldReply> p(static_cast<HeldReply*>(data));
          JSCValue* value = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            g_autofree char* utf8 = file != nullptr ? g_filename_display_name(file) : nullptr;
            if (utf8 != nullptr) value = jsc_value_new_string(p->context(), utf8);
          }
          p->answer(value != nullptr ? value : jsc_value_new_null(p->context()));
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

// The page cannot reach the X primary selection, nor read the clipboard without a paste event:
// the window does both. A read answers later, when the clipboard's owner has sent its text.
gboolean Shell::on_clipboard(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* shell = static_cast<Shell*>(self);
  try {
    if (!shell->page_is_ours()) {
      webkit_script_message_reply_return_error_message(reply,
                                                       "The clipboard is only for the app's page");
      return TRUE;
    }
    std::string problem = "invalid clipboard call: not a string";
    std::optional<ClipboardCall> call;
    if (jsc_value_is_string(message)) {
      g_autofree char* text = jsc_value_to_string(message);
      call = parse_clipboard_call(text, &problem);
    }
    if (!call) {
      webkit_script_message_reply_return_error_message(reply, problem.c_str());
      return TRUE;
    }
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(
        gtk_widget_get_display(shell->window_),
        call->primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
    JSCContext* context = jsc_value_get_context(message);
    if (call->write) {
      gtk_clipboard_set_text(clipboard, call->text.data(), static_cast<gint>(call->text.size()));
      JSCValue* done = jsc_value_new_boolean(context, TRUE);
      webkit_script_message_reply_return_value(reply, done);
      g_object_unref(done);
      return TRUE;
    }
    gtk_clipboard_request_text(
        clipboard,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<HeldReply> p(static_cast<HeldReply*>(data));
          p->answer(text != nullptr ? jsc_value_new_string(p->context(), text)
                                    : jsc_value_new_null(p->context()));
        },
        new HeldReply(reply, message));
  } catch (const std::exception& e) {
    engine::app_log()->error("A clipboard call failed: {}", e.what());
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

}  // namespace pavora::platform
