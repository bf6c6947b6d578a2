#include "engine/ssh_config.hpp"

#include <algorithm>
#include <variant>

#include "engine/remote.hpp"

namespace pavora::engine {
namespace {

bool is_blank(char c) {
  // A carriage return counts as blank, so in text with CRLF line ends the last unquoted word
  // doesn't keep one.
  return c == ' ' || c == '\t' || c == '\r';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The words of a line as ssh splits them: white space between, double quotes around words that
// hold it, a comment from a word that starts with "#"; the keyword may end at "=" instead.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    if (line[i] == '#') break;  // the rest of the line is a comment
    if (words.size() == 1 && line[i] == '=') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      const auto close = line.find('"', i + 1);
      if (close == std::string_view::npos) return {};  // ssh refuses the line too
      word = std::string(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      while (i < line.size() && !is_blank(line[i]) && line[i] != '"' &&
             !(words.empty() && line[i] == '=')) {
        word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

SshConfigNames read_ssh_config_names(std::string_view text) {
  SshConfigNames names;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    auto words = split_words(line);
    // Drops a keyword without arguments, and also the empty result for an unclosed quote.
    if (words.size() < 2) continue;
    const std::string keyword = lower(words[0]);
    for (std::size_t w = 1; w < words.size(); ++w) {
      const std::string& arg = words[w];
      if (keyword == "include") {
        names.includes.push_back(arg);
      } else if (keyword == "host") {
        // Skips this name only: "Host web *.lan" still yields "web".
        if (arg.find_first_of("*?!") != std::string::npos) continue;
        if (!std::holds_alternative<RemoteHost>(parse_remote_host(arg))) continue;
        if (std::find(names.hosts.begin(), names.hosts.end(), arg) == names.hosts.end()) {
          names.hosts.push_back(arg);
        }
      }
    }
  }
  return names;
}

}  // namespace pavora::engine
