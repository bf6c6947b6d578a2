/*
 * Turns the JSON arguments of a command into plain records, one reader function per argument
 * shape. A reader does not report failure itself: it returns whatever record it has, and the
 * failure stays in the ArgReader, which the caller must check before using the record. The order
 * of the reads decides which bad key is reported, so reordering them changes the error a caller
 * sees.
 */
#include "shell/command_args.hpp"

namespace pavora::shell::command_args {

SettingsArgs read_settings(ArgReader& r) {
  return {r.any("settings")};
}
NoArgs read_none(ArgReader&) {
  return {};
}
IdArgs read_id(ArgReader& r) {
  return {r.string("internalId")};
}
ModeArgs read_mode(ArgReader& r) {
  ModeArgs a;
  a.id = r.string("internalId");
  a.mode = r.string("mode");
  return a;
}
// Shares FlagArgs with read_enabled; the two differ only in the key that fills `on`.
FlagArgs read_search(ArgReader& r) {
  FlagArgs a;
  a.id = r.string("internalId");
  a.on = r.boolean("searchEnabled");
  return a;
}
FlagArgs read_enabled(ArgReader& r) {
  FlagArgs a;
  a.id = r.string("internalId");
  a.on = r.boolean("enabled");
  return a;
}
FolderArgs read_folder(ArgReader& r) {
  FolderArgs a;
  a.id = r.string("internalId");
  a.working_dir = r.string("workingDir");
  return a;
}
StreamArgs read_stream(ArgReader& r) {
  StreamArgs a;
  a.id = r.string("internalId");
  a.stream_run_output = r.boolean("streamRunOutput");
  a.stream_interval_ms = r.u64("streamIntervalMs");
  a.stream_errors_only = r.boolean("streamErrorsOnly");
  return a;
}
LabelArgs read_label(ArgReader& r) {
  LabelArgs a;
  a.id = r.string("internalId");
  a.label = r.string("label");
  return a;
}
InputArgs read_input(ArgReader& r) {
  InputArgs a;
  a.id = r.string("internalId");
  a.data = r.string("data");
  return a;
}
ResizeArgs read_resize(ArgReader& r) {
  ResizeArgs a;
  a.id = r.string("internalId");
  a.cols = r.u16("cols");
  a.rows = r.u16("rows");
  return a;
}
LogArgs read_log(ArgReader& r) {
  LogArgs a;
  a.id = r.string("internalId");
  // Stays empty when the key is absent, which is different from a limit of 0.
  a.max_bytes = r.optional_u64("maxBytes");
  return a;
}
RendererLogArgs read_renderer_log(ArgReader& r) {
  RendererLogArgs a;
  a.scope = r.string("scope");
  a.msg = r.string("msg");
  a.ctx = r.optional_any("ctx");
  return a;
}
RendererLogBatchArgs read_renderer_log_batch(ArgReader& r) {
  RendererLogBatchArgs a;
  for (auto& entry : r.records("entries")) {
    a.entries.push_back(read_renderer_log(entry));
    // Stops at the first entry that fails to decode; that entry has already been appended, so the
    // list is only usable when decoding succeeded.
    if (entry.failed()) break;
  }
  return a;
}
NotifyArgs read_notify(ArgReader& r) {
  NotifyArgs a;
  a.id = r.string("internalId");
  a.title = r.string("title");
  a.body = r.string("body");
  return a;
}
RemoteFolderArgs read_remote_folder(ArgReader& r) {
  RemoteFolderArgs a;
  a.remote = r.string("remote");
  a.working_dir = r.string("workingDir");
  return a;
}
ProjectArgs read_project(ArgReader& r) {
  return {r.string("workingDir")};
}
IntegrationsArgs read_integrations(ArgReader& r) {
  IntegrationsArgs a;
  a.working_dir = r.string("workingDir");
  a.config = r.any("config");
  a.secrets = r.optional_string_map("secrets");
  return a;
}
MessageArgs read_message(ArgReader& r) {
  MessageArgs a;
  a.id = r.string("internalId");
  a.text = r.string("text");
  return a;
}
std::optional<engine::StartSessionPayload> read_session_payload(ArgReader& r) {
  auto payload = r.record("payload");
  // nullopt stands for a payload that could not be read; the command bodies dereference the
  // result, so it must only reach them after a successful decode.
  if (!payload) return std::nullopt;
  return read_start_session_payload(*payload);
}
std::optional<engine::StartTaskPayload> read_task_payload(ArgReader& r) {
  auto payload = r.record("payload");
  if (!payload) return std::nullopt;
  return read_start_task_payload(*payload);
}
ChangesArgs read_changes(ArgReader& r) {
  ChangesArgs a;
  a.id = r.string("internalId");
  a.scope = r.string("scope");
  return a;
}
FileChangeArgs read_file_change(ArgReader& r) {
  FileChangeArgs a;
  a.id = r.string("internalId");
  a.scope = r.string("scope");
  a.path = r.string("path");
  // `path` is read first even when the bytes replace it, so a call has to send both keys to name a
  // file that is not UTF-8.
  if (auto bytes = r.optional_bytes("pathBytes")) a.path = std::move(*bytes);
  return a;
}
UndoArgs read_undo(ArgReader& r) {
  UndoArgs a;
  a.id = r.string("internalId");
  a.path = r.string("path");
  if (auto bytes = r.optional_bytes("pathBytes")) a.path = std::move(*bytes);
  return a;
}
WorktreeSessionArgs read_worktree_session(ArgReader& r) {
  WorktreeSessionArgs a;
  a.payload = read_session_payload(r);
  a.branch = r.string("branch");
  // A missing base becomes the empty string, while a missing request id stays distinguishable from
  // an empty one.
  a.base = r.optional_string("base").value_or("");
  a.request_id = r.optional_string("requestId");
  return a;
}
RequestArgs read_request(ArgReader& r) {
  return {r.string("requestId")};
}
ShownArgs read_shown(ArgReader& r) {
  return {r.optional_string("internalId")};
}

}  // namespace pavora::shell::command_args
