// Generated files as lines, for tests that look for one line or count them.
#pragma once

#include <string>
#include <vector>

namespace text_lines {

// The lines of text without their line ends; a last line without one counts too.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Whether line stands in text as a whole line.
inline bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : lines_of(text))
    if (l == line) return true;
  return false;
}

}  // namespace text_lines
