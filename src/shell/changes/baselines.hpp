#pragma once

// What the snapshot store remembers of one session, kept as <data>/changes/<session>/
// baselines.json so that a resumed session keeps its first baseline. Pure apart from the file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/json.hpp"

namespace pavora::shell::changes {

// The content before a revert, so that it can be brought back.
struct RevertRecord {
  std::vector<std::string> paths;  // the reverted file, and its old name when it was renamed
  std::string tree;                // snapshot taken just before the revert
  bool operator==(const RevertRecord&) const = default;
};

struct Baselines {
  std::string folder;       // the folder the snapshots are of
  std::string first;        // tree when the agent first started; empty when none was taken
  std::string first_error;  // why none was taken
  std::string turn_start;   // tree at the start of the latest turn
  std::string turn_end;     // tree at its end; empty while it runs
  bool turn_open = false;
  std::vector<std::string> notes;     // what the first baseline left out
  std::vector<RevertRecord> reverts;  // the latest per file, newest last
  bool operator==(const Baselines&) const = default;
};

Json to_json(const Baselines& b);
// nullopt unless `j` is a record of that shape.
std::optional<Baselines> baselines_from_json(const Json& j);

// nullopt when the file is missing or unreadable.
std::optional<Baselines> read_baselines(const std::filesystem::path& file);
// Replaces the file in one step; the error when it cannot.
std::optional<std::string> write_baselines(const std::filesystem::path& file, const Baselines& b);

// What a status change means for the turn in progress.
enum class TurnStep { None, Start, End };
// `working` opens a turn; done, idle, exited and stopped close an open one. A prompt to the
// user (waiting) is part of the turn.
TurnStep turn_step(bool turn_open, std::string_view status);

}  // namespace pavora::shell::changes
