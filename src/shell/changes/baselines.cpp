/*
 * Converts a session's baseline record to JSON and back, stores it in a file, and decides what a
 * status means for a turn. Loading is all or nothing: a missing required key or a wrong type gives
 * no record instead of a partial one. The turn decision keeps no state; its caller passes in the
 * open flag and applies the answer.
 */
#include "shell/changes/baselines.hpp"

#include "engine/base64.hpp"
#include "engine/file_io.hpp"
#include "engine/utf8.hpp"

namespace pavora::shell::changes {

namespace {

// A reverted file's name: text as it is, a name that is not UTF-8 as {"base64": bytes}, so
// the undo finds exactly that file again.
Json name_json(const std::string& bytes) {
  if (engine::is_valid_utf8(bytes)) return bytes;
  return Json{{"base64", engine::base64_encode(bytes)}};
}

std::string name_from_json(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  auto bytes = engine::base64_decode(j.at("base64").get<std::string>());
  // Thrown as a JSON exception so that the catch in baselines_from_json turns it into nullopt like
  // other malformed input.
  if (!bytes) throw Json::other_error::create(501, "a name that is not base64", &j);
  return *bytes;
}

}  // namespace

Json to_json(const Baselines& b) {
  Json j = Json::object();
  j["folder"] = b.folder;
  j["first"] = b.first;
  j["first_error"] = b.first_error;
  j["turn_start"] = b.turn_start;
  j["turn_end"] = b.turn_end;
  j["turn_open"] = b.turn_open;
  j["notes"] = b.notes;
  Json reverts = Json::array();
  for (const auto& r : b.reverts) {
    Json names = Json::array();
    for (const auto& p : r.paths) names.push_back(name_json(p));
    reverts.push_back(Json{{"paths", std::move(names)}, {"tree", r.tree}});
  }
  j["reverts"] = std::move(reverts);
  return j;
}

std::optional<Baselines> baselines_from_json(const Json& j) {
  try {
    Baselines b;
    b.folder = j.at("folder").get<std::string>();
    b.first = j.at("first").get<std::string>();
    // A missing key falls back to the default here, but one of the wrong type still throws.
    b.first_error = j.value("first_error", "");
    b.turn_start = j.at("turn_start").get<std::string>();
    b.turn_end = j.at("turn_end").get<std::string>();
    b.turn_open = j.at("turn_open").get<bool>();
    b.notes = j.value("notes", std::vector<std::string>{});
    for (const auto& r : j.value("reverts", Json::array())) {
      RevertRecord record{{}, r.at("tree").get<std::string>()};
      for (const auto& p : r.at("paths")) record.paths.push_back(name_from_json(p));
      b.reverts.push_back(std::move(record));
    }
    return b;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Baselines> read_baselines(const std::filesystem::path& file) {
  auto text = engine::read_file(file);
  if (!text) return std::nullopt;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return baselines_from_json(j);
}

std::optional<std::string> write_baselines(const std::filesystem::path& file, const Baselines& b) {
  return engine::write_file_atomic(file,
                                   to_json(b).dump(1, '\t', false, Json::error_handler_t::replace));
}

TurnStep turn_step(bool turn_open, std::string_view status) {
  // A repeated "working" changes nothing, so working, waiting, working, done is one turn with one
  // Start and one End.
  if (status == "working") return turn_open ? TurnStep::None : TurnStep::Start;
  if (!turn_open) return TurnStep::None;
  if (status == "done" || status == "idle" || status == "exited" || status == "stopped") {
    return TurnStep::End;
  }
  return TurnStep::None;
}

}  // namespace pavora::shell::changes
