/*
 * Runs commands on other machines through the system's ssh client and collects host names from the
 * user's ssh configuration. Remote commands go through run_on_host, which yields either a
 * ProgramResult or a text saying why ssh could not be run, so callers look at the variant first
 * and then at the result. The folder check and the ending of an agent word a failed result with
 * failure(), while the engine's host runner passes on the bare status and output. Listing hosts
 * starts no program: it walks the configuration files recursively, within limits on depth and file
 * count.
 */
#include "shell/remote_commands.hpp"

#include <glob.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "engine/agent_program.hpp"
#include "engine/bounded_read.hpp"
#include "engine/child_env.hpp"
#include "engine/log.hpp"
#include "engine/paths.hpp"
#include "engine/remote.hpp"
#include "engine/remote_store_watch.hpp"
#include "engine/ssh_config.hpp"
#include "engine/threads.hpp"
#include "shell/run_program.hpp"

namespace pavora::shell {
namespace {

namespace fs = std::filesystem;

// ssh's result, or why it could not be run at all.
std::variant<ProgramResult, std::string> run_on_host(
    const std::string& remote, const std::string& command,
    std::size_t max_out = ProgramRun{}.max_captured) {
  auto host = engine::parse_remote_host(remote);
  if (auto* error = std::get_if<std::string>(&host)) return *error;
  const std::string path = engine::child_search_path();
  auto ssh = engine::locate_agent({"ssh", engine::AgentCommandSource::Setting}, path);
  if (!ssh) return std::string("ssh was not found on this computer (install OpenSSH's client).");
  const fs::path control_dir = engine::app_data_dir() / "ssh";
  if (!engine::ensure_private_dir(control_dir)) {
    return "Cannot make the folder for shared connections: " + control_dir.string();
  }
  ProgramRun run;
  run.program = *ssh;
  run.args = engine::ssh_args(std::get<engine::RemoteHost>(host), control_dir, false, command);
  run.env = engine::build_child_env(path);
  run.timeout = kRemoteCommandLimit;
  // A session of its own leaves ssh without a controlling terminal to ask a question on, and makes
  // it the leader of the group that run_program kills on a timeout.
  run.new_session = true;
  // Output past this cap is still read and dropped, so ssh does not stall on a full pipe.
  run.max_captured = max_out;
  return run_program(run);
}

// The last line ssh or the host wrote on standard error: ssh's reason, in its own words.
std::string last_line(const std::string& text) {
  std::string_view v = text;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  if (auto nl = v.find_last_of('\n'); nl != std::string_view::npos) v.remove_prefix(nl + 1);
  return std::string(v);
}

// The order matters: a run that did not start or was killed has no meaningful exit code, so those
// cases come before the codes are compared. ssh passes on the remote command's status and has one
// of its own for a failed connection, which is why the two are told apart.
std::string failure(const ProgramResult& r, const std::string& remote) {
  if (!r.spawn_error.empty()) return "ssh could not be started: " + r.spawn_error;
  if (r.timed_out)
    return remote + " did not answer within " + std::to_string(kRemoteCommandLimit.count()) + " s.";
  if (r.exit_code == engine::kRemoteFolderMissing) {
    return "The folder does not exist on " + remote + ".";
  }
  std::string why = last_line(r.err);
  if (r.exit_code == engine::kSshConnectionFailed) {
    return "Could not connect to " + remote + (why.empty() ? "." : ": " + why);
  }
  return "The check on " + remote + " failed (status " + std::to_string(r.exit_code) + ")" +
         (why.empty() ? "." : ": " + why);
}

}  // namespace

Json check_remote_folder(const std::string& remote, const std::string& folder) {
  Json answer = Json::object();
  if (!folder.starts_with('/')) {
    answer["ok"] = false;
    answer["error"] =
        "On another machine the folder must be a full path, such as /home/you/project.";
    return answer;
  }
  // The folder is quoted for the script, and the script again for the login shell, which need not
  // be a POSIX one. A failed cd exits with a status of its own, so failure() can tell it from a
  // broken connection. head lets one name more than the limit through: of 201 lines, 200 are
  // listed and the one left over marks the answer as truncated.
  const std::string script = "cd -- " + engine::quote_for_remote_shell(folder) +
                             " 2>/dev/null || exit " +
                             std::to_string(engine::kRemoteFolderMissing) + "; ls -1Ap | head -n " +
                             std::to_string(kRemoteListLimit + 1);
  auto ran = run_on_host(remote, "sh -c " + engine::quote_for_remote_shell(script));
  if (auto* error = std::get_if<std::string>(&ran)) {
    answer["ok"] = false;
    answer["error"] = *error;
    return answer;
  }
  const auto& r = std::get<ProgramResult>(ran);
  if (!r.succeeded()) {
    answer["ok"] = false;
    answer["error"] = failure(r, remote);
    return answer;
  }
  Json entries = Json::array();
  std::string_view out = r.out;
  while (!out.empty() && entries.size() < static_cast<std::size_t>(kRemoteListLimit)) {
    auto nl = out.find('\n');
    std::string_view name = out.substr(0, nl);
    if (!name.empty()) entries.push_back(std::string(name));
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
  }
  answer["ok"] = true;
  answer["truncated"] = !out.empty();
  answer["entries"] = std::move(entries);
  return answer;
}

namespace {

// ssh itself stops at 16 levels of Include; a host list needs far fewer files.
constexpr int kIncludeDepth = 8;
// Counted over the whole walk, unreadable files too; the depth limit alone would not bound a glob
// that matches many files.
constexpr std::size_t kConfigFiles = 64;

// An Include argument's files: "~/" is the home folder, a relative path is under ~/.ssh, and the
// rest a glob, as ssh reads it.
std::vector<fs::path> included_files(const std::string& pattern, const fs::path& home) {
  std::string full = pattern;
  if (full.starts_with("~/")) {
    full = (home / full.substr(2)).string();
  } else if (!full.starts_with('/')) {
    full = (home / ".ssh" / full).string();
  }
  std::vector<fs::path> files;
  // Zeroed so that globfree has a defined structure to work on even when glob fails.
  glob_t found{};
  if (::glob(full.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) files.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return files;
}

// Adds a file's hosts before those of its includes, each name once and in the order first met. The
// file goes into seen before it is read, so one that includes itself is stopped at its second
// visit.
void read_config(const fs::path& file, const fs::path& home, int depth, std::vector<fs::path>& seen,
                 std::vector<std::string>& hosts) {
  if (depth > kIncludeDepth || seen.size() >= kConfigFiles) return;
  if (std::find(seen.begin(), seen.end(), file) != seen.end()) return;
  seen.push_back(file);
  auto read = engine::read_regular_file(file, engine::kProjectFileCap);
  if (read.status != engine::ReadStatus::Ok) return;
  auto names = engine::read_ssh_config_names(read.text);
  for (auto& h : names.hosts) {
    if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
  }
  for (const auto& pattern : names.includes) {
    for (const auto& f : included_files(pattern, home))
      read_config(f, home, depth + 1, seen, hosts);
  }
}

}  // namespace

Json list_ssh_hosts() {
  Json hosts = Json::array();
  const char* home = std::getenv("HOME");
  if (home && *home) {
    std::vector<fs::path> seen;
    std::vector<std::string> names;
    read_config(fs::path(home) / ".ssh" / "config", home, 0, seen, names);
    for (auto& n : names) hosts.push_back(std::move(n));
  }
  return Json{{"hosts", std::move(hosts)}};
}

void install_host_runner() {
  engine::set_host_runner(
      [](const std::string& remote, const std::string& command, std::size_t max_out) {
        engine::HostAnswer answer;
        auto ran = run_on_host(remote, command, max_out);
        // run_program clears both flags when ssh exited by itself, so either one set means there
        // is no status to pass on; the answer then keeps its defaults, as when ssh could not be
        // run.
        if (auto* r = std::get_if<ProgramResult>(&ran); r && !r->timed_out && !r->cancelled) {
          answer.status = r->exit_code;
          answer.out = std::move(r->out);
        }
        return answer;
      });
}

void end_remote_agent_later(const engine::Session& session) {
  if (!session.remote) return;
  // Copied, since the detached task can outlast the session the reference points to.
  const std::string remote = *session.remote;
  const std::string id = session.internal_id;
  engine::start_detached("end remote agent " + id, [remote, id] {
    auto ran = run_on_host(remote, engine::remote_end_command(engine::remote_session_name(id)));
    if (auto* error = std::get_if<std::string>(&ran)) {
      engine::app_log()->warn("Could not end the agent of {} on {}: {}", id, remote, *error);
      return;
    }
    const auto& r = std::get<ProgramResult>(ran);
    if (r.succeeded()) {
      engine::app_log()->info("Ended the agent of {} on {}", id, remote);
    } else {
      // tmux answers non-zero when the session had already ended: nothing is left to end then.
      engine::app_log()->warn("Ending the agent of {} on {}: {}", id, remote, failure(r, remote));
    }
  });
}

}  // namespace pavora::shell
