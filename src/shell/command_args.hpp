#pragma once

// The argument records of the command table, one per argument shape, and their decoders: each
// reads its keys in the documented order and names the key it stops at.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/json.hpp"
#include "engine/session.hpp"
#include "shell/args.hpp"

namespace pavora::shell::command_args {

struct NoArgs {};
struct IdArgs {
  std::string id;
};
struct ModeArgs {
  std::string id;
  std::string mode;
};
struct FlagArgs {
  std::string id;
  bool on = false;
};
struct FolderArgs {
  std::string id;
  std::string working_dir;
};
struct StreamArgs {
  std::string id;
  bool stream_run_output = false;
  std::uint64_t stream_interval_ms = 0;
  bool stream_errors_only = false;
};
struct LabelArgs {
  std::string id;
  std::string label;
};
struct InputArgs {
  std::string id;
  std::string data;
};
struct ResizeArgs {
  std::string id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct LogArgs {
  std::string id;
  std::optional<std::uint64_t> max_bytes;
};
struct RendererLogArgs {
  std::string scope;
  std::string msg;
  std::optional<Json> ctx;
};
struct RendererLogBatchArgs {
  std::vector<RendererLogArgs> entries;
};
struct NotifyArgs {
  std::string id;
  std::string title;
  std::string body;
};
struct RemoteFolderArgs {
  std::string remote;
  std::string working_dir;
};
struct ProjectArgs {
  std::string working_dir;
};
struct IntegrationsArgs {
  std::string working_dir;
  Json config;
  std::optional<StringMap> secrets;
};
struct SettingsArgs {
  Json settings;
};
struct ChangesArgs {
  std::string id;
  std::string scope;
};
struct FileChangeArgs {
  std::string id;
  std::string scope;
  // Bytes: `pathBytes` (base64), when given, holds a name that is not UTF-8 and wins.
  std::string path;
};
struct UndoArgs {
  std::string id;
  std::string path;
};
struct WorktreeSessionArgs {
  std::optional<engine::StartSessionPayload> payload;
  std::string branch;
  std::string base;
  std::optional<std::string> request_id;
};
struct RequestArgs {
  std::string request_id;
};
// A terminal id, or none.
struct ShownArgs {
  std::optional<std::string> id;
};
struct MessageArgs {
  std::string id;
  std::string text;
};

SettingsArgs read_settings(ArgReader& r);
NoArgs read_none(ArgReader&);
IdArgs read_id(ArgReader& r);
ModeArgs read_mode(ArgReader& r);
FlagArgs read_search(ArgReader& r);
FlagArgs read_enabled(ArgReader& r);
FolderArgs read_folder(ArgReader& r);
StreamArgs read_stream(ArgReader& r);
LabelArgs read_label(ArgReader& r);
InputArgs read_input(ArgReader& r);
ResizeArgs read_resize(ArgReader& r);
LogArgs read_log(ArgReader& r);
RendererLogArgs read_renderer_log(ArgReader& r);
// Many entries in one call: the terminal view logs several per output chunk, and one page
// message per entry costs more than the output itself.
RendererLogBatchArgs read_renderer_log_batch(ArgReader& r);
NotifyArgs read_notify(ArgReader& r);
RemoteFolderArgs read_remote_folder(ArgReader& r);
ProjectArgs read_project(ArgReader& r);
IntegrationsArgs read_integrations(ArgReader& r);
MessageArgs read_message(ArgReader& r);
std::optional<engine::StartSessionPayload> read_session_payload(ArgReader& r);
std::optional<engine::StartTaskPayload> read_task_payload(ArgReader& r);
ChangesArgs read_changes(ArgReader& r);
FileChangeArgs read_file_change(ArgReader& r);
UndoArgs read_undo(ArgReader& r);
WorktreeSessionArgs read_worktree_session(ArgReader& r);
RequestArgs read_request(ArgReader& r);
ShownArgs read_shown(ArgReader& r);

}  // namespace pavora::shell::command_args
