/*
 * Turns untrusted text from the web view, either a message body or an address, into small typed
 * values, and reports refusal through an empty optional, a default title or a refusing enum value.
 * Message bodies go through parse_page_json, which repairs surrogate escapes before the engine's
 * parser sees them, and the callers then check the shape of the result. Addresses are
 * percent-decoded first and checked afterwards, so an escaped character meets the same tests as a
 * plain one. Nothing here keeps state between calls.
 */
#include "shell/platform/page_messages.hpp"

#include <cstdint>

#include "engine/json_input.hpp"

namespace pavora::platform {

namespace {

// Returns -1 for a character that is no hex digit, so callers must test the sign before combining
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at text[at], or -1 when there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  // The length test comes first because the caller also probes just past an escape, where the text
  // may already have ended.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    // Four digits build the unit from the left: "00e9" goes 0, 0, 14, then 14 * 16 + 9 = 233.
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The page's messages are JSON.stringify's text, which writes a string's unpaired surrogates (a
// string cut inside a pair, say) as escapes of their own. They stand for no character and the
// parser refuses them, and with them the whole message: they become U+FFFD instead, as bytes
// that are not UTF-8 do everywhere else. Only escapes can hold them.
std::optional<Json> parse_page_json(std::string_view text, std::string* error) {
  std::string repaired;
  std::size_t copied = 0;
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    int unit = escaped_unit(text, i);
    if (unit < 0) {
      i += 2;  // any other escape, "\\" among them, is left as it is
      continue;
    }
    // A proper pair is 12 characters and stays untouched. With two high halves followed by a low
    // one, the first high is replaced and the other two are kept as a pair.
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      i += 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      // `copied` marks the end of the input already dealt with, so the untouched run before this
      // escape is appended in one go.
      repaired.append(text, copied, i - copied);
      repaired += "\\ufffd";
      copied = i + 6;
    }
    i += 6;
  }
  // Each repair sets `copied` to at least 6, so zero means nothing was replaced and the original
  // text can be parsed without a copy.
  if (copied == 0) return engine::parse_outside_json(text, error);
  repaired.append(text, copied);
  return engine::parse_outside_json(repaired, error);
}

}  // namespace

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
  // The comparison is case-sensitive, and only the last ending counts: "app.js.map" is served as
  // application/json.
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string ui_asset_path(std::string_view decoded_path) {
  if (decoded_path.empty() || decoded_path == "/") decoded_path = "/index.html";
  // No separator is added, so a non-empty path must bring its own leading slash: "/app.js" becomes
  // "/ui/app.js".
  return "/ui" + std::string(decoded_path);
}

std::optional<PageCommand> parse_page_command(std::string_view text, std::string* error) {
  // Set up front so that each early return below already carries an answer. It stays set on
  // success too, so callers must judge by the returned optional, not by `error`.
  if (error) *error = kNoCommandName;
  std::string problem;
  auto parsed = parse_page_json(text, &problem);
  if (!parsed) {
    // Only the nesting limit gets its own message; other syntax errors are answered as a missing
    // command name.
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

namespace {

// Percent-decoding; nullopt for a broken escape.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused, while "%41" passes and yields "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<UiAsset> ui_asset_for(std::string_view request_path) {
  auto decoded = percent_decoded(request_path);
  // The NUL test runs on the decoded text, since "%00" only becomes a NUL there.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  UiAsset asset{ui_asset_path(*decoded), {}};
  asset.type = content_type_for(asset.path);
  return asset;
}

std::optional<PageCommand> parse_log_request(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return std::nullopt;
  uri.remove_prefix(kOrigin.size());
  if (!uri.starts_with(kSessionLogPath)) return std::nullopt;
  uri.remove_prefix(kSessionLogPath.size());
  auto question = uri.find('?');
  // The id is cut at the first literal '?' before decoding, so "%3F" can be part of an id. With no
  // '?', substr takes the whole rest.
  auto id = percent_decoded(uri.substr(0, question));
  // Checked after decoding, so "%2F" is refused just like a plain slash.
  if (!id || id->empty() || id->find('/') != std::string::npos) return std::nullopt;
  Json args = Json::object();
  args["internalId"] = *id;
  if (question != std::string_view::npos) {
    std::string_view query = uri.substr(question + 1);
    static constexpr std::string_view kMaxBytes = "maxBytes=";
    // maxBytes must come first and be the whole query: a further "&name=value" fails the digit
    // check below.
    if (!query.starts_with(kMaxBytes)) return std::nullopt;
    query.remove_prefix(kMaxBytes.size());
    // At most 19 digits always fits the 64-bit count the command takes.
    if (query.empty() || query.size() > 19) return std::nullopt;
    std::uint64_t max_bytes = 0;
    for (char c : query) {
      if (c < '0' || c > '9') return std::nullopt;
      max_bytes = max_bytes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    args["maxBytes"] = max_bytes;
  }
  return PageCommand{"get_session_log", std::move(args)};
}

std::string picker_title(std::string_view text) {
  // A failed parse becomes a null value, which fails the object test and so ends at the default
  // title.
  Json body = parse_page_json(text, nullptr).value_or(Json());
  if (body.is_object()) {
    auto title = body.find("title");
    if (title != body.end() && title->is_string() &&
        !title->get_ref<const std::string&>().empty()) {
      return title->get<std::string>();
    }
  }
  return std::string(kDefaultPickerTitle);
}

std::optional<ClipboardCall> parse_clipboard_call(std::string_view message, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<ClipboardCall> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  // Text that does not parse becomes null here and gets the same answer as valid JSON that is not
  // an object.
  Json body = parse_page_json(message, nullptr).value_or(Json());
  if (!body.is_object()) return fail("invalid clipboard call: not an object");
  ClipboardCall call;
  auto op = body.find("op");
  if (op == body.end() || !op->is_string()) return fail("invalid clipboard call: no op");
  if (*op == "write") {
    call.write = true;
  } else if (*op != "read") {
    return fail("invalid clipboard call: op is neither read nor write");
  }
  auto primary = body.find("primary");
  if (primary != body.end()) {
    if (!primary->is_boolean()) return fail("invalid clipboard call: primary is not a boolean");
    call.primary = primary->get<bool>();
  }
  // A read never looks at "text", so a stray or mistyped one does not make the call fail.
  if (call.write) {
    auto text = body.find("text");
    if (text == body.end() || !text->is_string()) {
      return fail("invalid clipboard call: no text to write");
    }
    call.text = text->get<std::string>();
  }
  return call;
}

Navigation decide_navigation(std::string_view uri, bool is_navigation_action, bool user_gesture) {
  // One of the app's own addresses outside a navigation action falls through and is refused,
  // because its scheme is neither http nor https.
  if (is_navigation_action && is_own_uri(uri)) return Navigation::Load;
  bool web_link = uri.starts_with("https://") || uri.starts_with("http://");
  // The scheme match is case-sensitive, and a web link without a user gesture is refused, so a
  // page script cannot open the browser by itself.
  return web_link && user_gesture ? Navigation::OpenInBrowser : Navigation::Refuse;
}

}  // namespace pavora::platform
