/*
 * Encodes events as JSON text for the page, each as an array of name and payload, which
 * dispatch_json joins into one outer array. General events are dumped by nlohmann and then patched
 * by escape_line_separators; terminal data skips the Json type and is written straight by
 * append_script_string. On both routes U+2028 and U+2029 end up escaped and invalid UTF-8 is
 * replaced instead of failing the event.
 */
#include "shell/platform/script_json.hpp"

#include <array>
#include <cstdint>

#include "engine/utf8.hpp"

namespace pavora::platform {
namespace {

constexpr std::string_view kReplacement = "\\ufffd";

// Takes only values below 0x20. Those without a short form get two hex digits after the zeros:
// 0x1b ends in "1b".
void append_escaped_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      break;
  }
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// nlohmann writes U+2028 and U+2029 as raw bytes; inside its output they only occur in strings.
void escape_line_separators(std::string& json) {
  std::string out;
  // Everything before this offset has already been copied to out or replaced there.
  std::size_t from = 0;
  for (std::size_t at = json.find("\xE2\x80", from); at != std::string::npos;
       at = json.find("\xE2\x80", from)) {
    if (at + 2 < json.size() && (json[at + 2] == '\xA8' || json[at + 2] == '\xA9')) {
      out.append(json, from, at - from);
      out += json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      // Another character with the same first two bytes, such as U+2014 (E2 80 94): these two are
      // copied now, its last byte with the next stretch.
      out.append(json, from, at + 2 - from);
      from = at + 2;
      continue;
    }
    from = at + 3;
  }
  // Each match moves the offset on, so zero means there was none and the text stays as it is.
  if (from == 0) return;
  out.append(json, from);
  json = std::move(out);
}

}  // namespace

void append_script_string(std::string& out, std::string_view text) {
  // A lower bound, the text and its two quotes; escapes make the string grow further.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII runs are copied in one go.
    std::size_t run = i;
    while (run < text.size()) {
      auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;

    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      append_escaped_control(out, c);
      ++i;
    } else if (std::size_t len = engine::utf8_sequence_length(text.substr(i)); len == 0) {
      // Replaces a single byte and resumes at the next, so valid text after a broken sequence is
      // kept.
      out += kReplacement;
      ++i;
    } else if (len == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  out += '"';
}

std::string encode_event(std::string_view event, const Json& payload) {
  std::string out = "[";
  append_script_string(out, event);
  out += ',';
  // Compact output with non-ASCII left raw; the replace handler keeps dump from throwing on
  // invalid UTF-8.
  std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  escape_line_separators(body);
  out += body;
  out += ']';
  return out;
}

EncodedTerminalData encode_terminal_data_parts(std::string_view internal_id,
                                               std::string_view data) {
  EncodedTerminalData encoded;
  std::string& out = encoded.text;
  // The fixed text and the four quotes take 45 bytes, so 48 covers them when nothing needs
  // escaping.
  out.reserve(data.size() + internal_id.size() + 48);
  out += R"(["terminal-data",{"data":)";
  // The offsets enclose the escaped data without its quotes. The prefix is 25 bytes, so for "hi"
  // they are 26 and 28, the end being exclusive.
  encoded.data_begin = out.size() + 1;
  append_script_string(out, data);
  encoded.data_end = out.size() - 1;
  out += R"(,"internalId":)";
  append_script_string(out, internal_id);
  out += "}]";
  return encoded;
}

std::string encode_terminal_data(std::string_view internal_id, std::string_view data) {
  return encode_terminal_data_parts(internal_id, data).text;
}

std::string dispatch_json(const std::vector<std::string>& events) {
  // Two brackets and a comma per event, one more than needed: two events of 10 bytes reserve 24
  // and use 23.
  std::size_t size = 2;
  for (const auto& e : events) size += e.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    // Copied unchanged, so each event must already be complete JSON.
    out += events[i];
  }
  out += ']';
  return out;
}

}  // namespace pavora::platform
