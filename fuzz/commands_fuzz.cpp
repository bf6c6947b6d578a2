// Command argument decoding, the stdio transport's request lines, the window's command messages
// and the project-file text builders, fed arbitrary bytes. Decoding never runs a body, so nothing
// is spawned or written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/json_input.hpp"
#include "shell/commands.hpp"
#include "shell/platform/page_messages.hpp"
#include "shell/project_config.hpp"
#include "shell/stdio_transport.hpp"

namespace {

using pavora::Json;
namespace shell = pavora::shell;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void decode_everywhere(const Json& args) {
  for (auto name : shell::command_names()) {
    auto error = shell::decode_command_args(name, args);
    if (error) {
      check(error->rfind("invalid args for command " + std::string(name) + ": ", 0) == 0);
    }
  }
}

// A map that passes the checks must read back as exactly the same entries.
void secrets_round_trip(const Json& j) {
  if (!j.is_object()) return;
  shell::StringMap map;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) return;
    map[k] = v.get<std::string>();
  }
  if (shell::check_secrets(map)) return;
  std::string text = shell::secrets_text(map);
  shell::StringMap back;
  std::size_t start = 0;
  while (!map.empty()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    auto eq = line.find('=');
    check(eq != std::string::npos);
    check(back.emplace(line.substr(0, eq), line.substr(eq + 1)).second);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  check(back == map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = shell::parse_request_line(text);
  if (parsed.request) {
    auto error = shell::decode_command_args(parsed.request->cmd, parsed.request->args);
    shell::CommandOutcome outcome;
    if (error) {
      outcome.error = *error;
    } else {
      outcome.result = Json::object();
    }
    check(Json::parse(shell::reply_line(parsed.request->id, outcome), nullptr, false).is_object());
  } else {
    check(Json::parse(parsed.rejection, nullptr, false).is_object());
  }

  // The window's twin of the request line: a call it accepts decodes like any other.
  if (auto call = pavora::platform::parse_page_command(text)) {
    check(Json::parse(text, nullptr, false).is_object());
    shell::decode_command_args(call->cmd, call->args);
  }
  check(!pavora::platform::picker_title(text).empty());

  // As the app reads outside JSON: refused past the nesting limit.
  auto parsed_doc = pavora::engine::parse_outside_json(text);
  if (!parsed_doc) return 0;
  const Json& j = *parsed_doc;
  decode_everywhere(j);
  if (j.is_object() && j.contains("args")) decode_everywhere(j.at("args"));
  if (j.is_object() && j.contains("payload")) decode_everywhere(Json{{"payload", j.at("payload")}});

  std::string config = shell::project_config_text(j);
  // Sorting changes key order only.
  check(nlohmann::json::parse(config) == nlohmann::json::parse(j.dump()));
  check(config.empty() || config.back() != '\n');
  secrets_round_trip(j);
  return 0;
}
