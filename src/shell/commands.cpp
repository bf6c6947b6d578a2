/*
 * Turns a command name and its JSON arguments into an answer. The kCommands table ties each name
 * to a decoder and a run_ body through invoke_entry, and start_command looks the name up, decodes
 * and calls the body. A body either returns its answer at once or returns a Deferred holding work
 * still to be done: dispatch_command gives that work to the worker pool, invoke_command runs it on
 * the calling thread. Exceptions from bodies and from their work are logged and become the
 * command's failure.
 */
#include "shell/commands.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <type_traits>
#include <utility>

#include "engine/agent.hpp"
#include "engine/agent_input.hpp"
#include "engine/agent_program.hpp"
#include "engine/log.hpp"
#include "engine/logs.hpp"
#include "engine/run_tabs.hpp"
#include "engine/session_status.hpp"
#include "engine/settings.hpp"
#include "engine/store.hpp"
#include "engine/tasks.hpp"
#include "engine/terminal.hpp"
#include "engine/transcript.hpp"
#include "engine/usage_table.hpp"
#include "shell/answer_lane.hpp"
#include "shell/args.hpp"
#include "shell/changes/changes_service.hpp"
#include "shell/command_args.hpp"
#include "shell/command_workers.hpp"
#include "shell/project_config.hpp"
#include "shell/remote_commands.hpp"
#include "shell/session_commands.hpp"
#include "shell/worktree_commands.hpp"

namespace pavora::shell {
namespace {

using engine::CommandResponse;
using engine::StartTaskResponse;

using namespace command_args;

// {environment, error, ok, settings}: the settings, and the environment variables that override
// them, so the page can say why a setting has no effect.
Json settings_answer(const Json& settings, const std::optional<std::string>& error) {
  Json env = Json::object();
  // The std::string is there to give getenv a terminated name. The pointer it returns belongs to
  // the environment, not to that temporary.
  const char* codex = std::getenv(std::string(engine::kAgentCommandVariable).c_str());
  // An unset variable and an empty one are both reported as null, so the page sees an override
  // only when there is a value.
  env[std::string(engine::kAgentCommandVariable)] = codex && *codex ? Json(codex) : Json(nullptr);
  Json j = Json::object();
  j["environment"] = std::move(env);
  j["error"] = error ? Json(*error) : Json(nullptr);
  // `ok` follows from the error alone; the settings are sent in both cases, so the page can show
  // them even after a failed update.
  j["ok"] = !error.has_value();
  j["settings"] = settings;
  return j;
}

// Overloads for both response types, so a body can wrap whichever one the engine gives it in the
// same way.
Json result(const CommandResponse& r) {
  return engine::to_json(r);
}
Json result(const StartTaskResponse& r) {
  return engine::to_json(r);
}

// Bodies. Each runs only after its arguments decoded completely.
Json run_load_sessions(const CommandContext& c, const NoArgs&) {
  return load_sessions(*c.state);
}
Json run_start_new_session(const CommandContext& c,
                           const std::optional<engine::StartSessionPayload>& a) {
  // The dereference relies on invoke_entry returning early when the reader has failed:
  // read_session_payload must not yield nullopt without the reader being marked as failed.
  return result(engine::create_session_from_payload(c.app, c.state, *a));
}
Json run_resume_session(const CommandContext& c, const IdArgs& a) {
  return result(resume_session(c.app, c.state, a.id));
}
Json run_restart_session(const CommandContext& c, const IdArgs& a) {
  return result(restart_session(c.app, c.state, a.id));
}
Json run_ensure_session_running(const CommandContext& c, const IdArgs& a) {
  return ensure_session_running(c.app, c.state, a.id);
}
Json run_inspect_sessions(const CommandContext& c, const NoArgs&) {
  return inspect_sessions(*c.state);
}
Json run_change_session_mode(const CommandContext& c, const ModeArgs& a) {
  return result(change_session_mode(c.app, c.state, a.id, a.mode));
}
Json run_change_session_search(const CommandContext& c, const FlagArgs& a) {
  return result(change_session_search(c.app, c.state, a.id, a.on));
}
Json run_change_session_auto_run_tabs(const CommandContext& c, const FlagArgs& a) {
  return result(change_session_auto_run_tabs(c.app, c.state, a.id, a.on));
}
Json run_change_session_working_dir(const CommandContext& c, const FolderArgs& a) {
  return result(change_session_working_dir(c.app, c.state, a.id, a.working_dir));
}
Json run_change_session_stream_output(const CommandContext& c, const StreamArgs& a) {
  return result(engine::change_session_stream_output(*c.app, *c.state, a.id, a.stream_run_output,
                                                     a.stream_interval_ms, a.stream_errors_only));
}
Json run_rename_session(const CommandContext& c, const LabelArgs& a) {
  return result(rename_session(*c.app, *c.state, a.id, a.label));
}
Json run_delete_session(const CommandContext& c, const IdArgs& a) {
  return result(delete_session(*c.app, *c.state, a.id));
}
Json run_stop_all_sessions(const CommandContext& c, const NoArgs&) {
  return result(stop_all_sessions(*c.state));
}
Json run_quit_app(const CommandContext& c, const NoArgs&) {
  // When the shell accepts the request, the caller still gets its answer. Without a quit handler,
  // or when it refuses, the process exits here and this command is never answered.
  if (c.quit && c.quit->request_quit(0)) return result(CommandResponse::success());
  engine::app_log()->error("quit_app: the shell did not accept the quit request; exiting now");
  std::exit(0);
}
Json run_send_terminal_input(const CommandContext& c, const InputArgs& a) {
  // Only input that was accepted and holds a carriage return marks the session as used: "fix it\r"
  // does, while "fix it" or a lone "\n" does not.
  CommandResponse r = engine::send_terminal_input(*c.state, a.id, a.data);
  // Enter is how a prompt is sent: the session counts as used.
  if (r.ok && a.data.find('\r') != std::string::npos) note_session_used(*c.app, *c.state, a.id);
  return result(r);
}
Json run_resize_terminal(const CommandContext& c, const ResizeArgs& a) {
  return result(engine::resize_terminal(*c.state, a.id, a.cols, a.rows));
}
Json run_get_session_log(const CommandContext&, const LogArgs& a) {
  Json j = Json::object();
  // Tests whether a limit was given, not its value: maxBytes 0 asks for a tail of 0 bytes, and
  // only a missing maxBytes reads the whole log.
  j["data"] = a.max_bytes ? engine::read_session_log_tail(a.id, *a.max_bytes)
                          : engine::read_session_log(a.id);
  return j;
}
Json run_get_session_log_size(const CommandContext&, const IdArgs& a) {
  Json j = Json::object();
  j["bytes"] = engine::session_log_size(a.id);
  return j;
}
Json run_log_renderer(const CommandContext&, const RendererLogArgs& a) {
  // A missing context is passed as a null pointer. The pointer refers into the decoded arguments,
  // which live until this body returns.
  return result(engine::log_renderer(a.scope, a.msg, a.ctx ? &*a.ctx : nullptr));
}
Json run_log_renderer_batch(const CommandContext&, const RendererLogBatchArgs& a) {
  std::vector<engine::RendererEntry> entries;
  entries.reserve(a.entries.size());
  // The context pointers refer into `a.entries`, so these entries must not be kept beyond this
  // call.
  for (const auto& e : a.entries) entries.push_back({e.scope, e.msg, e.ctx ? &*e.ctx : nullptr});
  return result(engine::log_renderer_entries(entries));
}
Json run_start_terminal_task(const CommandContext& c,
                             const std::optional<engine::StartTaskPayload>& a) {
  // Same precondition as in run_start_new_session: the payload is present because decoding
  // succeeded.
  return result(engine::start_terminal_task(c.app, c.state, *a));
}
Json run_stop_terminal_task(const CommandContext& c, const IdArgs& a) {
  return result(engine::stop_terminal_task(*c.state, a.id));
}
Json run_load_project_config(const CommandContext&, const ProjectArgs& a) {
  return load_project_config(a.working_dir);
}
Json run_get_session_statuses(const CommandContext& c, const NoArgs&) {
  return engine::session_statuses_json(c.state->statuses);
}
Json run_get_followed_transcripts(const CommandContext&, const NoArgs&) {
  return Json{{"internalIds", engine::followed_transcripts()}};
}
Json run_acknowledge_session_status(const CommandContext& c, const IdArgs& a) {
  engine::acknowledge_agent_status(*c.app, c.state->statuses, a.id);
  return result(CommandResponse::success());
}
Json run_get_usage(const CommandContext& c, const NoArgs&) {
  return engine::usage_json(c.state->usage);
}
Json run_notify_session(const CommandContext& c, const NotifyArgs& a) {
  // Having no notifier and having one that declines give the caller the same failure.
  if (!c.notifier || !c.notifier->notify_session(a.id, a.title, a.body)) {
    return result(CommandResponse::failure("Notifications unavailable"));
  }
  return result(CommandResponse::success());
}
// Without a page (stdio) every output is delivered as it comes: nothing to tell.
Json run_show_terminal(const CommandContext& c, const ShownArgs& a) {
  // A missing id is passed on as the empty string, which stands for no terminal being shown.
  if (c.focus) c.focus->show_terminal(a.id.value_or(std::string()));
  return result(CommandResponse::success());
}
Json run_send_agent_message(const CommandContext& c, const MessageArgs& a) {
  return result(engine::send_agent_message(c.state, a.id, a.text));
}
Json run_get_settings(const CommandContext&, const NoArgs&) {
  return settings_answer(engine::current_settings(), std::nullopt);
}
Json run_update_settings(const CommandContext&, const SettingsArgs& a) {
  // The answer carries the settings that the update hands back, not the ones the caller sent, so
  // the page shows what the engine reports.
  auto update = engine::update_settings(a.settings);
  return settings_answer(update.settings, update.error);
}
Json run_update_session_integrations(const CommandContext&, const IntegrationsArgs& a) {
  return result(update_session_integrations(a.working_dir, a.config, a.secrets));
}

// git may be held up by a slow disk or a repository being repacked: answered from a worker.
Deferred run_check_remote_folder(const CommandContext&, const RemoteFolderArgs& a) {
  // The arguments are captured by copy, because the decoded record is a local of invoke_entry and
  // is gone by the time a worker runs this.
  return {[a] { return check_remote_folder(a.remote, a.working_dir); }};
}

// The user's ssh configuration may sit on a slow network home folder.
Deferred run_list_ssh_hosts(const CommandContext&, const NoArgs&) {
  return {[] { return list_ssh_hosts(); }};
}

Deferred run_inspect_git_repository(const CommandContext&, const ProjectArgs& a) {
  // find_git() is evaluated while the capture is built, on the calling thread; only the inspection
  // itself waits for a worker.
  return {[git = find_git(), dir = a.working_dir] { return inspect_git_repository(git, dir); }};
}
// A checkout or a hook may take minutes: made on a worker, and cancel_worktree_start can call
// it off meanwhile.
Deferred run_start_worktree_session(const CommandContext& c, const WorktreeSessionArgs& a) {
  // Two steps: this call runs now, on the calling thread, and returns the function that does the
  // rest. Only that function, whose response is turned into JSON afterwards, goes to the worker.
  auto work = start_worktree_session(c.app, c.state, find_git(), *a.payload, a.branch, a.base,
                                     a.request_id);
  return {[work = std::move(work)] { return result(work()); }};
}
Json run_cancel_worktree_start(const CommandContext&, const RequestArgs& a) {
  return result(cancel_worktree_start(a.request_id));
}
Deferred run_delete_session_and_worktree(const CommandContext& c, const IdArgs& a) {
  // Split in the same way as run_start_worktree_session: the first part runs before this body
  // returns, the returned function later.
  auto work = delete_session_and_worktree(c.app, c.state, find_git(), a.id);
  return {[work = std::move(work)] { return result(work()); }};
}

// The changes commands run git over the whole folder: answered from a worker.
std::shared_ptr<changes::ChangesService> changes_of(const CommandContext& c) {
  // May be null, so each user checks it before the call. The shared pointer captured by the work
  // keeps the service alive until that work is done.
  return changes::changes_service(*c.state);
}
// An ordinary JSON answer with `ok` false, not a command error, so the page handles it like other
// results of the changes commands.
Json changes_unavailable() {
  return Json{{"ok", false}, {"error", "Changes are not available"}};
}
Deferred run_get_session_changes(const CommandContext& c, const ChangesArgs& a) {
  // The service is looked up now, while the context is at hand, and the work captures no reference
  // to the context, which may be gone when a worker starts.
  return {[service = changes_of(c), a] {
    return service ? service->session_changes(a.id, a.scope) : changes_unavailable();
  }};
}
Deferred run_get_file_diff(const CommandContext& c, const FileChangeArgs& a) {
  return {[service = changes_of(c), a] {
    return service ? service->file_diff(a.id, a.scope, a.path) : changes_unavailable();
  }};
}
Deferred run_revert_file_change(const CommandContext& c, const FileChangeArgs& a) {
  return {[service = changes_of(c), a] {
    return service ? service->revert_file(a.id, a.scope, a.path) : changes_unavailable();
  }};
}
Deferred run_undo_revert(const CommandContext& c, const UndoArgs& a) {
  return {[service = changes_of(c), a] {
    return service ? service->undo_revert(a.id, a.path) : changes_unavailable();
  }};
}

// What running an entry gives: the outcome, or the work whose result will be the answer.
struct Started {
  CommandOutcome outcome;
  // Empty when `outcome` is already the answer; when set, `outcome` carries nothing and must be
  // ignored.
  std::function<Json()> later;
};

// Decodes, and runs the body when a context is given; without one it only answers whether
// the call would run.
using Invoke = Started (*)(std::string_view name, const Json& args, const CommandContext* ctx);

// The decoder and the body are template arguments, so each table entry gets its own instance with
// the one Invoke signature. The body must accept what the decoder returns, which the compiler
// checks.
template <auto Read, auto Body>
Started invoke_entry(std::string_view name, const Json& args, const CommandContext* ctx) {
  ArgReader reader(name, args);
  auto decoded = Read(reader);
  // Returns before the body, so a call with bad arguments has no effect beyond its error.
  if (reader.failed()) return {{std::nullopt, reader.error()}, {}};
  // The null value only marks success for decode_command_args; it is not an answer of the command.
  if (!ctx) return {{Json(nullptr), {}}, {}};
  // decltype does not evaluate the call, so the body runs once, in the branch chosen. The choice
  // follows the body's return type: changing it from Json to Deferred is enough to move a
  // command's work to a worker.
  if constexpr (std::is_same_v<decltype(Body(*ctx, decoded)), Deferred>) {
    return {{}, Body(*ctx, decoded).work};
  } else {
    return {{Body(*ctx, decoded), {}}, {}};
  }
}

// Whose output an answer reflects or ends, so its transport keeps it behind that output.
enum class Covers { nothing, its_terminal, every_terminal };

// The name views a string literal made by the macros below, so it stays valid for the life of the
// process.
struct Entry {
  std::string_view name;
  Invoke invoke;
  Covers covers = Covers::nothing;
};

// Builds both the public name and the function name from one word: `rename_session` becomes
// "rename_session" and run_rename_session. Renaming a body therefore renames the command that
// callers use.
#define PAVORA_COMMAND(name, read)                            \
  Entry {                                                     \
#name, &invoke_entry < read, run_##name>, Covers::nothing \
  }
#define PAVORA_COMMAND_COVERING(name, read, covers)  \
  Entry {                                            \
#name, &invoke_entry < read, run_##name>, covers \
  }

// A new command needs a run_ body and a line here. Use the covering form when its answer reports
// on terminal output or ends it, as reading a log or deleting a session does; otherwise the answer
// is not held behind that output. Names must be unique, since the search stops at the first match.
const std::array kCommands = {
    PAVORA_COMMAND(load_sessions, read_none),
    PAVORA_COMMAND(start_new_session, read_session_payload),
    PAVORA_COMMAND(resume_session, read_id),
    PAVORA_COMMAND(restart_session, read_id),
    PAVORA_COMMAND(ensure_session_running, read_id),
    PAVORA_COMMAND(inspect_sessions, read_none),
    PAVORA_COMMAND(change_session_mode, read_mode),
    PAVORA_COMMAND(change_session_search, read_search),
    PAVORA_COMMAND(change_session_auto_run_tabs, read_enabled),
    PAVORA_COMMAND(change_session_working_dir, read_folder),
    PAVORA_COMMAND(change_session_stream_output, read_stream),
    PAVORA_COMMAND(rename_session, read_label),
    PAVORA_COMMAND_COVERING(delete_session, read_id, Covers::its_terminal),
    PAVORA_COMMAND_COVERING(stop_all_sessions, read_none, Covers::every_terminal),
    PAVORA_COMMAND(quit_app, read_none),
    PAVORA_COMMAND(send_terminal_input, read_input),
    PAVORA_COMMAND(resize_terminal, read_resize),
    PAVORA_COMMAND_COVERING(get_session_log, read_log, Covers::its_terminal),
    PAVORA_COMMAND_COVERING(get_session_log_size, read_id, Covers::its_terminal),
    PAVORA_COMMAND(log_renderer, read_renderer_log),
    PAVORA_COMMAND(log_renderer_batch, read_renderer_log_batch),
    PAVORA_COMMAND(start_terminal_task, read_task_payload),
    PAVORA_COMMAND_COVERING(stop_terminal_task, read_id, Covers::its_terminal),
    PAVORA_COMMAND(load_project_config, read_project),
    PAVORA_COMMAND(update_session_integrations, read_integrations),
    PAVORA_COMMAND(get_session_statuses, read_none),
    PAVORA_COMMAND(get_followed_transcripts, read_none),
    PAVORA_COMMAND(acknowledge_session_status, read_id),
    PAVORA_COMMAND(notify_session, read_notify),
    PAVORA_COMMAND(get_usage, read_none),
    PAVORA_COMMAND(send_agent_message, read_message),
    PAVORA_COMMAND(get_settings, read_none),
    PAVORA_COMMAND(update_settings, read_settings),
    PAVORA_COMMAND(inspect_git_repository, read_project),
    PAVORA_COMMAND(check_remote_folder, read_remote_folder),
    PAVORA_COMMAND(list_ssh_hosts, read_none),
    PAVORA_COMMAND(start_worktree_session, read_worktree_session),
    PAVORA_COMMAND_COVERING(delete_session_and_worktree, read_id, Covers::its_terminal),
    PAVORA_COMMAND(cancel_worktree_start, read_request),
    PAVORA_COMMAND(get_session_changes, read_changes),
    PAVORA_COMMAND(get_file_diff, read_file_change),
    PAVORA_COMMAND(revert_file_change, read_file_change),
    PAVORA_COMMAND(undo_revert, read_undo),
    PAVORA_COMMAND(show_terminal, read_shown),
};

#undef PAVORA_COMMAND
#undef PAVORA_COMMAND_COVERING

// The result points into the constant table and stays valid; nullptr means the name is unknown.
const Entry* find_entry(std::string_view name) {
  for (const auto& e : kCommands) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The terminal output an answer of this entry must stay behind (see answer_covers).
std::string covered_output(const Entry* entry, const Json& args) {
  // Only its_terminal leaves the switch and needs the arguments; the other two are settled by the
  // entry alone.
  switch (entry->covers) {
    case Covers::nothing:
      return {};
    case Covers::every_terminal:
      return std::string(kAllOutput);
    case Covers::its_terminal:
      break;
  }
  // Arguments that do not name a terminal are answered with a decoding error, which reflects
  // no output; an id that names none is no terminal's output either.
  if (!args.is_object()) return {};
  // Looks at the raw JSON without running the decoder: {"internalId":"t1"} gives "t1", while a
  // missing id or {"internalId":5} gives the empty string.
  auto id = args.find("internalId");
  return id != args.end() && id->is_string() ? id->get<std::string>() : std::string();
}

std::string unknown_command(std::string_view name) {
  return "unknown command: " + std::string(name);
}

// Absent arguments and null both mean an empty argument object.
const Json& normalise(const Json& args) {
  // Static because a reference to it is returned and must outlive this call. Values other than
  // null pass through unchanged, arrays and strings included, and are left for the decoder to
  // judge.
  static const Json empty = Json::object();
  return args.is_null() ? empty : args;
}

// The answer for a body or work that threw: logged, and answered as the command's failure.
CommandOutcome failed(std::string_view name, const char* what) noexcept {
  // Logging and building the message can themselves throw, which would end the process in a
  // noexcept function. The fallback is an outcome with neither value nor message. The exception's
  // text goes to the log only; the caller gets the general sentence.
  try {
    if (what) {
      engine::app_log()->error("command {} failed: {}", name, what);
    } else {
      engine::app_log()->error("command {} failed", name);
    }
    return {std::nullopt, "command " + std::string(name) + " failed"};
  } catch (...) {
    return {};
  }
}

// Covers lookup, decoding and the body, but not deferred work, which is only handed back here. An
// unknown name and bad arguments are plain errors and are not logged as failures.
Started start_command(const CommandContext& ctx, std::string_view name, const Json& args) noexcept {
  try {
    const Entry* entry = find_entry(name);
    if (!entry) return {{std::nullopt, unknown_command(name)}, {}};
    return entry->invoke(name, normalise(args), &ctx);
  } catch (const std::exception& e) {
    return {failed(name, e.what()), {}};
  } catch (...) {
    return {failed(name, nullptr), {}};
  }
}

// Runs deferred work with the same handling of exceptions that start_command gives to bodies, so a
// caller cannot tell from a failure which of the two paths was taken.
CommandOutcome finish_command(std::string_view name, const std::function<Json()>& work) noexcept {
  try {
    return {work(), {}};
  } catch (const std::exception& e) {
    return failed(name, e.what());
  } catch (...) {
    return failed(name, nullptr);
  }
}

// Every call is answered, and an answer that cannot be handed over is logged, not thrown.
void hand_over(const AnswerFn& answer, CommandOutcome outcome, std::string_view name) noexcept {
  try {
    // Tried once and not repeated after an exception, since the callback may already have passed
    // on part of the answer.
    answer(std::move(outcome));
  } catch (const std::exception& e) {
    engine::app_log()->error("command {}: its answer could not be delivered: {}", name, e.what());
  } catch (...) {
    engine::app_log()->error("command {}: its answer could not be delivered", name);
  }
}

}  // namespace

// Answers without a deferred part are handed over on the calling thread before this returns.
// Deferred ones come later from a worker, so answers can arrive in a different order from the
// commands.
void dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args,
                      AnswerFn answer) noexcept {
  Started started = start_command(ctx, name, args);
  if (!started.later) {
    hand_over(answer, std::move(started.outcome), name);
    return;
  }
  bool queued = false;
  try {
    queued = command_workers().submit(
        [command = std::string(name), work = std::move(started.later), answer]() noexcept {
          hand_over(answer, finish_command(command, work), command);
        });
    // With the pool's 4 threads busy and 64 jobs waiting, the next command ends up here.
    if (!queued)
      engine::app_log()->warn("command {}: refused, too many commands are waiting", name);
  } catch (const std::exception& e) {
    engine::app_log()->error("command {}: no worker could take it: {}", name, e.what());
  }
  // Reached with `queued` false both when the pool refused and when submit threw. In neither case
  // will the job run, so this is the only answer and the caller does not get two.
  if (!queued)
    hand_over(answer, {std::nullopt, "busy: too many commands are waiting; try again"}, name);
}

// Runs everything on the calling thread, deferred work included, so it blocks for as long as git
// or ssh takes and is never refused for a full queue.
CommandOutcome invoke_command(const CommandContext& ctx, std::string_view name,
                              const Json& args) noexcept {
  Started started = start_command(ctx, name, args);
  if (!started.later) return std::move(started.outcome);
  return finish_command(name, started.later);
}

std::optional<std::string> decode_command_args(std::string_view name, const Json& args) {
  const Entry* entry = find_entry(name);
  if (!entry) return unknown_command(name);
  // The null context makes invoke_entry stop after decoding, so no body runs and nothing changes.
  auto started = entry->invoke(name, normalise(args), nullptr);
  if (started.outcome.ok()) return std::nullopt;
  return started.outcome.error;
}

std::string answer_covers(std::string_view name, const Json& args) noexcept {
  try {
    const Entry* entry = find_entry(name);
    // An unknown command gets the empty string: its answer is only an error and need not wait for
    // any output.
    return entry ? covered_output(entry, normalise(args)) : std::string();
  } catch (...) {
    // Without it the answer merely waits behind all output, as every answer once did.
    return std::string(kAllOutput);
  }
}

// Listed in table order. The views refer to string literals, so they may be kept after the vector
// is gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  names.reserve(kCommands.size());
  for (const auto& e : kCommands) names.push_back(e.name);
  return names;
}

}  // namespace pavora::shell
