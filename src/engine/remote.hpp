#pragma once

// How a session's agent runs on another machine: the system's ssh client (the user's own
// configuration, keys and known hosts) with a shared connection, and tmux on the host, which
// keeps the agent alive while Pavora is disconnected or closed. Pure: builds argument lists and
// the text the host's shell runs, and reads what the user typed as a host.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pavora::engine {

// Where a remote session runs, as the user typed it: a Host from ~/.ssh/config or
// [user@]host[:port]. `destination` is what ssh is given, never starting with "-".
struct RemoteHost {
  std::string destination;
  std::optional<unsigned> port;

  bool operator==(const RemoteHost&) const = default;
};

// The host, or why the text cannot name one.
std::variant<RemoteHost, std::string> parse_remote_host(std::string_view text);

// `arg` as one word for a POSIX shell on the host, whatever bytes it holds; fish and csh read
// it as the same word (csh but for a line break).
std::string quote_for_remote_shell(std::string_view arg);

// The tmux session that holds a Pavora session's agent on its host, and the tmux server (its
// own socket name) that Pavora's sessions live in, apart from the user's own tmux.
std::string remote_session_name(std::string_view internal_id);
inline constexpr std::string_view kRemoteTmuxSocket = "pavora";

// Exit statuses of the host's command that name what is missing there; the message goes to the
// terminal too.
inline constexpr int kRemoteTmuxMissing = 120;
inline constexpr int kRemoteFolderMissing = 121;
inline constexpr int kRemoteAgentMissing = 122;
// ssh's own status when the connection failed or broke (unknown host, refused key, dropped).
inline constexpr int kSshConnectionFailed = 255;

// What the host's shell runs to show the agent: attach to its tmux session when it is still
// alive there, else start `program args...` in `folder` in a new one (without tmux's status
// line). Checks tmux, the folder and the program first, each with its own status and message.
std::string remote_agent_command(std::string_view session_name, std::string_view folder,
                                 std::string_view program, const std::vector<std::string>& args);

// What the host's shell runs for a run tab of a remote session: `command` (shell text, as a run
// tab runs it on this computer) through the host's login shell, in `folder`.
std::string remote_task_command(std::string_view folder, std::string_view command);

// What the host's shell runs to end a session's agent for good.
std::string remote_end_command(std::string_view session_name);
// What the host's shell runs to tell when a session's tmux session was made (seconds since the
// epoch, by the host's clock): the agent in it cannot have begun a thread before then.
std::string remote_session_created_command(std::string_view session_name);

// ssh's arguments (without the program) to run `remote_command` on `host`, sharing one
// connection per host through sockets in `control_dir` (a private folder). `terminal`: in the
// session's pseudo-terminal, where the user may answer a host-key or password question; else a
// side command that must never ask.
std::vector<std::string> ssh_args(const RemoteHost& host, const std::filesystem::path& control_dir,
                                  bool terminal, std::string_view remote_command);

// What the user reads when the agent's terminal ended with `status` (ssh's, or the host
// command's), or nullopt when the status names nothing particular.
std::optional<std::string> remote_exit_message(int status, std::string_view host);

// What the user reads when the connection to an agent that runs on `host` broke.
std::string remote_disconnect_message(std::string_view host);

}  // namespace pavora::engine
