#include "shell/platform/page_messages.hpp"

#include "engine/json_input.hpp"

namespace pavora::platform {

bool is_own_uri(std::string_view uri) {
  return uri.starts_with(kOrigin);
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},    {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string ui_asset_path(std::string_view decoded_path) {
  if (decoded_path.empty() || decoded_path == "/") decoded_path = "/index.html";
  return "/ui" + std::string(decoded_path);
}

std::optional<PageCommand> parse_page_command(std::string_view text, std::string* error) {
  if (error) *error = kNoCommandName;
  std::string problem;
  auto parsed = engine::parse_outside_json(text, &problem);
  if (!parsed) {
    if (error && problem == engine::kJsonTooDeep) *error = "invalid command call: " + problem;
    return std::nullopt;
  }
  const Json& body = *parsed;
  if (!body.is_object()) return std::nullopt;
  auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string()) return std::nullopt;
  auto args = body.find("args");
  return PageCommand{cmd->get<std::string>(), args != body.end() ? *args : Json::object()};
}

std::string picker_title(std::string_view text) {
  Json body = engine::parse_outside_json(text).value_or(Json());
  if (body.is_object()) {
    auto title = body.find("title");
    if (title != body.end() && title->is_string() &&
        !title->get_ref<const std::string&>().empty()) {
      return title->get<std::string>();
    }
  }
  return std::string(kDefaultPickerTitle);
}

Navigation decide_navigation(std::string_view uri, bool is_navigation_action, bool user_gesture) {
  if (is_navigation_action && is_own_uri(uri)) return Navigation::Load;
  bool web_link = uri.starts_with("https://") || uri.starts_with("http://");
  return web_link && user_gesture ? Navigation::OpenInBrowser : Navigation::Refuse;
}

}  // namespace pavora::platform
