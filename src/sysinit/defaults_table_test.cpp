// The defaults set is one reviewed text file; the code states many of the same defaults again at
// the point of reading (nvram_default_get and friends). These checks keep the two from drifting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "sysinit/defaults.h"
#include "sysinit/defaults_fixture.h"
#include "test_paths.h"

namespace {

// Binary mode keeps carriage returns, which the format test looks for. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// One default found in the source: where is "path:line", and integer decides whether value is
// compared as a number or as exact text.
struct stated_default {
  std::string where, key, value;
  bool integer;
};

// Only \n and \t are translated; any other escaped character stands for itself, so \" becomes a
// quote. A single backslash at the very end is kept.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every read with a literal key and a literal default in text.
std::vector<stated_default> stated_defaults(const std::string &text, const std::string &where) {
  // The body takes either a plain character or a backslash with the character after it, so an
  // escaped quote does not end the literal. The inner groups do not capture, which leaves one
  // numbered group per piece.
  const std::string str = R"re("((?:[^"\\]|\\.)*)")re";
  const std::string key = R"re("([A-Za-z0-9_.:\-]+)")re";  // a literal key without a format
  const std::string num = R"re((-?[0-9]+))re";
  // Stands for the argument between key and default, and captures nothing, so the group numbers
  // below stay 1 and 2. It accepts nvram_safe_get("y"), but a comma outside quotes ends it, so a
  // read whose middle argument is a call with two arguments is not found.
  const std::string any = R"re((?:[^,;"]|"(?:[^"\\]|\\.)*")+?)re";
  const std::string sp = R"(\s*)";
  struct form {
    std::regex re;
    // The nget, ngeti and nmatchi forms take the default before the key, so their two groups are
    // swapped.
    int key_group, value_group;
    bool integer;
  };
  // The opening parenthesis after each name keeps nvram_default_get from matching
  // nvram_default_geti, and \s* also crosses line breaks, so calls wrapped over several lines are
  // found.
  const form forms[] = {
      {std::regex("nvram_default_get" + sp + "\\(" + sp + key + sp + "," + sp + str + sp + "\\)"), 1, 2, false},
      {std::regex("nvram_default_geti" + sp + "\\(" + sp + key + sp + "," + sp + num + sp + "\\)"), 1, 2, true},
      {std::regex("nvram_default_match" + sp + "\\(" + sp + key + sp + "," + sp + any + sp + "," + sp + str +
                  sp + "\\)"),
       1, 2, false},
      {std::regex("nvram_default_matchi" + sp + "\\(" + sp + key + sp + "," + sp + any + sp + "," + sp + num +
                  sp + "\\)"),
       1, 2, true},
      {std::regex("nvram_default_nget" + sp + "\\(" + sp + str + sp + "," + sp + key + sp + "\\)"), 2, 1, false},
      {std::regex("nvram_default_ngeti" + sp + "\\(" + sp + num + sp + "," + sp + key + sp + "\\)"), 2, 1, true},
      {std::regex("nvram_default_nmatchi" + sp + "\\(" + sp + any + sp + "," + sp + num + sp + "," + sp + key +
                  sp + "\\)"),
       2, 1, true},
  };
  std::vector<stated_default> out;
  // Results come out form by form, not in text order; only the line number in where tells the
  // position.
  for (const form &f : forms) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), f.re); it != std::sregex_iterator(); ++it) {
      const std::smatch &m = *it;
      size_t line = 1 + std::count(text.begin(), text.begin() + m.position(0), '\n');
      out.push_back({where + ":" + std::to_string(line), m[f.key_group].str(),
                     f.integer ? m[f.value_group].str() : unescape(m[f.value_group].str()), f.integer});
    }
  }
  return out;
}

TEST(DefaultsTable, ScannerFindsEveryForm) {
  const char *sample = R"(
    int a = nvram_default_geti("dnsmasq_cachesize", 1500);
    const char *b = nvram_default_get("wlan0_regdomain",
                                      "UNITED_STATES");
    if (nvram_default_matchi("dhcpc_121", 1, 1)) {}
    if (nvram_default_match("wan_proto", "dhcp", "dhcp")) {}
    if (nvram_default_match("x_mode", nvram_safe_get("y"), "ap")) {}
    const char *c = nvram_default_nget("500", "wlan0_distance");
    const char *d = nvram_default_nget("ap", "%s_mode", ifname);  // formatted: not checked
    int e = nvram_default_ngeti(-1, "wlan0_intmit");
    int f = nvram_default_nmatchi(1, 1, "ixp0_bridged");
    int g = nvram_default_geti(key, 3);  // not a literal key
  )";
  auto found = stated_defaults(sample, "sample");
  std::set<std::string> got;
  for (auto &s : found) got.insert(s.key + "=" + s.value);
  // Eight of the ten reads in the sample are expected: the formatted "%s_mode" has a character no
  // literal key may hold, and the read through the variable key has no quotes.
  std::set<std::string> want = {"dnsmasq_cachesize=1500", "wlan0_regdomain=UNITED_STATES", "dhcpc_121=1",
                                "wan_proto=dhcp",         "x_mode=ap",                     "wlan0_distance=500",
                                "wlan0_intmit=-1",        "ixp0_bridged=1"};
  EXPECT_EQ(got, want);
}

TEST(DefaultsTable, TextIsWellFormed) {
  std::string text = slurp(std::filesystem::path(rc_source_dir()) / "src/sysinit/defaults.txt");
  ASSERT_FALSE(text.empty());
  std::set<std::string> keys;
  std::istringstream in(text);
  std::string line;
  int n = 0, pairs = 0;
  const std::regex keyre("[A-Za-z0-9_.:\\-]+");
  while (std::getline(in, line)) {
    n++;
    EXPECT_EQ(line.find('\r'), std::string::npos) << "line " << n;
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may contain more of them: "a=b=c" is key "a" with
    // value "b=c".
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << "line " << n << ": " << line;
    std::string k = line.substr(0, eq);
    EXPECT_TRUE(std::regex_match(k, keyre)) << "line " << n << ": key '" << k << "'";
    EXPECT_TRUE(keys.insert(k).second) << "line " << n << ": " << k << " given twice";
    pairs++;
  }
  auto loaded = loaded_defaults();
  // This must come before the lookups below: operator[] adds an empty entry for a missing key and
  // would change the size.
  EXPECT_EQ(static_cast<int>(loaded.size()), pairs) << "the loader and the text disagree";
  EXPECT_EQ(loaded["nvram_ver"], std::to_string(NVRAM_LAYOUT_VERSION));
  EXPECT_FALSE(loaded["router_name"].empty());
  // A copy of board_overrides in defaults.cpp; a change to the board's port layout has to be made
  // there, here and in defaults.txt.
  const std::map<std::string, std::string> overrides = {
      {"lan_ifname", "br0"},   {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
      {"wan_ifname2", "ixp1"}, {"wan_ifname", "ixp1"},
      {"wan_default", "ixp1"}, {"wan_ifnames", "ixp1"},
  };
  for (auto &[k, v] : overrides) EXPECT_EQ(loaded[k], v) << k;
  // the fill-in and the boot-time upgrade use these as the reset state
  EXPECT_EQ(loaded["sv_restore_defaults"], "0");
  // a full reset must leave most of the flash partition to the user's own settings
  size_t bytes = 1;
  // Each pair counts as its two lengths plus 2: lan_ifname with br0 adds 10 + 3 + 2 = 15.
  for (auto &[k, v] : loaded) bytes += k.size() + v.size() + 2;
  EXPECT_LT(bytes, nvram_space / 2);
}

TEST(DefaultsTable, CodeAgreesWithTable) {
  auto table = loaded_defaults();
  std::filesystem::path src = std::filesystem::path(rc_source_dir()) / "src";
  std::vector<std::string> problems;
  int checked = 0;
  for (auto &e : std::filesystem::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    // Test files are skipped because their sample reads need not agree with the table. The length
    // check comes first so that size() - 9 cannot wrap around on a short name.
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "_test.cpp") == 0) continue;
    std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    for (auto &s : stated_defaults(slurp(e.path()), e.path().lexically_relative(src).string())) {
      checked++;
      auto t = table.find(s.key);
      // A key that the code gives a default but the set lacks is a problem too, not just a
      // differing value.
      if (t == table.end()) {
        problems.push_back(s.where + ": " + s.key + " (default \"" + s.value + "\") is not in the defaults set");
        continue;
      }
      // Integers compare by value, so "01500" would agree with 1500. atoi() turns empty text into
      // 0, so the empty check stops a blank table value from agreeing with a stated 0.
      bool same = s.integer ? !t->second.empty() && atoi(t->second.c_str()) == atoi(s.value.c_str())
                            : t->second == s.value;
      if (!same)
        problems.push_back(s.where + ": " + s.key + " defaults to \"" + s.value + "\" here but \"" + t->second +
                           "\" in the defaults set");
    }
  }
  // Disagreements are gathered and reported together, so one run shows the whole list instead of
  // stopping at the first.
  std::string all;
  for (auto &p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
  RecordProperty("stated_defaults_checked", checked);
}

}  // namespace
