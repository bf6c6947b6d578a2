#pragma once

// Readers of git's machine output, as the snapshot store asks for it (always with -z, so paths
// arrive as raw bytes, never quoted). Pure: no files, threads or processes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavora::shell::changes {

// The entries of a NUL-separated list (ls-files -z, diff-files --name-only -z); the empty
// piece after the last NUL is not an entry.
std::vector<std::string> split_nul(std::string_view out);

enum class ChangeKind { Added, Modified, Deleted, Renamed, TypeChanged };
std::string_view change_kind_name(ChangeKind kind);

// One file that differs between two trees.
struct FileChange {
  std::string path;      // where it is now (the new name of a renamed file)
  std::string old_path;  // where it was; empty unless renamed
  ChangeKind kind = ChangeKind::Modified;
  std::string old_mode;  // octal, "000000" when absent on that side
  std::string new_mode;
  std::string old_blob;
  std::string new_blob;
  bool binary = false;  // then the counts are 0
  std::uint64_t added = 0;
  std::uint64_t removed = 0;

  bool operator==(const FileChange&) const = default;
};

// `git diff-tree -r -z -M --raw --numstat A B`: every raw record, then one numstat record per
// raw record in the same order. nullopt when the text does not have that shape.
std::optional<std::vector<FileChange>> parse_raw_numstat(std::string_view out);

struct DiffLine {
  char kind = ' ';             // ' ' context, '+' added, '-' removed
  std::uint64_t old_line = 0;  // 0 on an added line
  std::uint64_t new_line = 0;  // 0 on a removed line
  std::string text;            // without the newline
  bool no_newline = false;     // the file ends here without a newline
  bool operator==(const DiffLine&) const = default;
};

struct Hunk {
  std::uint64_t old_start = 0;
  std::uint64_t old_lines = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_lines = 0;
  std::string section;  // the text after the closing "@@", without its leading space
  std::vector<DiffLine> lines;
  bool operator==(const Hunk&) const = default;
};

struct ParsedPatch {
  std::vector<Hunk> hunks;
  bool binary = false;     // git printed "Binary files ... differ"
  bool truncated = false;  // cut at max_lines, or the text ended inside a hunk
  std::size_t line_count = 0;
};

// The hunks of one file's patch (`git diff-tree -p` limited to that file), keeping at most
// `max_lines` diff lines. Header lines before the first hunk are skipped.
ParsedPatch parse_patch(std::string_view patch, std::size_t max_lines);

// The number of entries a git index file holds, from its 12-byte header; nullopt when `head`
// is not the start of an index.
std::optional<std::uint32_t> index_entry_count(std::string_view head);

}  // namespace pavora::shell::changes
