#include "shell/changes/baselines.hpp"

#include "engine/file_io.hpp"

namespace pavora::shell::changes {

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
  for (const auto& r : b.reverts) reverts.push_back(Json{{"paths", r.paths}, {"tree", r.tree}});
  j["reverts"] = std::move(reverts);
  return j;
}

std::optional<Baselines> baselines_from_json(const Json& j) {
  try {
    Baselines b;
    b.folder = j.at("folder").get<std::string>();
    b.first = j.at("first").get<std::string>();
    b.first_error = j.value("first_error", "");
    b.turn_start = j.at("turn_start").get<std::string>();
    b.turn_end = j.at("turn_end").get<std::string>();
    b.turn_open = j.at("turn_open").get<bool>();
    b.notes = j.value("notes", std::vector<std::string>{});
    for (const auto& r : j.value("reverts", Json::array())) {
      b.reverts.push_back(
          {r.at("paths").get<std::vector<std::string>>(), r.at("tree").get<std::string>()});
    }
    return b;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Baselines> read_baselines(const std::filesystem::path& file) {
  auto text = engine::read_file(file);
  if (!text) return std::nullopt;
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return baselines_from_json(j);
}

std::optional<std::string> write_baselines(const std::filesystem::path& file, const Baselines& b) {
  return engine::write_file_atomic(file,
                                   to_json(b).dump(1, '\t', false, Json::error_handler_t::replace));
}

TurnStep turn_step(bool turn_open, std::string_view status) {
  if (status == "working") return turn_open ? TurnStep::None : TurnStep::Start;
  if (!turn_open) return TurnStep::None;
  if (status == "done" || status == "idle" || status == "exited" || status == "stopped") {
    return TurnStep::End;
  }
  return TurnStep::None;
}

}  // namespace pavora::shell::changes
