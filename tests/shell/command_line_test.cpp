/*
 * Checks how the command line is read and answered, first through the parser and text functions in
 * this process, then through the built program run by a shell. The parser test feeds a table of
 * argument lists to parse_command_line, and another holds the help text against the variables that
 * the sources read. The program tests go through std::system and compare exit status and output
 * with the same help_text and version_text, so the binary must print those texts byte for byte.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "shell/stdio_client.hpp"
#include "shell/version.hpp"

namespace pavora::shell {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, DecidesWhatToDoFromTheArguments) {
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    bool stdio;
    bool automation;
    std::string error;
  };
  // Options match exactly, so "--Stdio" and "--stdio=1" are unknown. An argument starting with a
  // dash is reported as an unknown option, and one without, even an empty one, as an unexpected
  // argument. Help wins over Version when "--version" comes first.
  const Case cases[] = {
      {{}, Action::Run, false, false, ""},
      {{"--stdio"}, Action::Run, true, false, ""},
      {{"--automation"}, Action::Run, false, true, ""},
      {{"--automation", "--stdio"}, Action::Run, true, true, ""},
      {{"--help"}, Action::Help, false, false, ""},
      {{"-h"}, Action::Help, false, false, ""},
      {{"--version", "--help"}, Action::Help, false, false, ""},
      {{"--version"}, Action::Version, false, false, ""},
      {{"--stdio", "--version"}, Action::Version, true, false, ""},
      // Anything unknown spoils the whole line, even next to --help.
      {{"--bogus"}, Action::Error, false, false, "unknown option '--bogus'"},
      {{"--help", "--bogus"}, Action::Error, false, false, "unknown option '--bogus'"},
      {{"--stdio=1"}, Action::Error, true, false, "unknown option '--stdio=1'"},
      {{"--Stdio"}, Action::Error, false, false, "unknown option '--Stdio'"},
      {{"-"}, Action::Error, false, false, "unknown option '-'"},
      {{"--"}, Action::Error, false, false, "unknown option '--'"},
      {{"/home/u/project"}, Action::Error, false, false, "unexpected argument '/home/u/project'"},
      {{""}, Action::Error, false, false, "unexpected argument ''"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (auto a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.error, c.error);
    // The two flags matter only when the program goes on to run, so their values in the Help,
    // Version and Error rows are not compared.
    if (line.action == Action::Run) {
      EXPECT_EQ(line.stdio, c.stdio);
      EXPECT_EQ(line.automation, c.automation);
    }
  }
}

std::string read_all_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CommandLine, HelpNamesEveryOptionAndVariable) {
  std::string help = help_text();
  for (const char* name :
       {"--stdio", "--automation", "--help", "--version", "PVR_AUTO_CREATE", "PVR_AUTO_CREATE_DIR",
        "XDG_DATA_HOME", "XDG_CACHE_HOME", "PATH", "SHELL", "HOME", "CODEX_HOME", "PAVORA_CODEX",
        "WEBKIT_INSPECTOR_SERVER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  // Every variable the sources read by name is listed, so a new one cannot go unmentioned.
  const std::regex read_by_name(R"re(getenv\("([A-Z_]+)"\))re");
  const auto src = std::filesystem::path(PAVORA_FIXTURES_DIR) / ".." / ".." / "src";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (entry.path().extension() != ".cpp") continue;
    ++files;
    // Kept in a named variable because the regex iterators point into this string for the whole
    // loop.
    std::string text = read_all_text(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), read_by_name), end; it != end; ++it) {
      // The two spaces tie the match to the start of a listed name. Without them a search for HOME
      // would be satisfied by the tail of CODEX_HOME.
      EXPECT_NE(help.find("  " + (*it)[1].str()), std::string::npos)
          << (*it)[1].str() << " read in " << entry.path();
    }
  }
  // Guards against a walk that meets hardly any sources, where the loop would pass with nothing
  // checked.
  EXPECT_GT(files, 10);
  EXPECT_EQ(version_text(), "pavora " + std::string(kVersion) + "\n");
}

// The built program, run the way a user runs it: what it prints where, its exit status, and
// whether it left anything behind in its data folder.
struct ProgramRun {
  // Stays -1 when the shell did not exit normally, which no expected status equals.
  int status = -1;
  std::string out;
  std::string err;
  bool data_written = false;
};

// A file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arguments are pasted in unquoted, so the shell splits "-h --automation" into two. The input,
// output and error files are named relative to the temporary folder, which works because the cd
// comes first.
ProgramRun run_pavora(const std::string& args, const std::string& input = "") {
  pavora::testing::TempDir dir;
  auto data = dir.path() / "data";
  // Made before the run so that it starts out empty: whatever is found in it afterwards was put
  // there by the program.
  std::filesystem::create_directories(data);
  std::ofstream(dir.path() / "in") << input;
  // Temporary paths hold no characters the shell would interpret; the bound keeps a program that
  // wrongly starts its window or waits on input from hanging the test.
  std::string command = "cd '" + dir.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY" +
                        " -u PVR_AUTO_CREATE XDG_DATA_HOME='" + data.string() +
                        "' timeout -k 5 30 '" + PAVORA_BINARY + "' " + args + " <in >out 2>err";
  int raw = std::system(command.c_str());
  ProgramRun run;
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512,
  // and WEXITSTATUS turns it back into 2.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_all(dir.path() / "out");
  run.err = read_all(dir.path() / "err");
  run.data_written = !std::filesystem::is_empty(data);
  return run;
}

TEST(PavoraBinary, AnswersOptionsBeforeStartingAnything) {
  const std::string help = help_text();
  const std::string version = version_text();
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"--help", 0, help, ""},
      {"-h --automation", 0, help, ""},
      {"--version", 0, version, ""},
      {"--bogus", 2, "", "pavora: unknown option '--bogus'\n\n" + help},
      {"--stdio --bogus", 2, "", "pavora: unknown option '--bogus'\n\n" + help},
      {"somewhere", 2, "", "pavora: unexpected argument 'somewhere'\n\n" + help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun run = run_pavora(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(run.data_written);
  }
}

// An answer that could not be written is an error, not a silent success with nothing printed.
TEST(PavoraBinary, ReportsAnAnswerItCannotWrite) {
  pavora::testing::TempDir dir;
  for (const char* option : {"--version", "--help"}) {
    SCOPED_TRACE(option);
    const auto err = dir.path() / "err";
    // Every write to /dev/full fails with ENOSPC, whose system text ends the expected message.
    std::string command = std::string("timeout -k 5 30 '") + PAVORA_BINARY + "' " + option +
                          " >/dev/full 2>'" + err.string() + "'";
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(read_all(err), "pavora: cannot write to standard output: No space left on device\n");
  }
}

TEST(PavoraBinary, StdioStillServesTheProtocol) {
  // The input is one request line and then end of file, so status 0 also shows that the program
  // stops by itself when its input ends. The reply must carry the request's id 7, and only its
  // beginning is compared, which leaves the content of the result open.
  ProgramRun run =
      run_pavora("--stdio", std::string(R"({"id": 7, "cmd": "load_sessions", "args": {}})") + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(R"({"id":7,"result":)")) << run.out;
}

}  // namespace
}  // namespace pavora::shell
