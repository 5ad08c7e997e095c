// Generated files as lines, for tests that look for one line or count them.
#pragma once

#include <string>
#include <vector>

namespace text_lines {

// The pieces of text between the separators; a last piece without one counts too, nothing after a
// separator at the end does.
inline std::vector<std::string> split_at(const std::string &text, char separator) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The lines of text without their line ends; a last line without one counts too.
inline std::vector<std::string> lines_of(const std::string &text) { return split_at(text, '\n'); }

// Whether part stands anywhere in text.
inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Whether line stands in text as a whole line.
inline bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : lines_of(text))
    if (l == line) return true;
  return false;
}

}  // namespace text_lines
