#pragma once

// The window's decisions about what the page sends and asks for, in terms of strings: which
// addresses are the app's own, the type an asset is served with, the page's command and
// folder-picker messages, and where a navigation may go. The GTK window applies them.
// A page message's strings may hold unpaired surrogates (a JavaScript string cut inside a pair):
// they arrive as U+FFFD.

#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace pavora::platform {

// Every page of the app is served from here; nothing else may load in the web view.
inline constexpr std::string_view kOrigin = "pavora://localhost/";
inline constexpr std::string_view kDefaultPickerTitle = "Choose a startup folder";

bool is_own_uri(std::string_view uri);

// The Content-Type an asset is served with, by its file name's ending.
std::string_view content_type_for(std::string_view path);
// The resource path of the UI asset for a request's decoded path ("" and "/" mean the index).
std::string ui_asset_path(std::string_view decoded_path);
// The UI asset a request for one of our pages names: its resource path and the type it is
// served with, which is that of the asset (the index for "/"). `request_path` is the path as the
// address holds it, percent-encoded; nullopt when it names no asset (a broken escape, or an
// escaped NUL, which no asset's name holds).
struct UiAsset {
  std::string path;
  std::string_view type;
};
std::optional<UiAsset> ui_asset_for(std::string_view request_path);

// A command call from the page: {"cmd": "<name>", "args": ...}. `args` is the object given
// (null when given as null) or an empty object when absent.
struct PageCommand {
  std::string cmd;
  Json args;
};
inline constexpr std::string_view kNoCommandName = "invalid command call: no command name";
// nullopt unless `text` is a JSON object with a string "cmd"; `error` then gets the answer for
// the page: kNoCommandName, or that the message is nested past the JSON nesting limit.
std::optional<PageCommand> parse_page_command(std::string_view text, std::string* error = nullptr);

// A log read from the page, served as UTF-8 text from the app's own address instead of as a
// command answer (a long log as one JSON string costs several times more to hand over):
// pavora://localhost/session-log/<id> with the id percent-encoded and an optional
// "?maxBytes=<n>". Returns the "get_session_log" call it stands for, so the command's own checks
// apply; nullopt for any other address or a malformed one.
inline constexpr std::string_view kSessionLogPath = "session-log/";
std::optional<PageCommand> parse_log_request(std::string_view uri);

// The folder picker's title from the page's {"title": "..."} message; the default title unless
// the message is an object with a non-empty string title.
std::string picker_title(std::string_view text);

// A clipboard call from the page: {"op": "write", "text": "...", "primary": bool} puts text on
// the desktop's clipboard (or, with primary true, the X primary selection, which a middle click
// pastes); {"op": "read", "primary": bool} asks for what is there. `primary` is false when
// absent. nullopt for anything else, with the answer for the page in `error`.
struct ClipboardCall {
  bool write = false;
  bool primary = false;
  std::string text;
};
std::optional<ClipboardCall> parse_clipboard_call(std::string_view message, std::string* error);

// What happens to a request to show `uri` in the web view (empty when it has none).
enum class Navigation {
  Load,           // one of our own pages, in the web view
  OpenInBrowser,  // a web link the user followed: the desktop's browser opens it
  Refuse,         // anything else
};
Navigation decide_navigation(std::string_view uri, bool is_navigation_action, bool user_gesture);

}  // namespace pavora::platform
