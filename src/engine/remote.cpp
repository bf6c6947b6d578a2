/*
 * Turns what the user typed as a host into an ssh destination and port, then builds ssh's argument
 * list and the shell text ssh carries to the host. Words in that text are wrapped from the inside
 * out: first for tmux where tmux reads them, then for sh, and a whole script once more for the
 * login shell. Nothing is run and no state is kept here. The exit statuses written into the
 * scripts come back as ssh's own status, which remote_exit_message turns into a sentence for the
 * user.
 */
#include "engine/remote.hpp"

#include <charconv>

namespace pavora::engine {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Serves for user and host names alike. An empty name is refused, and so is a leading "-", which
// could make ssh read the destination as an option.
bool is_name(std::string_view s) {
  if (s.empty() || s.front() == '-') return false;
  for (char c : s) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_ipv6(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
          c == '.')) {
      return false;
    }
  }
  return true;
}

// Counts the whole text, with user, brackets and port.
constexpr std::size_t kMaxHostText = 255;
constexpr const char* kHostForm =
    "a Host from your ssh configuration or user@host, with :port when it is not 22";

// The text is an argument of printf, not its format, so a "%" in a folder name prints as it is.
std::string message(std::string_view text) {
  return "printf '%s\\n' " + quote_for_remote_shell(text) + " >&2";
}

// ControlPath's value: the socket named by %C in `dir`. Any other "%" stands for itself only
// doubled, and a folder that holds white space, quotes or backslashes goes in double quotes: ssh
// splits an option's value as it does its configuration's lines.
std::string control_path_value(const std::filesystem::path& dir) {
  std::string out;
  bool quote = false;
  for (char c : dir.string()) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  // Added after the loop so that the "%" of %C stays single. A folder "/tmp/a b%" gives "/tmp/a
  // b%%/%C" within double quotes.
  out += "/%C";
  return quote ? '"' + out + '"' : out;
}

// `arg` as one argument of a tmux command in a list: tmux ends a command at an argument that
// ends in ";", and takes "\\;" at its end for ";".
std::string tmux_arg(std::string_view arg) {
  std::string out(arg);
  // "a;" becomes "a\;", while "a;b" stays as it is, since just a final ";" counts.
  if (out.ends_with(';')) out.insert(out.size() - 1, 1, '\\');
  return out;
}

// `text` for a tmux option that tmux expands as a format (where "#(…)" runs a command): every
// "#" doubled, which stands for itself.
std::string tmux_format_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

}  // namespace

std::variant<RemoteHost, std::string> parse_remote_host(std::string_view text) {
  if (text.empty()) return std::string("Enter a host: ") + kHostForm + ".";
  if (text.size() > kMaxHostText) return std::string("The host is too long.");
  RemoteHost host;
  std::string_view user;
  std::string_view rest = text;
  // Splits at the last "@": "a@b@host" gives the user "a@b", which is_name refuses. "@host" fails
  // too, so an empty user further down means that no "@" was typed.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (!is_name(user)) {
      return std::string(
          "The user name before \"@\" may hold letters, digits, \".\", \"_\" and "
          "\"-\", and may not start with \"-\".");
    }
  }
  std::string_view name = rest;
  std::string_view port_text;
  // "[::1]:22" gives the name "::1" and the port text "22". Brackets are needed because the other
  // branch splits at the first colon: a bare 2001:db8::1 would give the name "2001" and the port
  // text "db8::1", which is no number.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos || !is_ipv6(rest.substr(1, close - 1))) {
      return std::string("An IPv6 address goes in brackets: [2001:db8::1]:22.");
    }
    name = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string("Only \":port\" may follow \"]\".");
      port_text = after.substr(1);
      if (port_text.empty()) return std::string("The port after \":\" is missing.");
    }
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    name = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
    if (port_text.empty()) return std::string("The port after \":\" is missing.");
    if (!is_name(name)) return std::string("Not a host: ") + kHostForm + ".";
  } else if (!is_name(name)) {
    return std::string("Not a host: ") + kHostForm + ".";
  }
  // An empty text after ":" was refused above, so empty here means that no port was typed and
  // host.port stays unset.
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end check refuses "22x"; from_chars itself refuses a sign, and reports a number too
    // large for unsigned.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
      return std::string("The port must be a number from 1 to 65535.");
    }
    host.port = port;
  }
  // An IPv6 address goes on without its brackets, as ssh takes the port apart from it, through -p.
  host.destination = user.empty() ? std::string(name) : std::string(user) + "@" + std::string(name);
  return host;
}

// it's becomes 'it'\''s': close the quotes, an escaped quote, open them again. An empty argument
// becomes '', still one word. Quoting can be nested, since each shell that reads the text undoes
// one layer.
std::string quote_for_remote_shell(std::string_view arg) {
  // Quotes and backslashes go outside the quotes, escaped: inside them fish reads \\ and \' as
  // escapes, where POSIX shells and csh do not.
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '\\') {
      out += "'\\\\'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string remote_session_name(std::string_view internal_id) {
  return "pavora-" + std::string(internal_id);
}

// The script checks for tmux first. The folder and the program are checked just when no session of
// this name lives, so a running agent can be reached again even if its folder is gone.
// "new-session -A" then attaches to the session or makes it. The "=" in the has-session target
// asks for an exact name; without it tmux would also accept a longer name that begins the same.
std::string remote_agent_command(std::string_view session_name, std::string_view folder,
                                 std::string_view program, const std::vector<std::string>& args) {
  const std::string tmux = "tmux -L " + std::string(kRemoteTmuxSocket);
  const std::string name = quote_for_remote_shell(tmux_arg(session_name));
  const std::string dir = quote_for_remote_shell(folder);
  // The layers are undone in reverse order: the shell's quotes, tmux's ";" rule, then the format.
  // A folder "/a#b;" is "/a##b\;" before shell quoting. The program and its arguments are not
  // expanded as formats, so their "#" stays single.
  std::string start = "exec " + tmux + " new-session -A -s " + name + " -c " +
                      quote_for_remote_shell(tmux_arg(tmux_format_literal(folder))) + " -- " +
                      quote_for_remote_shell(tmux_arg(program));
  for (const auto& a : args) start += " " + quote_for_remote_shell(tmux_arg(a));
  // The shell turns "\;" into a bare ";" argument, which tmux takes as the start of a second
  // command. Without the backslash the shell would end the tmux command there.
  start += " \\; set-option -t " + name + " status off";
  // One line for sh, whatever the user's login shell is: fish and csh read single quotes too.
  std::string script =
      "command -v tmux >/dev/null 2>&1 || { " +
      message("Pavora: tmux is not installed on this host (or not on its PATH).") + "; exit " +
      std::to_string(kRemoteTmuxMissing) + "; }; if ! " + tmux + " has-session -t " +
      quote_for_remote_shell("=" + std::string(session_name)) + " 2>/dev/null; then cd -- " + dir +
      " 2>/dev/null || { " +
      message("Pavora: the folder " + std::string(folder) + " does not exist on this host.") +
      "; exit " + std::to_string(kRemoteFolderMissing) + "; }; command -v " +
      quote_for_remote_shell(program) + " >/dev/null 2>&1 || { " +
      message("Pavora: " + std::string(program) +
              " is not installed on this host (or not on its PATH).") +
      "; exit " + std::to_string(kRemoteAgentMissing) + "; }; fi; " + start;
  // The words inside were quoted for this sh; this second layer is for the login shell that starts
  // it.
  return "sh -c " + quote_for_remote_shell(script);
}

// `command` stays shell text for the inner login sh; its quotes just carry it through the outer
// one. The "--" keeps a command that begins with "-" from being read as options. Once the folder
// is entered, the exit status is the command's own.
std::string remote_task_command(std::string_view folder, std::string_view command) {
  const std::string script =
      "cd -- " + quote_for_remote_shell(folder) + " 2>/dev/null || { " +
      message("Pavora: the folder " + std::string(folder) + " does not exist on this host.") +
      "; exit " + std::to_string(kRemoteFolderMissing) + "; }; exec sh -lc -- " +
      quote_for_remote_shell(command);
  return "sh -c " + quote_for_remote_shell(script);
}

// With "=" the name must match exactly: ending "pavora-1" must not end "pavora-12" by its prefix.
std::string remote_end_command(std::string_view session_name) {
  return "tmux -L " + std::string(kRemoteTmuxSocket) + " kill-session -t " +
         quote_for_remote_shell("=" + std::string(session_name));
}

// The closing ":" makes the target a session, where display-message expects a pane. The quotes
// keep the shell from reading "#{...}", which tmux fills in.
std::string remote_session_created_command(std::string_view session_name) {
  return "tmux -L " + std::string(kRemoteTmuxSocket) + " display-message -p -t " +
         quote_for_remote_shell("=" + std::string(session_name) + ":") + " " +
         quote_for_remote_shell("#{session_created}");
}

std::vector<std::string> ssh_args(const RemoteHost& host, const std::filesystem::path& control_dir,
                                  bool terminal, std::string_view remote_command) {
  std::vector<std::string> args;
  args.emplace_back(terminal ? "-tt" : "-T");
  // %C: a hash of the connection's particulars, short enough for a socket path.
  for (std::string option :
       {std::string("ControlMaster=auto"), "ControlPath=" + control_path_value(control_dir),
        std::string("ControlPersist=300"), std::string("ServerAliveInterval=15"),
        std::string("ServerAliveCountMax=3")}) {
    // Probes every 15 seconds with 3 left unanswered end a dead connection after about 45 seconds.
    // ControlPersist keeps the shared connection open for 300 seconds after its last use.
    args.emplace_back("-o");
    args.push_back(std::move(option));
  }
  if (!terminal) {
    // Nobody could answer a question here: a host that needs one fails instead.
    args.emplace_back("-o");
    args.emplace_back("BatchMode=yes");
  }
  // Without a typed port "-p" is left out, so that a Port in the user's ssh configuration applies.
  // Typing ":22" overrides it.
  if (host.port) {
    args.emplace_back("-p");
    args.push_back(std::to_string(*host.port));
  }
  // Options must come before this; what follows is the destination and then the command, as one
  // argument.
  args.emplace_back("--");
  args.push_back(host.destination);
  args.emplace_back(remote_command);
  return args;
}

// ssh passes on the remote command's status, so 120 to 122 come from the scripts above, while 255
// is ssh's own. Other statuses, 0 among them, give nullopt.
std::optional<std::string> remote_exit_message(int status, std::string_view host) {
  const std::string on = " on " + std::string(host) + ".";
  switch (status) {
    case kRemoteTmuxMissing:
      return "tmux is not installed" + on + " Install it there (for example apt install tmux).";
    case kRemoteFolderMissing:
      return "The session's folder does not exist" + on;
    case kRemoteAgentMissing:
      return "Codex was not found" + on + " Install it there (npm install -g @openai/codex).";
    case kSshConnectionFailed:
      return "The connection to " + std::string(host) +
             " failed or broke (ssh's reason is in the terminal). An agent that was running "
             "there keeps running; start the agent again to reconnect.";
    default:
      return std::nullopt;
  }
}

std::string remote_disconnect_message(std::string_view host) {
  return "The connection to " + std::string(host) +
         " broke. The agent keeps running there: reconnect to see it again.";
}

}  // namespace pavora::engine
