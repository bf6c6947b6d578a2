#pragma once

// The JSON the changes commands answer with: lists of files, hunks and their lines, totals.
// Pure; every path and line is bytes, shown with invalid UTF-8 replaced.

#include <string>
#include <vector>

#include "engine/json.hpp"
#include "shell/changes/git_output.hpp"

namespace pavora::shell::changes {

Json failure(const std::string& error);
Json success();
Json text(const std::string& bytes);
// A file name under `key`, shown as text; one that is not UTF-8 also goes under `key` + "Bytes"
// in base64, which the commands take back to name exactly that file.
void put_name(Json& j, const std::string& key, const std::string& bytes);
Json totals_of(const std::vector<FileChange>& files);
Json file_json(const FileChange& f);
Json line_json(const DiffLine& l);
Json hunk_json(const Hunk& h);

}  // namespace pavora::shell::changes
