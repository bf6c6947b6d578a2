/*
 * Turns change records into the JSON objects that commands send back. Each function builds a new
 * value and shares no state, and hunk_json nests the result of line_json. Byte strings go through
 * the lossy decoder on the way, because JSON text has to be valid UTF-8.
 */
#include "shell/changes/answers.hpp"

#include "engine/base64.hpp"
#include "engine/utf8.hpp"

namespace pavora::shell::changes {

Json failure(const std::string& error) {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = engine::decode_utf8_lossy(error);
  return j;
}

Json success() {
  Json j = Json::object();
  j["ok"] = true;
  j["error"] = nullptr;
  return j;
}

Json text(const std::string& bytes) {
  return engine::decode_utf8_lossy(bytes);
}

void put_name(Json& j, const std::string& key, const std::string& bytes) {
  j[key] = text(bytes);
  // The bytes come from the original name, not the decoded one: two names that differ only in
  // invalid bytes can look the same as text.
  if (!engine::is_valid_utf8(bytes)) j[key + "Bytes"] = engine::base64_encode(bytes);
}

Json totals_of(const std::vector<FileChange>& files) {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  for (const auto& f : files) {
    added += f.added;
    removed += f.removed;
  }
  return Json{{"added", added}, {"files", files.size()}, {"removed", removed}};
}

Json file_json(const FileChange& f) {
  Json j = Json::object();
  j["added"] = f.added;
  j["binary"] = f.binary;
  j["oldPath"] = f.old_path.empty() ? Json(nullptr) : text(f.old_path);
  put_name(j, "path", f.path);
  // The key already holds null or the text; this call is for the extra "oldPathBytes" entry.
  if (!f.old_path.empty()) put_name(j, "oldPath", f.old_path);
  j["removed"] = f.removed;
  j["status"] = change_kind_name(f.kind);
  return j;
}

Json line_json(const DiffLine& l) {
  Json j = Json::object();
  // A kind other than '+' or '-' counts as context.
  j["kind"] = l.kind == '+' ? "added" : l.kind == '-' ? "removed" : "context";
  // Lines count from 1, so 0 means no line on that side and is sent as null.
  j["newLine"] = l.new_line ? Json(l.new_line) : Json(nullptr);
  j["noNewline"] = l.no_newline;
  j["oldLine"] = l.old_line ? Json(l.old_line) : Json(nullptr);
  j["text"] = text(l.text);
  return j;
}

Json hunk_json(const Hunk& h) {
  Json lines = Json::array();
  for (const auto& l : h.lines) lines.push_back(line_json(l));
  Json j = Json::object();
  j["lines"] = std::move(lines);
  j["newLines"] = h.new_lines;
  j["newStart"] = h.new_start;
  j["oldLines"] = h.old_lines;
  j["oldStart"] = h.old_start;
  j["section"] = text(h.section);
  return j;
}

}  // namespace pavora::shell::changes
