/*
 * Turns captured git output into path lists, changed-file records and patch hunks. The change-list
 * reader makes two passes over one buffer with a shared position: raw records create the entries,
 * then numstat records fill in their counts. The patch reader goes line by line and lets the
 * counts in each hunk header decide what is content. A malformed change list is refused whole,
 * while a patch that breaks off keeps what was read and is marked truncated.
 */
#include "shell/changes/git_output.hpp"

#include <charconv>

namespace pavora::shell::changes {
namespace {

// Reads the NUL-terminated field at `pos`; false when there is no terminator.
bool next_field(std::string_view out, std::size_t& pos, std::string_view& field) {
  // `pos` moves past the NUL only on success, so repeated calls walk the buffer field by field; at
  // the end of the text the search finds nothing and the call fails.
  auto end = out.find('\0', pos);
  if (end == std::string_view::npos) return false;
  field = out.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

bool read_u64(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars stops at the first non-digit without an error, so "12x"
  // would pass as 12, and a number too big for 64 bits shows only in `ec`.
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Empty pieces are kept and text without `sep` gives one piece, so callers can check a record's
// shape by counting parts. The views point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<ChangeKind> kind_of(char letter) {
  switch (letter) {
    case 'A':
      return ChangeKind::Added;
    case 'M':
      return ChangeKind::Modified;
    case 'D':
      return ChangeKind::Deleted;
    case 'R':
      return ChangeKind::Renamed;
    case 'T':
      return ChangeKind::TypeChanged;
    // Any other status letter makes the caller refuse the whole list.
    default:
      return std::nullopt;
  }
}

// ":<old mode> <new mode> <old blob> <new blob> <status>" then the path(s).
bool read_raw(std::string_view out, std::size_t& pos, FileChange& change) {
  std::string_view head;
  if (!next_field(out, pos, head) || head.empty() || head[0] != ':') return false;
  auto parts = split(head.substr(1), ' ');
  if (parts.size() != 5 || parts[4].empty()) return false;
  // Only the first letter is read, because a rename carries a similarity score after it, as in
  // "R087".
  auto kind = kind_of(parts[4][0]);
  if (!kind) return false;
  change.kind = *kind;
  change.old_mode = parts[0];
  change.new_mode = parts[1];
  change.old_blob = parts[2];
  change.new_blob = parts[3];
  std::string_view path;
  if (!next_field(out, pos, path)) return false;
  // A rename has two path fields, the old one first. Both must be consumed, or `pos` would stand
  // on the new name instead of the next record.
  if (change.kind == ChangeKind::Renamed) {
    std::string_view renamed;
    if (!next_field(out, pos, renamed)) return false;
    change.old_path = path;
    change.path = renamed;
  } else {
    change.path = path;
  }
  return true;
}

// "<added>\t<removed>\t<path>" or, for a rename, "<added>\t<removed>\t" then both paths.
bool read_numstat(std::string_view out, std::size_t& pos, FileChange& change) {
  std::string_view head;
  if (!next_field(out, pos, head)) return false;
  auto tab1 = head.find('\t');
  if (tab1 == std::string_view::npos) return false;
  auto tab2 = head.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return false;
  std::string_view added = head.substr(0, tab1);
  std::string_view removed = head.substr(tab1 + 1, tab2 - tab1 - 1);
  std::string_view path = head.substr(tab2 + 1);
  if (added == "-" && removed == "-") {
    change.binary = true;
  } else if (!read_u64(added, change.added) || !read_u64(removed, change.removed)) {
    return false;
  }
  if (path.empty()) {
    std::string_view from;
    std::string_view to;
    if (!next_field(out, pos, from) || !next_field(out, pos, to)) return false;
    // Comparing with the raw record's paths proves that the two passes are still in step;
    // otherwise counts could land on the wrong file.
    return from == change.old_path && to == change.path;
  }
  return path == change.path;
}

// "@@ -a[,b] +c[,d] @@[ section]"
bool read_hunk_header(std::string_view line, Hunk& hunk) {
  if (!line.starts_with("@@ -")) return false;
  auto close = line.find(" @@", 4);
  if (close == std::string_view::npos) return false;
  // For "@@ -10,3 +12 @@ int f()" the ranges are "10,3" and "+12": old start 10 with 3 lines, new
  // start 12 with 1 line, since an omitted count means one. The section becomes "int f()".
  auto ranges = split(line.substr(4, close - 4), ' ');
  if (ranges.size() != 2 || !ranges[1].starts_with("+")) return false;
  auto range = [](std::string_view text, std::uint64_t& start, std::uint64_t& count) {
    auto comma = text.find(',');
    count = 1;
    if (comma == std::string_view::npos) return read_u64(text, start);
    return read_u64(text.substr(0, comma), start) && read_u64(text.substr(comma + 1), count);
  };
  if (!range(ranges[0], hunk.old_start, hunk.old_lines) ||
      !range(ranges[1].substr(1), hunk.new_start, hunk.new_lines)) {
    return false;
  }
  std::string_view rest = line.substr(close + 3);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  hunk.section = rest;
  return true;
}

}  // namespace

std::vector<std::string> split_nul(std::string_view out) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\0', start);
    // Unlike next_field, this accepts a last piece without its NUL, so cut output can end in a
    // partial path; callers must check for the cut themselves.
    if (end == std::string_view::npos) end = out.size();
    entries.emplace_back(out.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::string_view change_kind_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added:
      return "added";
    case ChangeKind::Deleted:
      return "deleted";
    case ChangeKind::Renamed:
      return "renamed";
    case ChangeKind::Modified:
    case ChangeKind::TypeChanged:
      break;
  }
  return "modified";
}

std::optional<std::vector<FileChange>> parse_raw_numstat(std::string_view out) {
  std::vector<FileChange> changes;
  std::size_t pos = 0;
  // A numstat record starts with a digit or a dash, so the first byte other than ':' ends the raw
  // pass. Empty output gives an empty list, not a failure.
  while (pos < out.size() && out[pos] == ':') {
    FileChange change;
    if (!read_raw(out, pos, change)) return std::nullopt;
    changes.push_back(std::move(change));
  }
  for (auto& change : changes) {
    if (!read_numstat(out, pos, change)) return std::nullopt;
  }
  // Leftover bytes mean there were more numstat records than raw ones, or other text.
  if (pos != out.size()) return std::nullopt;
  return changes;
}

ParsedPatch parse_patch(std::string_view patch, std::size_t max_lines) {
  ParsedPatch parsed;
  Hunk* hunk = nullptr;
  std::uint64_t old_left = 0;
  std::uint64_t new_left = 0;
  std::uint64_t old_no = 0;
  std::uint64_t new_no = 0;
  std::size_t start = 0;
  while (start < patch.size()) {
    auto end = patch.find('\n', start);
    if (end == std::string_view::npos) end = patch.size();
    std::string_view line = patch.substr(start, end - start);
    start = end + 1;
    // A header is looked for only once both counts are used up, so a removed or added line is
    // taken as content whatever its text looks like.
    if (!hunk || (old_left == 0 && new_left == 0)) {
      Hunk next;
      if (read_hunk_header(line, next)) {
        parsed.hunks.push_back(std::move(next));
        // Adding a hunk may move the vector's elements, so the pointer is taken anew after each
        // push.
        hunk = &parsed.hunks.back();
        old_left = hunk->old_lines;
        new_left = hunk->new_lines;
        old_no = hunk->old_start;
        new_no = hunk->new_start;
        continue;
      }
      if (line.starts_with("Binary files ") || line == "GIT binary patch") parsed.binary = true;
      // A "\ No newline" marker can follow a hunk's last line.
      if (hunk && line.starts_with("\\") && !hunk->lines.empty()) {
        hunk->lines.back().no_newline = true;
      }
      continue;
    }
    if (line.starts_with("\\")) {
      if (!hunk->lines.empty()) hunk->lines.back().no_newline = true;
      continue;
    }
    // Checked before storing, so a patch of exactly `max_lines` lines is not marked truncated; one
    // more content line is what sets the mark.
    if (parsed.line_count >= max_lines) {
      parsed.truncated = true;
      return parsed;
    }
    DiffLine dl;
    // A wholly empty line is read as an empty context line whose leading space was lost.
    dl.kind = line.empty() ? ' ' : line[0];
    dl.text = line.empty() ? std::string() : std::string(line.substr(1));
    // Each kind uses up its own side's count and a context line uses both. After "-5,2 +5,3", one
    // context, one removed and two added lines bring both to 0.
    if (dl.kind == '+' && new_left > 0) {
      dl.new_line = new_no++;
      --new_left;
    } else if (dl.kind == '-' && old_left > 0) {
      dl.old_line = old_no++;
      --old_left;
    } else if (dl.kind == ' ' && old_left > 0 && new_left > 0) {
      dl.old_line = old_no++;
      dl.new_line = new_no++;
      --old_left;
      --new_left;
    } else {
      // A line the header did not announce: the text was cut or is not a patch.
      parsed.truncated = true;
      return parsed;
    }
    hunk->lines.push_back(std::move(dl));
    ++parsed.line_count;
  }
  if (hunk && (old_left > 0 || new_left > 0)) parsed.truncated = true;
  return parsed;
}

std::optional<std::uint32_t> index_entry_count(std::string_view head) {
  if (head.size() < 12 || head.substr(0, 4) != "DIRC") return std::nullopt;
  std::uint32_t n = 0;
  // The count is stored high byte first: bytes 0, 0, 1, 2 give 258. The cast keeps bytes of 0x80
  // and above from turning negative and spoiling the bits above them.
  for (std::size_t i = 8; i < 12; ++i) n = (n << 8) | static_cast<unsigned char>(head[i]);
  return n;
}

}  // namespace pavora::shell::changes
