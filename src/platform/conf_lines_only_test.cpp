// A generator writes its lines through conf_text and nothing else: a line pasted together from a
// value and a line end (a strprintf format with "%s" and "\n", text + "...\n", or an append of text
// then of "...\n") is the hand-built line a setting could split, so the generator folders must hold
// none. A new generator that builds its lines by hand fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace {

// How far a call opened on this line (or still open from the lines before: depth) stays open at
// its end; string and character literals are skipped.
int open_parens(const std::string &l, size_t from, int depth) {
  for (size_t i = from; i < l.size(); i++) {
    char c = l[i];
    if (c == '"' || c == '\'') {
      for (i++; i < l.size() && l[i] != c; i++)
        if (l[i] == '\\') i++;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      depth--;
    }
  }
  return depth < 0 ? 0 : depth;
}

// Text for a terminal, which no daemon reads: the site survey's dump for the console.
const std::set<std::string> terminal_text = {"wireless/survey_ie.cpp"};
// Lines of source that join text no file is written from: the kernel's own lists, read back.
const std::set<std::pair<std::string, std::string>> read_back = {
    {"platform/fwhelpers.cpp", "out = t + \"\\n\" + m;"}};

// The lines of source that build a line of a file by hand, by number from 1: a strprintf format
// with a text value and a line end, or a text pasted before a literal that ends a line. Messages to
// a terminal or the log (printf, fprintf, zo_debug, zo_log...) are no file's lines, and a "%s" in a
// script's own text (a shell printf) is no value.
std::vector<int> hand_built_lines(const std::string &source) {
  static const std::regex formatted(R"re("([^"\\]|\\.)*%[-0-9.*]*s([^"\\]|\\.)*\\n)re");
  static const std::regex pasted(R"re([\]\w)] *\+ *(\([^()"]*\? *)?"([^"\\]|\\.)*\\n")re");
  static const std::regex appended(R"re(\.append\([^"].*"([^"\\]|\\.)*\\n")re");
  static const std::regex to_terminal(R"re((^|[^r])printf\(|zo_debug|zo_log)re");
  std::vector<int> out;
  std::istringstream in(source);
  std::string l;
  int format_call = 0;  // the parentheses of a strprintf call still open
  for (int n = 1; std::getline(in, l); n++) {
    size_t call = l.find("strprintf(");
    bool in_format = format_call > 0 || call != std::string::npos;
    if (!std::regex_search(l, to_terminal) &&
        ((in_format && std::regex_search(l, formatted)) || std::regex_search(l, pasted) ||
         std::regex_search(l, appended)))
      out.push_back(n);
    if (format_call > 0)
      format_call = open_parens(l, 0, format_call);
    else if (call != std::string::npos)
      format_call = open_parens(l, call + 9, 0);
  }
  return out;
}

TEST(GeneratedLines, HandBuiltLinesAreFound) {
  const std::string sample = R"(
  out += strprintf("phyint %s disabled\n", name.c_str());
  out += strprintf(
      "Interface \"%s\"\n{\n", name.c_str());
  t += "mtu " + mtu + "\n";
  t += f(x) + " {\n";
  text += n + (v ? " 1\n" : " 0\n");
  t.line("phyint {} disabled", {as_is(name, "ifname")});
  t.add("quickleave\n");
  t.add(strprintf("mtu %d\n", mtu));
  t += "\tprintf '%s\\n' \"$1\"\n";
  s += strprintf("fw=$(mktemp) || exit 1\n"
                 "mv \"$fw\" %s\n", path);
  t.add(std::string("server=/").append(host).append("/\n"));
  zo_debug(3, "start %s\n", "x");
  fprintf(stderr, "%s <ifname>\n", argv[0]);
)";
  EXPECT_EQ(hand_built_lines(sample), (std::vector<int>{2, 4, 5, 6, 7, 13, 14}));
}

// The generator folders, and the platform's files that write a daemon's or a kernel tool's input
// (the shaper's tc batches, the resolver's lists) with the rest of the platform.
TEST(GeneratedLines, GeneratorsWriteThroughTheWriter) {
  std::filesystem::path src = std::filesystem::path(rc_source_dir()) / "src";
  int files = 0;
  for (const char *folder : {"wan", "vpn", "daemons", "dhcp", "wireless", "network", "services", "sysinit", "qos",
                             "firewall", "platform"}) {
    for (auto &e : std::filesystem::directory_iterator(src / folder)) {
      std::string name = e.path().filename().string();
      if (e.path().extension() != ".cpp" || name.ends_with("_test.cpp")) continue;
      std::string rel = std::string(folder) + "/" + name;
      if (terminal_text.count(rel)) continue;
      std::ifstream f(e.path());
      std::stringstream text;
      text << f.rdbuf();
      files++;
      std::vector<std::string> lines;
      for (std::string l; std::getline(text, l);) lines.push_back(l.substr(std::min(l.find_first_not_of(' '), l.size())));
      for (int n : hand_built_lines(text.str()))
        if (!read_back.count({rel, lines[n - 1]})) ADD_FAILURE() << rel << ":" << n << ": a line built by hand";
    }
  }
  EXPECT_GT(files, 100);  // the folders were found
}

}  // namespace
