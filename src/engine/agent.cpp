/*
 * Builds the command line for a session's agent, starts it in a pseudo-terminal and creates the
 * session records behind it. A new session passes from payload check to stored record to spawn,
 * and its first message is queued only after the spawn succeeds. The spawn asks either the local
 * or the remote launcher for one common launch description, so everything after that choice is
 * shared until the conversation watcher is picked. Failures travel as text: a launcher returns a
 * variant holding its reason, and the spawn returns an optional string that is empty on success.
 */
#include "engine/agent.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "engine/agent_input.hpp"
#include "engine/agent_program.hpp"
#include "engine/agent_status.hpp"
#include "engine/child_env.hpp"
#include "engine/id_capture.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/remote.hpp"
#include "engine/remote_launch.hpp"
#include "engine/remote_store_watch.hpp"
#include "engine/run_tabs.hpp"
#include "engine/session_status.hpp"
#include "engine/session_store_watch.hpp"
#include "engine/settings.hpp"
#include "engine/store.hpp"
#include "engine/terminal.hpp"
#include "engine/unique_id.hpp"

namespace pavora::engine {
namespace {

// The next free "local-" id: never one already issued by this process, never one in the list.
std::string next_session_id(const std::vector<Session>& list) {
  // Kept across calls, so an id stays used up even after its session has left the list. With the
  // clock at 1000 and "local-1000" already in the list, the next id is "local-1001" if that one is
  // free.
  static std::atomic<std::uint64_t> last_issued{0};
  auto taken = [&](std::uint64_t ms) {
    std::string id = "local-" + std::to_string(ms);
    for (const auto& s : list) {
      if (s.internal_id == id) return true;
    }
    return false;
  };
  return "local-" + std::to_string(unique_millis(epoch_millis(std::chrono::system_clock::now()),
                                                 last_issued, taken));
}

// The program a session's terminal runs, with its arguments, folder and PATH.
struct AgentLaunch {
  std::filesystem::path program;
  // The name the program sees itself called by: the command as chosen, or "ssh", not the located
  // file in `program`.
  std::string argv0;
  std::vector<std::string> args;
  std::string working_dir;
  std::string path;
};

// The agent itself, on this computer; or why it cannot be started.
std::variant<AgentLaunch, std::string> local_launch(const Session& session, bool resume) {
  const char* env_command = std::getenv(std::string(kAgentCommandVariable).c_str());
  const AgentCommand agent = choose_agent_command(env_command, codex_command_setting());
  std::string path = child_search_path();
  auto program = locate_agent(agent, path);
  if (!program && login_path_pending()) {
    // Started before the login shell's PATH is known (at most its time limit after start-up):
    // the program may well be in one of its folders.
    wait_login_path(kLoginPathWait);
    // Read again because the first value was taken before the wait. This newer PATH is also the
    // one the agent runs with and the one the not-found message is built from.
    path = child_search_path();
    program = locate_agent(agent, path);
  }
  if (!program) return agent_not_found_message(agent, path);
  return AgentLaunch{*program, agent.command, build_agent_args(session, resume),
                     session.working_dir, path};
}

// ssh to the session's host, where tmux holds the agent: a start attaches to it while it lives
// there, else starts it as on this computer (resuming by id when asked).
std::variant<AgentLaunch, std::string> remote_launch(const Session& session, bool resume) {
  // The session's folder goes into the command for the host, and the agent there is the default
  // command: the local variable and setting that local_launch consults play no part.
  std::string command =
      remote_agent_command(remote_session_name(session.internal_id), session.working_dir,
                           kDefaultAgentCommand, build_agent_args(session, resume));
  auto ssh = ssh_terminal_launch(*session.remote, command);
  if (auto* error = std::get_if<std::string>(&ssh)) return *error;
  auto& how = std::get<SshLaunch>(ssh);
  const char* home = std::getenv("HOME");
  // The folder here is only where the local ssh process starts. The session's folder belongs to
  // the other machine and may not exist on this one, so ssh gets the home folder, or "/" when HOME
  // is unset.
  return AgentLaunch{std::move(how.program), "ssh", std::move(how.args),
                     home ? std::string(home) : std::string("/"), std::move(how.path)};
}

}  // namespace

std::vector<std::string> build_agent_args(const Session& s, bool resume) {
  std::vector<std::string> args;
  // Without a stored id a resume falls through to the arguments of a fresh start. With id X, mode
  // "dangerous", search on and folder /p, the result is: resume X
  // --dangerously-bypass-approvals-and-sandbox --search -C /p.
  if (resume && s.codex_id) {
    args.emplace_back("resume");
    args.push_back(*s.codex_id);
  }
  if (s.mode == "dangerous") args.emplace_back("--dangerously-bypass-approvals-and-sandbox");
  if (s.search_enabled) args.emplace_back("--search");
  args.emplace_back("-C");
  args.push_back(s.working_dir);
  return args;
}

std::optional<std::string> spawn_session_pty(const std::shared_ptr<AppHandle>& app,
                                             const std::shared_ptr<AppState>& state,
                                             const Session& session, bool resume) {
  const std::string& id = session.internal_id;
  app_log()->info("Spawning Codex session internal_id={} resume={} dir={}", id, resume,
                  session.working_dir);
  // payload_error makes the same check, but a Session can reach this function without having come
  // from a payload. The id would become an argument of the agent's command line.
  if (resume && session.codex_id && !is_agent_id(*session.codex_id)) {
    app_log()->warn("Refusing to resume session {}: its Codex id is not a UUID", id);
    return std::string("Cannot resume: ") + kInvalidAgentId;
  }
  if (session.working_dir.find('\0') != std::string::npos) {
    // Cut at the NUL on its way to the system, it would name another folder.
    app_log()->warn("Failed to spawn Codex for session {}: {}", id, kFolderHoldsNul);
    note_agent_start_failure(*app, state->statuses, id, kFolderHoldsNul);
    return std::string(kFolderHoldsNul);
  }
  // Taken before the launch, which may itself wait for the login PATH, so that nothing this agent
  // writes can be older than the time the conversation watchers get.
  const auto started_at = WallClock::now();
  auto launch = session.remote ? remote_launch(session, resume) : local_launch(session, resume);
  if (auto* message = std::get_if<std::string>(&launch)) {
    app_log()->warn("Failed to spawn Codex for session {}: {}", id, *message);
    note_agent_start_failure(*app, state->statuses, id, *message);
    return *message;
  }
  auto& how = std::get<AgentLaunch>(launch);
  auto started =
      start_located_terminal(how.program, how.argv0, how.args, how.working_dir, how.path);
  if (auto* failure = std::get_if<StartFailure>(&started)) {
    // The log lines name the session; the reason goes back to the command that started it and
    // to the session's status.
    const char* what = "";
    switch (failure->step) {
      case StartStep::OpenPty:
        what = "open PTY";
        break;
      case StartStep::Spawn:
        what = "spawn Codex";
        break;
      case StartStep::CloneReader:
        what = "clone PTY reader";
        break;
      case StartStep::TakeWriter:
        what = "take PTY writer";
        break;
    }
    app_log()->warn("Failed to {} for session {}: {}", what, id, failure->error);
    std::string message = std::string("Failed to ") + what + ": " + failure->error;
    note_agent_start_failure(*app, state->statuses, id, message);
    return message;
  }
  auto& terminal = std::get<StartedTerminal>(started);
  OutputReaderPlan plan;
  plan.app = app;
  plan.state = state;
  plan.id = id;
  plan.read_size = kSessionReadSize;
  // A record that already has an id keeps it: there is nothing to look for.
  plan.capture_id = !session.codex_id.has_value();
  // Has to come before install_terminal, which takes the entry by move: the child is read from
  // that entry here.
  plan.status_generation =
      follow_agent_status(app, state, id, *terminal.entry.child, session.remote);
  // Comes before the watchers and the poller because they use plan.output_open and plan.writer,
  // which this function does not set itself. Only terminal.reader may still be used from
  // `terminal` afterwards.
  install_terminal(*app, *state, id, std::move(terminal.entry), plan);
  if (session.remote) {
    watch_remote_conversation(app, state, session, resume, started_at, plan.output_open);
  } else {
    watch_agent_conversation(app, state, session, resume, started_at, plan.output_open);
  }

  if (!resume) start_status_poller(state, id, plan.writer);
  // Not tied to `resume`: a resumed session that was never instructed still gets its instruction.
  if (session.auto_run_tabs && !session.run_tabs_instructed) {
    start_run_tabs_instructor(app, state, id);
  }
  // Last, because the plan is moved away here; each use of its fields has to come earlier.
  start_output_reader(std::move(plan), std::move(terminal.reader));
  return std::nullopt;
}

// Reads only the payload and touches no state, so it can run before the sessions lock is taken.
// The first rule broken gives the answer.
std::optional<std::string> payload_error(const StartSessionPayload& payload) {
  if (payload.codex_id && !is_agent_id(*payload.codex_id)) return std::string(kInvalidAgentId);
  if (payload.working_dir.find('\0') != std::string::npos) return std::string(kFolderHoldsNul);
  if (payload.remote) {
    if (payload.worktree) return std::string("Worktree sessions run on this computer only.");
    auto host = parse_remote_host(*payload.remote);
    if (auto* error = std::get_if<std::string>(&host)) return *error;
    // Refuses an empty folder too, and "~/project", since neither begins with a slash.
    if (!payload.working_dir.starts_with('/')) {
      return std::string(
          "On another machine the folder must be a full path, such as "
          "/home/you/project.");
    }
  }
  // Counts bytes, not characters, and a message of exactly the limit passes. send_agent_message
  // has the same limit; checking it here refuses the payload before a record exists or an agent
  // runs.
  if (payload.bootstrap_prompt && payload.bootstrap_prompt->size() > kMaxAgentMessage) {
    return "First message too long: " + std::to_string(payload.bootstrap_prompt->size()) +
           " bytes, at most " + std::to_string(kMaxAgentMessage);
  }
  return std::nullopt;
}

StartTaskResponse create_session_from_payload(const std::shared_ptr<AppHandle>& app,
                                              const std::shared_ptr<AppState>& state,
                                              const StartSessionPayload& payload) {
  if (auto error = payload_error(payload)) {
    app_log()->warn("start_new_session refused: {}", *error);
    StartTaskResponse r;
    r.error = std::move(error);
    return r;
  }
  const bool resume = payload.codex_id.has_value();
  app_log()->info("start_new_session label={} dir={} mode={} search={} resume={}", payload.label,
                  payload.working_dir, payload.mode, payload.search_enabled, resume);

  // Held until the function returns, so choosing the id and adding the record are one step and two
  // callers cannot pick the same id. The terminal and outbox locks are taken while this one is
  // held; code that holds either of those and then takes this one could deadlock.
  std::lock_guard lock(state->sessions_mu);
  const std::string now = now_iso();
  Session s;
  s.internal_id = next_session_id(state->sessions);
  s.codex_id = payload.codex_id;
  s.label = payload.label;
  s.created_at = now;
  s.last_used_at = now;
  s.working_dir = payload.working_dir;
  s.mode = payload.mode;
  s.auto_bootstrap = payload.auto_bootstrap;
  s.search_enabled = payload.search_enabled;
  s.auto_run_tabs = payload.auto_run_tabs;
  s.run_tabs_instructed = false;
  s.stream_run_output = payload.stream_run_output;
  s.stream_interval_ms = payload.stream_interval_ms;
  s.stream_errors_only = payload.stream_errors_only;
  s.worktree = payload.worktree;
  s.remote = payload.remote;
  state->sessions.push_back(s);
  // Written before the spawn, so the record is already handed to storage when the agent fails to
  // start.
  write_sessions_to_disk(state->sessions);

  auto failure = spawn_session_pty(app, state, s, resume);
  const bool started = !failure.has_value();
  // Sent whether or not the agent started, since the record stays in the list either way.
  app->emit("sessions-updated", Json{{"sessions", to_json(state->sessions)}});
  // Typed the way other messages are: once the agent is ready, so a folder the agent does not
  // trust yet gets nothing until the user has answered that question.
  if (started && s.auto_bootstrap && payload.bootstrap_prompt &&
      payload.bootstrap_prompt->find_first_not_of(" \t\r\n") != std::string::npos) {
    // Success means the message was queued, not typed. If the agent never becomes ready, the
    // delivering thread drops it later with a log line, and this answer has already said ok.
    auto sent = send_agent_message(state, s.internal_id, *payload.bootstrap_prompt);
    if (!sent.ok) failure = "The first message was not sent: " + sent.error.value_or("");
  }

  StartTaskResponse r;
  // False can also mean that the agent runs but its first message was refused, so the id is filled
  // in regardless.
  r.ok = !failure;
  r.internal_id = s.internal_id;
  r.error = std::move(failure);
  return r;
}

}  // namespace pavora::engine
