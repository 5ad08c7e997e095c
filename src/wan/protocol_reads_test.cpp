// The uplink's protocol is read in one place: the protocol table (the facts in platform/, the
// steps in wan/). Code anywhere else that names the key wan_proto is comparing the protocol by
// its text again, and a new protocol would have to be taught to it by hand; it asks the table's
// row instead. A service's deps list names the key only to be restarted when it changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace {

// The files of the table itself.
const std::set<std::string> table_files = {"platform/wan_protocol.h", "platform/wan_protocol.cpp",
                                           "wan/protocols.h", "wan/protocols.cpp"};

bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether a literal's text names the key wan_proto as a whole word ("upnp_wan_proto" is another key).
bool names_key(const std::string &text) {
  static const std::string key = "wan_proto";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    bool starts = at == 0 || !word_char(text[at - 1]);
    bool ends = at + key.size() == text.size() || !word_char(text[at + key.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// The lines, by number from 1, whose string literals name the key, outside comments and outside
// the literals that give a service row's deps list.
std::vector<int> key_reads(const std::string &s) {
  static const std::regex deps_start(R"(\.deps\s*=\s*$)");
  std::vector<int> out;
  int line = 1;
  bool in_deps = false;  // the literal before this one (with only blanks between) was deps text
  size_t after_literal = std::string::npos;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\n') {
      line++;
    } else if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') i++;
      line++;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 1;
      for (; i < end; i++) line += s[i] == '\n';
    } else if (c == '\'' && !(i > 0 && word_char(s[i - 1]))) {
      for (i++; i < s.size() && s[i] != '\''; i++)
        if (s[i] == '\\') i++;
    } else if (c == '"') {
      size_t start = i;
      int first_line = line;
      std::string text;
      if (i > 0 && s[i - 1] == 'R') {
        size_t open = s.find('(', i);
        std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
        size_t end = s.find(close, open);
        end = end == std::string::npos ? s.size() : end;
        text = s.substr(open + 1, end - open - 1);
        i = end + close.size() - 1;
      } else {
        for (i++; i < s.size() && s[i] != '"' && s[i] != '\n'; i++) {
          if (s[i] == '\\') i++;
          text += s[i];
        }
      }
      for (size_t k = start; k <= i && k < s.size(); k++) line += s[k] == '\n';
      bool chained = after_literal != std::string::npos &&
                     s.find_first_not_of(" \t\n", after_literal) == start;
      std::string before = s.substr(start > 200 ? start - 200 : 0, start > 200 ? 200 : start);
      in_deps = (chained && in_deps) || std::regex_search(before, deps_start);
      if (!in_deps && names_key(text)) out.push_back(first_line);
      after_literal = i + 1;
    }
  }
  return out;
}

TEST(ProtocolReads, KeyReadsAreFound) {
  const std::string sample = R"(
  if (nvram_match("wan_proto", "pppoe")) x();
  // a comment may name wan_proto, and so may "a /* commented */ literal"
  /* "wan_proto" in a block comment */
  const char *p = nvram_safe_get(
      "wan_proto");
  nvram_set("upnp_wan_proto", "");
  SERVICE_ROW({.name = "ttraff", .start = start_ttraff, .deps = "ttraff_enable wan_proto"
                                                                 " wan_ifname wan_proto"});
  char q = '"'; const char *r = "\"wan_proto";
  const char *t = R"x(wan_proto)x";
  SERVICE_ROW({.name = "x", .deps = "a"}); const char *u = "wan_proto";
)";
  EXPECT_EQ(key_reads(sample), (std::vector<int>{2, 6, 10, 11, 12}));
}

TEST(ProtocolReads, OnlyTheTableReadsTheProtocol) {
  std::filesystem::path src = std::filesystem::path(rc_source_dir()) / "src";
  int files = 0;
  for (auto &e : std::filesystem::recursive_directory_iterator(src)) {
    std::string ext = e.path().extension().string();
    std::string name = e.path().filename().string();
    if ((ext != ".cpp" && ext != ".h") || name.ends_with("_test.cpp") || name.ends_with("_test.h")) continue;
    std::string rel = std::filesystem::relative(e.path(), src).string();
    if (table_files.count(rel)) continue;
    std::ifstream f(e.path());
    std::stringstream text;
    text << f.rdbuf();
    files++;
    for (int n : key_reads(text.str()))
      ADD_FAILURE() << rel << ":" << n << ": wan_proto read outside the protocol table";
  }
  EXPECT_GT(files, 150);  // the tree was found
}

}  // namespace
