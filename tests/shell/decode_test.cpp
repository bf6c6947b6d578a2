/*
 * Pins down which JSON arguments each command accepts and the exact words it uses to refuse the
 * rest. Everything goes through decode_command_args, which yields no value when the arguments
 * decode and the error text otherwise. A table of hand-written calls covers the rules by type,
 * then two sweeps over command_names() check properties that must hold for the whole command list:
 * each error carries its own command's name, and no error repeats what was sent. A new command is
 * therefore picked up by the sweeps by itself, but needs its own rows in the table.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/json.hpp"
#include "shell/commands.hpp"

namespace pavora::shell {
namespace {

// One call and its expected outcome. The fields are plain C strings, so the table is constant
// data, and a row is read as: give this command these arguments and expect this error, or none.
struct DecodeCase {
  // Passed on exactly as written, so a row can also hold a name that does not exist. Load_Sessions
  // is refused as unknown although load_sessions is a command: names are matched with their case.
  const char* cmd;
  // Kept as text so that a number reaches the parser in the spelling under test. 80, 80.0 and -0
  // would be hard to tell apart once turned into C++ values, yet only the first is accepted as an
  // integer. The text must itself be valid JSON, since parsing comes before decoding.
  const char* args;   // JSON text
  const char* error;  // "" when the call must decode
};

// The arguments of every command decode by the same rules: the case text says what each row
// is about only where the JSON does not.
const DecodeCase kCases[] = {
    // u16
    {"resize_terminal", R"({"internalId":"x","cols":0,"rows":24})", ""},
    {"resize_terminal", R"({"internalId":"x","cols":65535,"rows":65535})", ""},
    {"resize_terminal", R"({"internalId":"x","cols":70000,"rows":24})",
     "invalid args for command resize_terminal: key cols: expected an integer from 0 to 65535"},
    {"resize_terminal", R"({"internalId":"x","cols":65536,"rows":24})",
     "invalid args for command resize_terminal: key cols: expected an integer from 0 to 65535"},
    {"resize_terminal", R"({"internalId":"x","cols":-1,"rows":24})",
     "invalid args for command resize_terminal: key cols: expected an integer from 0 to 65535"},
    {"resize_terminal", R"({"internalId":"x","cols":-0,"rows":24})",
     "invalid args for command resize_terminal: key cols: expected an integer from 0 to 65535"},
    {"resize_terminal", R"({"internalId":"x","cols":80.0,"rows":24})",
     "invalid args for command resize_terminal: key cols: expected an integer from 0 to 65535"},
    {"resize_terminal", R"({"internalId":"x","cols":"80","rows":24})",
     "invalid args for command resize_terminal: key cols: expected an integer from 0 to 65535"},
    {"resize_terminal", R"({"internalId":"x","cols":80})",
     "invalid args for command resize_terminal: key rows: missing required key"},
    {"resize_terminal", R"({"internalId":"x","cols":80,"rows":null})",
     "invalid args for command resize_terminal: key rows: expected an integer from 0 to 65535"},
    // Keys are decoded in the documented order: the first bad one is named.
    {"resize_terminal", R"({"internalId":7,"cols":70000})",
     "invalid args for command resize_terminal: key internalId: expected a string"},
    // optional u64: absent or null means the whole log
    {"get_session_log", R"({"internalId":"x"})", ""},
    {"get_session_log", R"({"internalId":"x","maxBytes":null})", ""},
    {"get_session_log", R"({"internalId":"x","maxBytes":8388608})", ""},
    {"get_session_log", R"({"internalId":"x","maxBytes":"8"})",
     "invalid args for command get_session_log: key maxBytes: expected an integer from 0 to "
     "18446744073709551615"},
    // u64
    {"change_session_stream_output",
     R"({"internalId":"x","streamRunOutput":true,"streamIntervalMs":18446744073709551615,"streamErrorsOnly":false})",
     ""},
    {"change_session_stream_output",
     R"({"internalId":"x","streamRunOutput":true,"streamIntervalMs":18446744073709551616,"streamErrorsOnly":false})",
     "invalid args for command change_session_stream_output: key streamIntervalMs: expected an "
     "integer from 0 to 18446744073709551615"},
    {"change_session_stream_output",
     R"({"internalId":"x","streamRunOutput":true,"streamIntervalMs":1.5,"streamErrorsOnly":false})",
     "invalid args for command change_session_stream_output: key streamIntervalMs: expected an "
     "integer from 0 to 18446744073709551615"},
    {"change_session_stream_output",
     R"({"internalId":"x","streamRunOutput":true,"streamIntervalMs":-1,"streamErrorsOnly":false})",
     "invalid args for command change_session_stream_output: key streamIntervalMs: expected an "
     "integer from 0 to 18446744073709551615"},
    {"change_session_stream_output",
     R"({"internalId":"x","streamRunOutput":true,"streamIntervalMs":1e3,"streamErrorsOnly":false})",
     "invalid args for command change_session_stream_output: key streamIntervalMs: expected an "
     "integer from 0 to 18446744073709551615"},
    // boolean
    {"change_session_search", R"({"internalId":"x","searchEnabled":1})",
     "invalid args for command change_session_search: key searchEnabled: expected a boolean"},
    {"change_session_search", R"({"internalId":"x","searchEnabled":"true"})",
     "invalid args for command change_session_search: key searchEnabled: expected a boolean"},
    {"change_session_auto_run_tabs", R"({"internalId":"x","enabled":false})", ""},
    // string
    {"rename_session", R"({"internalId":"x","label":""})", ""},
    {"rename_session", R"({"internalId":"x","label":null})",
     "invalid args for command rename_session: key label: expected a string"},
    {"rename_session", R"({"internalId":"x"})",
     "invalid args for command rename_session: key label: missing required key"},
    {"rename_session", R"({"internal_id":"x","label":"a"})",
     "invalid args for command rename_session: key internalId: missing required key"},
    {"rename_session", R"({"internalId":"x","label":"a","extra":[1,2]})", ""},
    {"rename_session", R"([1,2])",
     "invalid args for command rename_session: expected an object of arguments"},
    {"send_terminal_input", R"({"internalId":"x","data":["a"]})",
     "invalid args for command send_terminal_input: key data: expected a string"},
    // optional any
    {"log_renderer", R"({"scope":"App","msg":"ready"})", ""},
    {"log_renderer", R"({"scope":"App","msg":"ready","ctx":null})", ""},
    {"log_renderer", R"({"scope":"App","msg":"ready","ctx":[1,{"a":2}]})", ""},
    {"log_renderer", R"({"msg":"ready"})",
     "invalid args for command log_renderer: key scope: missing required key"},
    // array of records
    {"log_renderer_batch", R"({"entries":[]})", ""},
    {"log_renderer_batch",
     R"({"entries":[{"scope":"A","msg":"a"},{"scope":"B","msg":"b","ctx":{}}]})", ""},
    {"log_renderer_batch", R"({"entries":[{"scope":"A","msg":"a"},{"msg":"b"}]})",
     "invalid args for command log_renderer_batch: key entries[1].scope: missing required key"},
    {"log_renderer_batch", R"({"entries":[{"scope":"A","msg":"a"},"b"]})",
     "invalid args for command log_renderer_batch: key entries[1]: expected an object"},
    {"log_renderer_batch", R"({"entries":{"scope":"A","msg":"a"}})",
     "invalid args for command log_renderer_batch: key entries: expected an array of objects"},
    {"log_renderer_batch", R"({})",
     "invalid args for command log_renderer_batch: key entries: missing required key"},
    // any, optional string map
    {"update_session_integrations", R"({"workingDir":"/p","config":{}})", ""},
    {"update_session_integrations", R"({"workingDir":"/p","config":null})", ""},
    {"update_session_integrations", R"({"workingDir":"/p","config":1,"secrets":null})", ""},
    {"update_session_integrations", R"({"workingDir":"/p","config":1,"secrets":{"A":"b"}})", ""},
    {"update_session_integrations", R"({"workingDir":"/p","secrets":{}})",
     "invalid args for command update_session_integrations: key config: missing required key"},
    {"update_session_integrations", R"({"workingDir":"/p","config":{},"secrets":{"A":1}})",
     "invalid args for command update_session_integrations: key secrets: expected an object "
     "whose values are strings"},
    {"update_session_integrations", R"({"workingDir":"/p","config":{},"secrets":["A=b"]})",
     "invalid args for command update_session_integrations: key secrets: expected an object "
     "whose values are strings"},
    // Commands without arguments take whatever they are given.
    {"load_sessions", R"({})", ""},
    {"inspect_sessions", R"([1])", ""},
    {"stop_all_sessions", R"("x")", ""},
    {"load_sessions", R"(null)", ""},
    // StartSessionPayload
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false}})",
     ""},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"auto_run_tabs":true,"stream_run_output":true,"stream_interval_ms":100,"stream_errors_only":true,"codex_id":null,"integrations_config":null}})",
     ""},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"codex_id":"0199a1b2-c3d4-7e8f-9a0b-1c2d3e4f5a6b","integrations_config":{"project_name":"p","integrations":null}}})",
     ""},
    {"start_new_session", R"({})",
     "invalid args for command start_new_session: key payload: missing required key"},
    {"start_new_session", R"({"payload":"x"})",
     "invalid args for command start_new_session: key payload: expected an object"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","auto_bootstrap":true,"search_enabled":false}})",
     "invalid args for command start_new_session: key payload.mode: missing required key"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"auto_run_tabs":null}})",
     "invalid args for command start_new_session: key payload.auto_run_tabs: expected a boolean"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"stream_interval_ms":-5}})",
     "invalid args for command start_new_session: key payload.stream_interval_ms: expected an "
     "integer from 0 to 18446744073709551615"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"codex_id":5}})",
     "invalid args for command start_new_session: key payload.codex_id: expected a string"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"integrations_config":{"project_name":"p"}}})",
     "invalid args for command start_new_session: key payload.integrations_config.integrations: "
     "missing required key"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"integrations_config":{"project_name":1,"integrations":{}}}})",
     "invalid args for command start_new_session: key payload.integrations_config.project_name: "
     "expected a string"},
    {"start_new_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false,"integrations_config":[]}})",
     "invalid args for command start_new_session: key payload.integrations_config: expected an "
     "object"},
    // StartTaskPayload
    {"start_terminal_task", R"({"payload":{"command":"ls","working_dir":"/p"}})", ""},
    {"start_terminal_task",
     R"({"payload":{"command":"ls","working_dir":"/p","label":null,"owner_session_id":"local-1"}})",
     ""},
    {"start_terminal_task", R"({"payload":{"command":"ls"}})",
     "invalid args for command start_terminal_task: key payload.working_dir: missing required key"},
    {"start_terminal_task",
     R"({"payload":{"command":"ls","working_dir":"/p","owner_session_id":3}})",
     "invalid args for command start_terminal_task: key payload.owner_session_id: expected a "
     "string"},
    // Worktree sessions: the payload as for start_new_session, then the branch; the base may
    // be left out.
    {"start_worktree_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false},"branch":"pavora/a"})",
     ""},
    {"start_worktree_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false},"branch":"b","base":null})",
     ""},
    {"start_worktree_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false}})",
     "invalid args for command start_worktree_session: key branch: missing required key"},
    {"start_worktree_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false},"branch":"b","base":1})",
     "invalid args for command start_worktree_session: key base: expected a string"},
    {"start_worktree_session",
     R"({"payload":{"label":"a","working_dir":"/p","mode":"normal","auto_bootstrap":true,"search_enabled":false},"branch":"b","requestId":7})",
     "invalid args for command start_worktree_session: key requestId: expected a string"},
    {"cancel_worktree_start", R"({"requestId":"new-session-1"})", ""},
    {"cancel_worktree_start", R"({})",
     "invalid args for command cancel_worktree_start: key requestId: missing required key"},
    {"start_worktree_session", R"({"payload":{"label":"a"},"branch":"b"})",
     "invalid args for command start_worktree_session: key payload.working_dir: missing required "
     "key"},
    // Changes: scope and path are text; which scopes exist is the body's business.
    {"get_session_changes", R"({"internalId":"local-1","scope":"turn"})", ""},
    {"get_session_changes", R"({"internalId":"local-1"})",
     "invalid args for command get_session_changes: key scope: missing required key"},
    {"get_file_diff", R"({"internalId":"local-1","scope":"session","path":["a"]})",
     "invalid args for command get_file_diff: key path: expected a string"},
    {"undo_revert", R"({"internalId":"local-1","path":"-n"})", ""},
    // The shown terminal, or none.
    {"show_terminal", R"({"internalId":"task-1"})", ""},
    {"show_terminal", R"({"internalId":null})", ""},
    {"show_terminal", R"({"internalId":["task-1"]})",
     "invalid args for command show_terminal: key internalId: expected a string"},
    // Names
    {"foo", R"({})", "unknown command: foo"},
    {"Load_Sessions", R"({})", "unknown command: Load_Sessions"},
};

// Three kinds of key behave differently when absent or null, and the rows keep them apart.
// maxBytes, secrets and codex_id may be absent or null. auto_run_tabs may be absent, but null is
// refused as not a boolean. config and integrations must be present, yet null is a valid value for
// them. Integer limits are tested on both sides: 65535 passes and 65536 fails for cols,
// 18446744073709551615 passes and one more fails for streamIntervalMs. Whole values written as
// 80.0 or 1e3 are refused too.
TEST(CommandDecoding, FollowsTheArgumentRules) {
  for (const auto& c : kCases) {
    // The rows share the same assertions, so a failure could not be placed without the command and
    // its JSON in the message. The trace ends with each pass of the loop.
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    // The error names the path to the first bad key. For log_renderer_batch with a second entry of
    // {"msg":"b"}, the index counts from zero and the missing field follows a dot, giving
    // entries[1].scope. Nested objects are joined the same way, as in
    // payload.integrations_config.project_name.
    auto error = decode_command_args(c.cmd, Json::parse(c.args));
    // Looks at the first character, because comparing a const char* with "" would compare
    // addresses and not text. The message in the success branch may read *error: it is evaluated
    // only when the expectation fails, and then there is an error to read.
    if (*c.error == '\0') {
      EXPECT_FALSE(error.has_value()) << *error;
    } else {
      // Must be an ASSERT, since the next line reads the value. It leaves the whole test, so the
      // rows after a wrongly accepted one are not run.
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(*error, c.error);
    }
  }
}

// Wiring of the table: every command reads its own arguments under its own name, and exactly
// the commands without arguments run on an empty object.
TEST(CommandDecoding, EveryCommandNamesItselfInItsErrors) {
  // Commands that must accept an empty object. show_terminal belongs here although it reads
  // internalId: that key may be absent or null, which means no terminal is shown. A new command
  // whose keys are all optional has to be added as well, or the loop below will expect an error
  // from it.
  const std::set<std::string> no_args = {
      "load_sessions", "inspect_sessions",     "stop_all_sessions",
      "quit_app",      "get_session_statuses", "get_followed_transcripts",
      "get_usage",     "get_settings",         "list_ssh_hosts",
      "show_terminal"};
  std::set<std::string> seen;
  for (auto name : command_names()) {
    std::string n(name);
    // insert() reports false in second when the name is already in the set, so a command listed
    // twice fails here and does not hide behind the count at the end.
    EXPECT_TRUE(seen.insert(n).second) << "listed twice: " << n;
    // An empty object and not null or an array: arguments of the wrong kind are refused with
    // "expected an object of arguments", which names no key and would not match the prefix checked
    // below.
    auto error = decode_command_args(name, Json::object());
    if (no_args.count(n)) {
      EXPECT_FALSE(error.has_value()) << n;
    } else {
      ASSERT_TRUE(error.has_value()) << n;
      // rfind with position 0 can match only at the start, so this is a prefix test. For
      // rename_session the text must begin "invalid args for command rename_session: key ". Which
      // key follows is left open, because it differs from command to command.
      EXPECT_EQ(error->rfind("invalid args for command " + n + ": key ", 0), 0u) << *error;
    }
  }
  // Counts distinct names, so adding or removing a command means changing this number on purpose.
  // It also keeps the loop from passing over an empty or shortened list.
  EXPECT_EQ(seen.size(), 44u);
}

// A value sent in the wrong place may be a credential: errors name keys, never values.
TEST(CommandDecoding, ErrorsNeverQuoteTheValue) {
  const char* secret = "sk-live-DO-NOT-ECHO";
  // Four shapes, to reach different refusals: a bare string, a list, an object with the text as
  // both key and value, and an object with a harmless key over a list. The third matters because
  // errors do name keys, so one that named a key inside the sent object would leak the text. The
  // last breaks the rule that the values of secrets are strings.
  const Json bad_values[] = {Json(secret), Json::array({secret}), Json::object({{secret, secret}}),
                             Json::object({{"A", Json::array({secret})}})};
  for (auto name : command_names()) {
    for (const auto& bad : bad_values) {
      Json args = Json::object();
      // The same bad value goes under many keys at once, and a command ignores those it does not
      // read. How far decoding gets depends on the shape: for resize_terminal the bare string is a
      // valid internalId, so the refusal comes from cols, while the list is refused at internalId
      // already.
      for (const char* key :
           {"internalId", "payload", "cols", "rows", "data", "label", "mode", "enabled",
            "searchEnabled", "workingDir", "config", "secrets", "scope", "msg", "ctx",
            "streamRunOutput", "streamIntervalMs", "streamErrorsOnly", "requestId"}) {
        args[key] = bad;
      }
      auto error = decode_command_args(name, args);
      // No error is a proper outcome here. load_sessions takes whatever it is given, and
      // rename_session accepts the bare string for both of its keys. Only a refusal has text to
      // search.
      if (error) {
        EXPECT_EQ(error->find(secret), std::string::npos) << *error;
      }
    }
  }
}

}  // namespace
}  // namespace pavora::shell
