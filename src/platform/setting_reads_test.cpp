// A number setting has one parser: values.h's readers (setting_int and its kin) or nvram's own
// integer accessors. A setting's text handed straight to a number parser, or a file's own "number in
// lo..hi, else a default" reader, is a second parser with its own idea of an empty or bad value and
// of what gets logged; the source tree must hold none. A new one fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace {

struct finding {
  int line;           // from 1
  std::string what;   // the call as written, or the reader's name
  bool operator==(const finding &) const = default;
};
std::ostream &operator<<(std::ostream &o, const finding &f) { return o << f.line << ": " << f.what; }

// Setting texts read as numbers by hand: a number parser called on nvram's text, or on a name that
// holds it (assigned from nvram earlier in the same function; a '}' in the first column ends one).
std::vector<finding> hand_read_settings(const std::string &source) {
  static const std::string parser =
      R"re(\b(parse_int|parse_uint|is_uint|ato(i|l|ll)|strto(l|ul|ll|ull)|sto(i|l|ul|ll|ull))\(\s*(std::string\(\s*)?)re";
  static const std::regex read(parser + R"re(nvram_(safe_|default_|prefix_)?n?get\(([^()]|\([^()]*\))*\))re");
  static const std::regex held(parser + R"re((\w+)\b)re");
  static const std::regex holder(R"re(\b(\w+)\s*=\s*(std::string\(\s*)?nvram_(safe_|default_|prefix_)?n?get\()re");
  std::vector<finding> out;
  std::set<std::string> holders;
  std::istringstream in(source);
  std::string l;
  for (int n = 1; std::getline(in, l); n++) {
    if (l.starts_with("}")) holders.clear();
    for (std::sregex_iterator m(l.begin(), l.end(), read), end; m != end; ++m) out.push_back({n, m->str()});
    for (std::sregex_iterator m(l.begin(), l.end(), held), end; m != end; ++m)
      if (holders.count((*m)[6].str())) out.push_back({n, m->str()});
    for (std::sregex_iterator m(l.begin(), l.end(), holder), end; m != end; ++m) holders.insert((*m)[1].str());
  }
  return out;
}

// A parameter's name, and whether its type is an integer.
bool integer_param(const std::string &param, std::string &name) {
  static const std::regex shape(
      R"re(^\s*(const\s+)?(unsigned\s+)?(long\s+long|long|int|short|unsigned|size_t|u?int(8|16|32|64)_t)\s+(\w+)\s*$)re");
  std::smatch m;
  if (!std::regex_match(param, m, shape)) return false;
  name = m[5].str();
  return true;
}

// Functions defined in source that take a lower bound, an upper bound and a default, all integers:
// a number-in-range reader of its own.
std::vector<finding> range_readers(const std::string &source) {
  static const std::regex definition(R"re(\b(\w+)\s*\(([^(){};]*)\)\s*(const\s*)?\{)re");
  static const std::regex lo(R"re(^(lo|low|min|minimum|lower)\w*$)re"), hi(R"re(^(hi|high|max|maximum|upper)\w*$)re"),
      def(R"re(^(def|dflt|fallback|default_?)\w*$)re");
  std::vector<finding> out;
  for (std::sregex_iterator m(source.begin(), source.end(), definition), end; m != end; ++m) {
    std::string params = (*m)[2].str();
    bool has_lo = false, has_hi = false, has_def = false;
    std::stringstream each(params);
    for (std::string p, name; std::getline(each, p, ',');) {
      if (!integer_param(p, name)) continue;
      has_lo |= std::regex_match(name, lo);
      has_hi |= std::regex_match(name, hi);
      has_def |= std::regex_match(name, def);
    }
    if (has_lo && has_hi && has_def) {
      int line = 1 + int(std::count(source.begin(), source.begin() + m->position(), '\n'));
      out.push_back({line, (*m)[1].str()});
    }
  }
  return out;
}

TEST(SettingReads, HandReadNumbersAreFound) {
  const std::string sample = R"(
  std::optional<long> m = parse_int(nvram_safe_get("wan_mtu"), 576, 9000);
  int n = atoi(nvram_get(key.c_str()));
  long t = strtol(nvram_default_get("x_time", "5"), nullptr, 10);
  int s = std::stoi(std::string(nvram_safe_get("x")));
  if (parse_uint(nvram_safe_get(k), 0, rx, want)) rx = want;
  long w = setting_int("wan", "wan_mtu", 576, 9000, 1500);
  int p = parse_int(text, 0, 128).value_or(64);
  int q = nvram_geti("x");
  const char *cnt = nvram_safe_get("portvlan_count");
  if (*cnt && !parse_uint(cnt, 0, 4094, count)) return;
  std::string gc = nvram_default_get("gc", "120");
  if (is_uint(gc, 0, 100)) write(gc);
}
  if (parse_uint(cnt, 0, 9, count)) return;  // another function's cnt
  int m = atoi(nvram_nget("%s_mtu", prefix));
)";
  EXPECT_EQ(hand_read_settings(sample),
            (std::vector<finding>{{2, "parse_int(nvram_safe_get(\"wan_mtu\")"},
                                  {3, "atoi(nvram_get(key.c_str())"},
                                  {4, "strtol(nvram_default_get(\"x_time\", \"5\")"},
                                  {5, "stoi(std::string(nvram_safe_get(\"x\")"},
                                  {6, "parse_uint(nvram_safe_get(k)"},
                                  {11, "parse_uint(cnt"},
                                  {13, "is_uint(gc"},
                                  {16, "atoi(nvram_nget(\"%s_mtu\", prefix)"}}));
}

TEST(SettingReads, RangeReadersAreFound) {
  const std::string sample = R"(
static int option_value(std::string_view v, int def, int lo, int hi) {
  return 0;
}
long clamp(long v, long lo, long hi) { return v; }
std::optional<long> knob(const char *key,
                         long min, long max, long fallback) {
  return std::nullopt;
}
  if (setting_int(tag, key, lo, hi, def)) {
  }
int own(int lo, int hi, long default_value) const { return lo; }
)";
  EXPECT_EQ(range_readers(sample), (std::vector<finding>{{2, "option_value"}, {6, "knob"}, {12, "own"}}));
}

// What the scan finds and leaves, each with why: file (under src/) and the call or the reader's name.
const std::map<std::string, std::set<std::string>> left_as_they_are = {
    // nvram's own integer accessors, which read a value as C's atoi does.
    {"platform/nvram.cpp", {"atoi(nvram_safe_get(key)", "atoi(v"}},
    // resolv.conf's options, clamped as the C library's resolver clamps them: no setting.
    {"platform/resolver.cpp", {"option_value"}},
};

TEST(SettingReads, SettingsAreReadByTheOneReader) {
  std::filesystem::path src = std::filesystem::path(rc_source_dir()) / "src";
  int files = 0;
  for (auto &e : std::filesystem::recursive_directory_iterator(src)) {
    std::string ext = e.path().extension().string();
    std::string rel = std::filesystem::relative(e.path(), src).generic_string();
    if ((ext != ".cpp" && ext != ".h") || rel.ends_with("_test.cpp") || rel == "platform/values.cpp") continue;
    std::ifstream f(e.path());
    std::stringstream text;
    text << f.rdbuf();
    files++;
    auto left = left_as_they_are.find(rel);
    auto allowed = [&](const finding &x) { return left != left_as_they_are.end() && left->second.count(x.what); };
    for (const finding &x : hand_read_settings(text.str()))
      if (!allowed(x)) ADD_FAILURE() << rel << ":" << x.line << ": a setting read by hand: " << x.what;
    for (const finding &x : range_readers(text.str()))
      if (!allowed(x)) ADD_FAILURE() << rel << ":" << x.line << ": a number reader of its own: " << x.what;
  }
  EXPECT_GT(files, 100);  // the tree was found
}

}  // namespace
