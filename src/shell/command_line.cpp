/*
 * Turns the program's arguments into a CommandLine value and builds the texts shown for help and
 * version. The parser walks the arguments once and reports its result only through the returned
 * value, so acting on it, printing included, is left to the caller. The two text functions share
 * no state with the parser: an option added to its chain has to be added to the help text by hand.
 */
#include "shell/command_line.hpp"

#include "shell/version.hpp"

namespace pavora::shell {

CommandLine parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  // Held back until the loop ends, so that a bad argument after `--help` still makes the line an
  // error.
  bool help = false;
  bool version = false;
  for (std::string_view arg : args) {
    if (arg == "--stdio") {
      line.stdio = true;
    } else if (arg == "--automation") {
      line.automation = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else {
      line.action = CommandLine::Action::Error;
      // `--foo` gives "unknown option '--foo'" and `file` gives "unexpected argument 'file'"; a
      // lone `-` counts as an option, an empty argument does not.
      line.error = (arg.starts_with('-') ? "unknown option '" : "unexpected argument '") +
                   std::string(arg) + "'";
      // Stops at the first bad argument, the only one named. Flags read before it stay set:
      // `--stdio --foo` returns Error with `stdio` true, so `action` must be looked at first.
      return line;
    }
  }
  // With neither flag, and so also with no arguments at all, `action` keeps its default, Run.
  if (help) {
    line.action = CommandLine::Action::Help;
  } else if (version) {
    line.action = CommandLine::Action::Version;
  }
  return line;
}

std::string help_text() {
  // Raw literals: line breaks and column spacing are printed exactly as typed here, and a `)`
  // directly followed by `"` would end the text early.
  std::string text = R"(Usage: pavora [--stdio] [--automation]
       pavora --help | --version

Runs several sessions of the Codex coding agent side by side in one window.

Options:
  --stdio        Serve the backend without a window: commands in on standard input,
                 replies and events out on standard output, one JSON object a line.
  --automation   Let WebKitWebDriver control the window's web view (for tests).
  -h, --help     Show this help and exit.
  --version      Show the version and exit.

Environment:
  PATH                  Where `codex` and git are looked for; the agents' PATH is this one,
                        then /opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
                        unless it holds /usr/local/bin or /opt/homebrew/bin, then the folders
                        of your login shell's PATH.
  SHELL                 Your login shell, run once at start-up (`$SHELL -lic`, at most 5 s)
                        to read its PATH.
  PAVORA_CODEX          The program that runs the agents: an absolute path or a program
                        name; wins over the Codex command in Settings (default: codex).
  CODEX_HOME            Codex's own folder, where its session transcripts are read
                        (default: ~/.codex).
  HOME                  Your home folder: the defaults above, and an agent's folder when
                        its own is missing.
  PVR_AUTO_CREATE       "1" creates a new session at start-up.
  PVR_AUTO_CREATE_DIR   The folder of that session (default: the current folder).
  XDG_DATA_HOME         Where sessions, settings, logs and the window's geometry are kept,
                        in the folder )";
  // The literal is broken off here because a constant can't be expanded inside it; the pieces join
  // without a line break, so the id stays on the line of its sentence.
  text += kAppId;
  text += R"( (default: ~/.local/share).
  XDG_CACHE_HOME        Where the window's web cache is kept, in the folder
                        )";
  text += kAppId;
  text += R"( (default: ~/.cache).
  DBUS_SESSION_BUS_ADDRESS
                        The session bus: one window runs per user on it, and a later launch
                        brings that window forward and ends. Without a bus each launch runs
                        on its own, and one whose data folder is in use says so and ends.
  WEBKIT_INSPECTOR_SERVER
                        When set, the web view may be driven by WebKitWebDriver, as with
                        --automation.
  WEBKIT_DISABLE_COMPOSITING_MODE
                        "1" draws the window without GPU compositing, "0" with it (in
                        software where there is no GPU). Unset, the window composites only
                        where a GPU render node (/dev/dri/renderD*) can be opened:
                        compositing in software costs more than it saves.

Files, exit statuses and how to report a problem: man pavora
)";
  return text;
}

std::string version_text() {
  return "pavora " + std::string(kVersion) + "\n";
}

}  // namespace pavora::shell
