#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/session.hpp"

namespace pavora::shell {

using StringMap = std::map<std::string, std::string>;

// Reads the argument object of one command call, key by key in the order the decoder asks.
// The first failure is kept and every later read returns a default without looking, so a
// decoder reads straight through and checks failed() once at the end. Error texts name the
// command and the key (nested keys as "payload.label") and never quote the offending value,
// which may be a secret.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args);

  bool failed() const { return !error_->empty(); }
  const std::string& error() const { return *error_; }

  // Required keys.
  std::string string(std::string_view key);
  bool boolean(std::string_view key);
  std::uint16_t u16(std::string_view key);
  std::uint64_t u64(std::string_view key);
  Json any(std::string_view key);

  // Optional keys: absent or null means no value.
  std::optional<std::string> optional_string(std::string_view key);
  std::optional<Json> optional_any(std::string_view key);
  std::optional<StringMap> optional_string_map(std::string_view key);
  std::optional<std::uint64_t> optional_u64(std::string_view key);
  // Bytes sent as base64 text (a file name that is not UTF-8).
  std::optional<std::string> optional_bytes(std::string_view key);

  // Keys of a record with a default: absent gives the default, anything present (null too)
  // must have the type.
  bool boolean_or(std::string_view key, bool fallback);
  std::uint64_t u64_or(std::string_view key, std::uint64_t fallback);

  // A nested record under `key`: a reader over it sharing this reader's error, or nullopt
  // (with the error set) when the key is missing or not an object. With `optional`, absent or
  // null gives nullopt without an error; callers tell the two apart with failed().
  std::optional<ArgReader> record(std::string_view key, bool optional = false);
  // A required array of objects: one reader each, its keys named "key[i].name" in errors. Empty
  // (with the error set) when the key is missing, not an array, or holds a non-object.
  std::vector<ArgReader> records(std::string_view key);

 private:
  ArgReader(std::shared_ptr<std::string> error, std::string command, std::string prefix,
            const Json* args);

  // The value under key, or nullptr after recording "missing" (required) or nothing (optional).
  const Json* find(std::string_view key, bool required);
  void fail(std::string_view key, std::string_view reason);

  std::shared_ptr<std::string> error_;
  std::string command_;
  std::string prefix_;
  const Json* args_;
};

// Argument records carried under `payload`.
engine::StartSessionPayload read_start_session_payload(ArgReader& record);
engine::StartTaskPayload read_start_task_payload(ArgReader& record);

}  // namespace pavora::shell
