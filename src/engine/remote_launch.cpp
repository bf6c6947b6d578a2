/*
 * Checks the typed host, locates ssh and prepares the socket folder, in that order, and the first
 * step that fails returns its reason as text. Nothing is started here; the caller receives what it
 * needs to do so.
 */
#include "engine/remote_launch.hpp"

#include "engine/agent_program.hpp"
#include "engine/child_env.hpp"
#include "engine/paths.hpp"
#include "engine/remote.hpp"

namespace pavora::engine {

std::variant<SshLaunch, std::string> ssh_terminal_launch(const std::string& remote,
                                                         std::string_view remote_command) {
  auto host = parse_remote_host(remote);
  if (auto* error = std::get_if<std::string>(&host)) return "Cannot reach the host: " + *error;
  std::string path = child_search_path();
  auto ssh = locate_agent(AgentCommand{"ssh", AgentCommandSource::Setting}, path);
  if (!ssh) return std::string("ssh was not found on this computer (install OpenSSH's client).");
  const std::filesystem::path control_dir = app_data_dir() / "ssh";
  // ssh does not create the folder of its ControlPath, so it must exist before ssh runs.
  if (!ensure_private_dir(control_dir)) {
    return "Cannot make the folder for shared connections: " + control_dir.string();
  }
  return SshLaunch{*ssh, ssh_args(std::get<RemoteHost>(host), control_dir, true, remote_command),
                   path};
}

}  // namespace pavora::engine
