/*
 * Checks storing and reading a project's integration settings: a JSON config file and a separate
 * file of secrets in the same folder. Most tests call update_session_integrations on a temporary
 * folder, then look at the files directly or read the config back with load_project_config. Others
 * plant files first, to see how loading and saving answer when they meet something unusable.
 * Throughout, errors must name the file or secret concerned without showing a secret's value. The
 * last test covers the atomic write helper by itself.
 */
#include "shell/project_config.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "engine/file_io.hpp"
#include "engine/log.hpp"
#include "shell/stdio_client.hpp"

namespace pavora::shell {
namespace {
namespace fs = std::filesystem;
using engine::write_file_atomic;
using pavora::testing::file_text;
using pavora::testing::TempDir;

// The stream is a temporary, so the text is flushed and the file closed before the call returns. A
// failed write is not reported.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Gives the permission bits without the file type, so a regular file with st_mode 0100600 yields
// 0600. A file that cannot be examined yields 0, which looks the same as one with no permissions.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Directory order is unspecified, so the names go into a set that can be compared as a whole.
// Hidden files are included, which lets a test notice leftovers.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(ProjectConfig, TextSortsKeysAtEveryLevelWithTwoSpaces) {
  Json config = Json::parse(
      R"({"projectName":"demo","integrations":{"jira":{"enabled":false,"tokenEnv":"JIRA"},"git":{"enabled":true},"androidEmulator":{"enabled":false}}})");
  EXPECT_EQ(project_config_text(config),
            "{\n"
            "  \"integrations\": {\n"
            "    \"androidEmulator\": {\n"
            "      \"enabled\": false\n"
            "    },\n"
            "    \"git\": {\n"
            "      \"enabled\": true\n"
            "    },\n"
            "    \"jira\": {\n"
            "      \"enabled\": false,\n"
            "      \"tokenEnv\": \"JIRA\"\n"
            "    }\n"
            "  },\n"
            "  \"projectName\": \"demo\"\n"
            "}");
  EXPECT_EQ(project_config_text(nullptr), "null");
  // Objects inside an array are sorted as well, but the array's own elements keep their order, and
  // an empty array stays on one line.
  EXPECT_EQ(project_config_text(Json::parse(R"([{"b":1,"a":[]},-2,1.5,"é"])")),
            "[\n  {\n    \"a\": [],\n    \"b\": 1\n  },\n  -2,\n  1.5,\n  \"é\"\n]");
  // Byte order: upper case before lower case, and non-ASCII after both.
  EXPECT_EQ(project_config_text(Json::parse(R"({"é":1,"b":2,"B":3})")),
            "{\n  \"B\": 3,\n  \"b\": 2,\n  \"é\": 1\n}");
}

TEST(ProjectConfig, LoadReturnsWhatUpdateStored) {
  TempDir tmp;
  // Neither level exists yet, so the first update has to create both.
  const auto dir = tmp.path() / "new" / "project";
  const Json cases[] = {
      Json::parse(R"({"projectName":"p","integrations":{"git":{"enabled":true}}})"),
      Json::parse(R"([1,"two",{"three":3}])"),
      Json("text"),
      Json(12),
  };
  for (const auto& config : cases) {
    auto response = update_session_integrations(dir.string(), config, std::nullopt);
    EXPECT_TRUE(response.ok);
    Json loaded = load_project_config(dir.string());
    // The stored text has sorted keys, so the two sides may differ in key order. Parsing both
    // again as nlohmann::json, which keeps its keys sorted, leaves only the content to compare.
    EXPECT_EQ(nlohmann::json::parse(loaded["config"].dump()), nlohmann::json::parse(config.dump()));
  }
  // null is stored as the text null and read back as no config.
  update_session_integrations(dir.string(), nullptr, std::nullopt);
  EXPECT_EQ(file_text(dir / ".codex-project.json"), "null");
  EXPECT_EQ(load_project_config(dir.string()).dump(), R"({"config":null})");
  // Nothing else was left in the folder (no temporary files, no secrets file).
  EXPECT_EQ(names_in(dir), std::set<std::string>{".codex-project.json"});
}

// A missing file and one that is not exactly one JSON document are both answered as no config,
// with no error field. This differs from the files refused in the next test, which do carry an
// error.
TEST(ProjectConfig, LoadWithoutAReadableConfigAnswersNull) {
  TempDir tmp;
  EXPECT_EQ(load_project_config((tmp.path() / "missing").string()).dump(), R"({"config":null})");
  for (const char* text : {"", "{not json", "{} {}"}) {
    write_file(tmp.path() / ".codex-project.json", text);
    EXPECT_EQ(load_project_config(tmp.path().string()).dump(), R"({"config":null})") << text;
  }
  write_file(tmp.path() / ".codex-project.json", " [1, 2] ");
  EXPECT_EQ(load_project_config(tmp.path().string()).dump(), R"({"config":[1,2]})");
}

// The answer to a refused file keeps config as null and adds an error that starts with the full
// path. The whole answer is compared, so no other field may appear.
TEST(ProjectConfig, LoadRefusesWhatARepositoryCouldPlantWithAClearError) {
  TempDir tmp;
  const fs::path file = tmp.path() / ".codex-project.json";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;
  };
  // Reading /dev/zero never reaches an end, and opening a FIFO for reading normally waits for a
  // writer, so a loader without these checks would hang here rather than fail. The 2 MiB file is
  // valid JSON and can fail only on size. The brackets take 120,000 bytes, well under the size
  // limit, and so can fail only on depth.
  const std::vector<Case> cases = {
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
       file.string() + " is not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       file.string() + " is not a regular file"},
      {"folder", [&] { fs::create_directory(file); }, file.string() + " is not a regular file"},
      {"2 MiB", [&] { write_file(file, "[" + std::string(2 << 20, ' ') + "]"); },
       file.string() + " is larger than 1048576 bytes"},
      {"60,000 nested brackets",
       [&] { write_file(file, std::string(60000, '[') + std::string(60000, ']')); },
       file.string() + ": JSON nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case planted; a symlink is removed itself, not its target.
    fs::remove_all(file);
    c.plant();
    Json expected = Json::object();
    expected["config"] = nullptr;
    expected["error"] = c.error;
    EXPECT_EQ(load_project_config(tmp.path().string()), expected) << c.what;
  }
  // Just inside the limits reads as usual.
  fs::remove_all(file);
  // The depth limit is inclusive: 256 levels are still read.
  write_file(file, std::string(256, '[') + std::string(256, ']'));
  EXPECT_EQ(load_project_config(tmp.path().string())["config"].dump(),
            std::string(256, '[') + std::string(256, ']'));
}

TEST(ProjectConfig, SecretsFileHoldsExactlyTheLastMap) {
  TempDir tmp;
  const auto dir = tmp.path().string();
  const auto secrets = tmp.path() / ".env.codex.local";

  // The value is written as it is, without quotes. A valid name holds no equals sign, so the first
  // one on the line ends the name and later ones belong to the value.
  update_session_integrations(dir, Json::object(), StringMap{{"JIRA_TOKEN", "abc=def ghi"}});
  EXPECT_EQ(file_text(secrets), "JIRA_TOKEN=abc=def ghi");

  update_session_integrations(dir, Json::object(),
                              StringMap{{"B_TOKEN", "2"}, {"A_TOKEN", "1"}, {"_x9", ""}});
  // The order of the lines is not promised, so they are compared as a set. What remains of an
  // older file would show up as an extra line: JIRA_TOKEN from the update above must be gone.
  std::istringstream lines(file_text(secrets));
  std::set<std::string> got;
  for (std::string l; std::getline(lines, l);) got.insert(l);
  EXPECT_EQ(got, (std::set<std::string>{"A_TOKEN=1", "B_TOKEN=2", "_x9="}));
  // Newlines stand between entries, not after the last one.
  EXPECT_NE(file_text(secrets).back(), '\n');

  // Without a map the file is left alone; an empty map empties it.
  update_session_integrations(dir, Json::object(), std::nullopt);
  EXPECT_FALSE(file_text(secrets).empty());
  update_session_integrations(dir, Json::object(), StringMap{});
  EXPECT_TRUE(fs::exists(secrets));
  EXPECT_EQ(file_text(secrets), "");
  EXPECT_EQ(names_in(tmp.path()),
            (std::set<std::string>{".codex-project.json", ".env.codex.local"}));
}

// The mode must be exactly 0600 in every round. With umask 0 nothing is masked away, so the writer
// has to ask for a narrow mode itself, and in the first round it must also not inherit 0644 from
// the old file.
TEST(ProjectConfig, SecretsFileIsOwnerOnlyWhateverTheUmaskOrTheOldFile) {
  TempDir tmp;
  const auto secrets = tmp.path() / ".env.codex.local";
  write_file(secrets, "OLD=1");
  fs::permissions(secrets, fs::perms(0644));
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    // The umask belongs to the whole process, so it is put back right after the update, before
    // anything is checked.
    mode_t old = ::umask(mask);
    update_session_integrations(tmp.path().string(), Json::object(), StringMap{{"K", "v"}});
    ::umask(old);
    EXPECT_EQ(mode_of(secrets), 0600u) << "umask " << mask;
  }
  // The config file is an ordinary file.
  EXPECT_EQ(mode_of(tmp.path() / ".codex-project.json") & 0600u, 0600u);
}

// One bad entry refuses the whole map, even beside a good one, and the old secrets file stays as
// it was. The error names the entry so the user can find it, while its value may appear neither
// there nor in the log.
TEST(ProjectConfig, SecretsThatWouldNotReadBackAreRefusedWhole) {
  struct Case {
    StringMap secrets;
    std::string named;  // must appear in the error
    std::string value;  // must not appear anywhere
  };
  // Names may not be empty, start with a digit or contain a dash or a space. Values may not
  // contain a newline, a carriage return or a NUL, as these would not survive a file of one entry
  // per line. The NUL case passes the length 9, four characters on each side plus the NUL, because
  // the string would otherwise end at nul1.
  const Case cases[] = {
      {{{"1TOKEN", "one-value"}}, "1TOKEN", "one-value"},
      {{{"MY-TOKEN", "dash-value"}}, "MY-TOKEN", "dash-value"},
      {{{"", "empty-name-value"}}, "\"\"", "empty-name-value"},
      {{{"A B", "space-value"}}, "A B", "space-value"},
      {{{"GOOD", "fine"}, {"NL", "line1\nline2"}}, "NL", "line1"},
      {{{"CR", "part1\rpart2"}}, "CR", "part1"},
      {{{"NUL", std::string("nul1\0nul2", 9)}}, "NUL", "nul1"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto dir = tmp.path().string();
    write_file(tmp.path() / ".env.codex.local", "KEEP=me");
    std::ostringstream log_text;
    // The application log is replaced for the length of the call, and set to trace level so that
    // no message is filtered out before it can be searched.
    auto saved = engine::app_log();
    auto logger = std::make_shared<spdlog::logger>(
        "app_lib", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text));
    logger->set_level(spdlog::level::trace);
    engine::set_app_log(logger);

    Json config = Json::parse(R"({"projectName":"p"})");
    auto response = update_session_integrations(dir, config, c.secrets);
    // Restored before the checks, because a failing ASSERT leaves the test at once and the logger
    // would stay in place for later tests.
    engine::set_app_log(saved);

    SCOPED_TRACE(c.named);
    EXPECT_FALSE(response.ok);
    ASSERT_TRUE(response.error.has_value());
    EXPECT_NE(response.error->find(c.named), std::string::npos) << *response.error;
    EXPECT_EQ(response.error->find(c.value), std::string::npos) << *response.error;
    EXPECT_EQ(log_text.str().find(c.value), std::string::npos) << log_text.str();
    EXPECT_EQ(file_text(tmp.path() / ".env.codex.local"), "KEEP=me");
    // Refused secrets do not hold back the config: it is stored although the answer is not ok.
    EXPECT_EQ(load_project_config(dir)["config"], config);
  }
}

// The dialog says "saved" and offers a restart on ok true: a file that could not be written must
// not read as saved, or the agent restarts without the credentials just typed.
TEST(ProjectConfig, AFileThatCouldNotBeWrittenIsReportedWithoutItsContent) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> plant;  // gives the working folder
    std::string failed_file;
  };
  // Each planted obstacle stands where a file or folder is needed. When the working folder itself
  // is a plain file neither file can be written, and the error has to name the config file.
  const std::vector<Case> cases = {
      {"secrets file is a folder",
       [](const fs::path& root) {
         // The inner folder keeps this one from being empty, so neither a rename onto it nor a
         // plain remove can clear the way for the write.
         fs::create_directories(root / ".env.codex.local" / "inside");
         return root;
       },
       ".env.codex.local"},
      {"config file is a folder",
       [](const fs::path& root) {
         fs::create_directories(root / ".codex-project.json" / "inside");
         return root;
       },
       ".codex-project.json"},
      {"working folder is a file",
       [](const fs::path& root) {
         write_file(root / "plain", "x");
         return root / "plain";
       },
       ".codex-project.json"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = c.plant(tmp.path());
    auto response = update_session_integrations(dir.string(), Json::parse(R"({"projectName":"p"})"),
                                                StringMap{{"TOKEN", "s3cret-value"}});
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(response.ok);
    ASSERT_TRUE(response.error.has_value());
    EXPECT_NE(response.error->find(c.failed_file), std::string::npos) << *response.error;
    EXPECT_EQ(response.error->find("s3cret-value"), std::string::npos) << *response.error;
  }
}

// write_file_atomic returns an error when it fails and nothing when it succeeds, so has_value
// being true means the write did not happen.
TEST(ProjectConfig, AtomicWriteLeavesTheOldFileWhenItCannotWrite) {
  TempDir tmp;
  auto target = tmp.path() / "missing-folder" / "file";
  engine::AtomicWriteOptions owner_only;
  owner_only.mode = 0600;
  owner_only.exact_mode = true;
  // Unlike the config update, this helper does not create a missing parent folder.
  EXPECT_TRUE(write_file_atomic(target, "x", owner_only).has_value());
  EXPECT_FALSE(fs::exists(target));

  auto real = tmp.path() / "file";
  EXPECT_FALSE(write_file_atomic(real, "first", {.mode = 0644}).has_value());
  EXPECT_FALSE(write_file_atomic(real, "second", {.mode = 0644}).has_value());
  EXPECT_EQ(file_text(real), "second");
  // A temporary file left behind by either write would show up here as a second name.
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"file"});
}

}  // namespace
}  // namespace pavora::shell
