/*
 * Turns the JSON arguments of a command into typed values and builds the start-session and
 * start-task payloads from them. A typed read gets its value through find, checks the type and
 * records a mismatch through fail. Nested readers share one error string with their parent, so a
 * failure in any of them stops the reads of all. Readers point into the argument JSON without
 * copying it, so that JSON must outlive them. A decoded payload means something only if failed()
 * is false afterwards.
 */
#include "shell/args.hpp"

#include <limits>

#include "engine/base64.hpp"

namespace pavora::shell {
namespace {

constexpr std::string_view kExpectString = "expected a string";
constexpr std::string_view kExpectBoolean = "expected a boolean";
constexpr std::string_view kExpectU16 = "expected an integer from 0 to 65535";
constexpr std::string_view kExpectU64 = "expected an integer from 0 to 18446744073709551615";
constexpr std::string_view kExpectBase64 = "expected padded base64";
constexpr std::string_view kExpectStringMap = "expected an object whose values are strings";
constexpr std::string_view kExpectObject = "expected an object";
constexpr std::string_view kExpectArray = "expected an array of objects";

// JSON integers without a sign only. The reader makes a float of a fraction, an exponent or a
// number past 2^64-1, and a signed integer of anything written with a minus, "-0" included; a
// signed positive value can only come from arguments built in code, so it is taken.
std::optional<std::uint64_t> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // is_number_integer is true for unsigned values too, so the unsigned test has to come first:
  // 2^64-1 would not fit the int64_t read here.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i > 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

}  // namespace

// Starts a fresh, empty error and an empty key prefix. Only the address of `args` is kept, so a
// temporary must not be passed.
ArgReader::ArgReader(std::string_view command, const Json& args)
    : ArgReader(std::make_shared<std::string>(), std::string(command), {}, &args) {}

ArgReader::ArgReader(std::shared_ptr<std::string> error, std::string command, std::string prefix,
                     const Json* args)
    : error_(std::move(error)),
      command_(std::move(command)),
      prefix_(std::move(prefix)),
      args_(args) {}

// Builds texts such as "invalid args for command x: key payload.label: expected a string". The
// first failure wins; later ones are dropped.
void ArgReader::fail(std::string_view key, std::string_view reason) {
  if (failed()) return;
  *error_ = "invalid args for command " + command_ + ": key " + prefix_ + std::string(key) + ": " +
            std::string(reason);
}

// A null stored under the key is returned like any other value; each caller decides whether it
// counts as absent or as a wrong type.
const Json* ArgReader::find(std::string_view key, bool required) {
  if (failed()) return nullptr;
  // Can only fail for the outermost reader, because record and records check for an object before
  // they make a nested one.
  if (!args_->is_object()) {
    *error_ = "invalid args for command " + command_ + ": expected an object of arguments";
    return nullptr;
  }
  auto it = args_->find(key);
  if (it == args_->end()) {
    if (required) fail(key, "missing required key");
    return nullptr;
  }
  return &*it;
}

std::string ArgReader::string(std::string_view key) {
  const Json* v = find(key, true);
  if (!v) return {};
  if (!v->is_string()) {
    fail(key, kExpectString);
    return {};
  }
  return v->get<std::string>();
}

bool ArgReader::boolean(std::string_view key) {
  const Json* v = find(key, true);
  if (!v) return false;
  if (!v->is_boolean()) {
    fail(key, kExpectBoolean);
    return false;
  }
  return v->get<bool>();
}

std::uint16_t ArgReader::u16(std::string_view key) {
  const Json* v = find(key, true);
  if (!v) return 0;
  auto n = as_unsigned(*v);
  // The range is checked before the cast: 65535 passes, while 65536 is an error instead of
  // wrapping to 0.
  if (!n || *n > std::numeric_limits<std::uint16_t>::max()) {
    fail(key, kExpectU16);
    return 0;
  }
  return static_cast<std::uint16_t>(*n);
}

std::uint64_t ArgReader::u64(std::string_view key) {
  const Json* v = find(key, true);
  if (!v) return 0;
  auto n = as_unsigned(*v);
  if (!n) {
    fail(key, kExpectU64);
    return 0;
  }
  return *n;
}

// The key must be present but may hold null, so a null result is ambiguous until failed() is
// checked.
Json ArgReader::any(std::string_view key) {
  const Json* v = find(key, true);
  return v ? *v : Json(nullptr);
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
  const Json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(key, kExpectString);
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<Json> ArgReader::optional_any(std::string_view key) {
  const Json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

std::optional<StringMap> ArgReader::optional_string_map(std::string_view key) {
  const Json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) {
    fail(key, kExpectStringMap);
    return std::nullopt;
  }
  // One value that is not a string rejects the whole map, and the error names the map's key, not
  // the entry. An empty object gives an empty map, not nullopt.
  StringMap map;
  for (const auto& [name, value] : v->items()) {
    if (!value.is_string()) {
      fail(key, kExpectStringMap);
      return std::nullopt;
    }
    map.insert_or_assign(name, value.get<std::string>());
  }
  return map;
}

std::optional<std::string> ArgReader::optional_bytes(std::string_view key) {
  // A value that is not a string has already been recorded by optional_string, so only the base64
  // check is left here.
  auto text = optional_string(key);
  if (!text) return std::nullopt;
  auto bytes = engine::base64_decode(*text);
  if (!bytes) fail(key, kExpectBase64);
  return bytes;
}

std::optional<std::uint64_t> ArgReader::optional_u64(std::string_view key) {
  const Json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  auto n = as_unsigned(*v);
  // On a wrong type `n` is empty, so the result looks like an absent key; failed() tells them
  // apart.
  if (!n) fail(key, kExpectU64);
  return n;
}

bool ArgReader::boolean_or(std::string_view key, bool fallback) {
  if (failed()) return fallback;
  // Arguments that are not an object fall through to the required read, which records the error;
  // contains alone would make them look like a missing key.
  if (args_->is_object() && !args_->contains(key)) return fallback;
  return boolean(key);
}

std::uint64_t ArgReader::u64_or(std::string_view key, std::uint64_t fallback) {
  if (failed()) return fallback;
  if (args_->is_object() && !args_->contains(key)) return fallback;
  return u64(key);
}

std::optional<ArgReader> ArgReader::record(std::string_view key, bool optional) {
  const Json* v = find(key, !optional);
  if (!v) return std::nullopt;
  // Without `optional`, a null goes on to the object check below and is an error.
  if (v->is_null() && optional) return std::nullopt;
  if (!v->is_object()) {
    fail(key, kExpectObject);
    return std::nullopt;
  }
  // The prefix grows with each level: under "payload.", the key "integrations_config" gives
  // "payload.integrations_config.", so errors inside name the full path.
  return ArgReader(error_, command_, prefix_ + std::string(key) + ".", v);
}

std::vector<ArgReader> ArgReader::records(std::string_view key) {
  std::vector<ArgReader> readers;
  const Json* v = find(key, true);
  if (!v) return readers;
  if (!v->is_array()) {
    fail(key, kExpectArray);
    return readers;
  }
  readers.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    // The index becomes part of the key, so the third element of "tabs" is reported as "tabs[2]".
    const std::string item = std::string(key) + "[" + std::to_string(i) + "]";
    if (!(*v)[i].is_object()) {
      fail(item, kExpectObject);
      // Drops the readers made so far, so a caller never gets part of the array.
      return {};
    }
    // The constructor is private, so the reader is built here and moved in; emplace_back could not
    // call it.
    readers.push_back(ArgReader(error_, command_, prefix_ + item + ".", &(*v)[i]));
  }
  return readers;
}

// When several keys are wrong, the order of the reads decides which one is reported.
engine::StartSessionPayload read_start_session_payload(ArgReader& r) {
  engine::StartSessionPayload p;
  p.label = r.string("label");
  p.working_dir = r.string("working_dir");
  p.mode = r.string("mode");
  p.auto_bootstrap = r.boolean("auto_bootstrap");
  p.search_enabled = r.boolean("search_enabled");
  // The keys read with a default may be absent but not null, whereas the optional strings below
  // accept null as well.
  p.auto_run_tabs = r.boolean_or("auto_run_tabs", false);
  p.stream_run_output = r.boolean_or("stream_run_output", false);
  p.stream_interval_ms = r.u64_or("stream_interval_ms", engine::kDefaultStreamIntervalMs);
  p.stream_errors_only = r.boolean_or("stream_errors_only", false);
  p.codex_id = r.optional_string("codex_id");
  p.bootstrap_prompt = r.optional_string("bootstrap_prompt");
  p.remote = r.optional_string("remote");
  // Absent or null leaves integrations_config unset. Failures inside `config` reach `r` through
  // the shared error, so they need no check here.
  if (auto config = r.record("integrations_config", true)) {
    engine::CodexProjectConfig c;
    c.project_name = config->string("project_name");
    c.integrations = config->any("integrations");
    p.integrations_config = std::move(c);
  }
  return p;
}

engine::StartTaskPayload read_start_task_payload(ArgReader& r) {
  engine::StartTaskPayload p;
  p.command = r.string("command");
  p.working_dir = r.string("working_dir");
  p.label = r.optional_string("label");
  p.owner_session_id = r.optional_string("owner_session_id");
  return p;
}

}  // namespace pavora::shell
