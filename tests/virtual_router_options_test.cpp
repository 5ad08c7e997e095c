// The virtual router's command line: the help names every option with its spelling, and the parser
// takes each one the way the help says (a value where the help shows one), refusing bad usage with
// status 2 and a message that says what was wanted.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sandbox.h"
#include "temp_dir.h"
#include "test_paths.h"
#include "text_lines.h"

namespace {

// One option as the help shows it: "--exec" with the label "PARTY CMD".
struct shown {
  std::string name, label;
};

// The options of the help text, from its lines "  --name LABEL, --other  help" (and "  KEY=VALUE").
std::vector<shown> options_of(const std::string &help) {
  std::vector<shown> out;
  for (const std::string &l : text_lines::lines_of(help)) {
    if (l.rfind("  ", 0) != 0 || l.size() < 3 || l[2] == ' ') continue;
    size_t gap = l.find("  ", 2);
    std::string names = l.substr(2, gap == std::string::npos ? std::string::npos : gap - 2) + ", ";
    for (size_t at = 0, comma; (comma = names.find(", ", at)) != std::string::npos; at = comma + 2) {
      std::string e = names.substr(at, comma - at);
      size_t space = e.find(' ');
      out.push_back({e.substr(0, space), space == std::string::npos ? "" : e.substr(space + 1)});
    }
  }
  return out;
}

// The program parses its command line before it makes a machine, and every run here ends there
// (help or bad usage): it runs as the tests run it, from the build folder wherever that is.
RunResult tool(const std::vector<std::string> &args) {
  TempDir dir("rc-vr-options");
  std::string cmd = rc_program("tools/virtual-router");
  for (const std::string &a : args) {
    std::string q;
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " '" + q + "'";
  }
  std::filesystem::path out = dir.path / "out", err = dir.path / "err";
  cmd += " </dev/null >" + out.string() + " 2>" + err.string();
  int st = system(cmd.c_str());
  auto text = [](const std::filesystem::path &p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text(out), text(err)};
}

TEST(VirtualRouterOptions, HelpShowsEveryOptionWithItsSpelling) {
  RunResult r = tool({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("usage: virtual-router ", 0), 0u) << r.out;
  RunResult h = tool({"-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, r.out);
  std::string shown_text;
  for (const shown &o : options_of(r.out)) shown_text += o.name + (o.label.empty() ? "" : " " + o.label) + "\n";
  for (const char *want :
       {"KEY=VALUE", "--nvram FILE", "--shell [PARTY]", "--exec PARTY CMD", "--json", "--log", "--save FILE",
        "--clients N", "--chart FILE.svg", "--isp ipv6", "--sweep [FILE]", "--only NAME,...", "--part I/N",
        "--jobs N", "--wait SECONDS", "--lease MINUTES", "--trace", "--isp-no-ping", "--arch mips", "--rc FILE",
        "--nvram-tool FILE", "--standin-program FILE"})
    EXPECT_TRUE(text_lines::has_line(shown_text, want)) << want << " not in the help:\n" << r.out;
}

// Each option of the help is taken as the help shows it: one with a value asks for it when it is
// missing; one without (or with an optional one) leaves the next argument to be an option of its own.
TEST(VirtualRouterOptions, TheParserTakesEachOptionAsTheHelpShowsIt) {
  RunResult help = tool({"--help"});
  std::vector<shown> opts = options_of(help.out);
  ASSERT_GT(opts.size(), 20u) << help.out;
  for (const shown &o : opts) {
    if (o.name[0] != '-' || o.name == "-h" || o.name == "--help") continue;
    bool takes_value = !o.label.empty() && o.label[0] != '[';
    RunResult r = takes_value ? tool({o.name}) : tool({o.name, "--no-such-option"});
    EXPECT_EQ(r.status, 2) << o.name;
    std::string want = takes_value ? "virtual-router: " + o.name + " needs a value"
                                   : "virtual-router: unknown option --no-such-option";
    EXPECT_EQ(r.err.rfind(want + "\n", 0), 0u) << o.name << ": " << r.err;
  }
}

TEST(VirtualRouterOptions, BadUsageSaysWhatWasWanted) {
  struct bad_case {
    std::vector<std::string> args;
    const char *says;
  };
  const bad_case cases[] = {
      {{"--jobs", "0"}, "--jobs wants a number from 1 to 64"},
      {{"--clients", "33"}, "--clients wants a number from 1 to 32"},
      {{"--wait", "5s"}, "--wait wants a number from 1 to 3600"},
      {{"--lease", "1"}, "--lease wants a number from 2 to 100000"},
      {{"--part", "3/2"}, "--part wants I/N, 1 <= I <= N"},
      {{"--part", "1/2x"}, "--part wants I/N, 1 <= I <= N"},
      {{"--isp", "ipv4"}, "--isp wants ipv6"},
      {{"--arch", "arm"}, "--arch wants mips, not arm"},
      {{"--exec", "router"}, "--exec needs a value"},
      {{"--exec", "modem", "true"}, "--exec wants router, client, clientN, isp or internet, not modem"},
      {{"--exec", "client3", "true", "--clients", "2"}, "--exec client3 needs --clients 3"},
      {{"--nvram", "/no/such/file"}, "/no/such/file: No such file or directory"},
      {{"-x"}, "unknown option -x"},
      {{"=a"}, "unknown option =a"},
  };
  for (const bad_case &c : cases) {
    RunResult r = tool(c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err.rfind("virtual-router: " + std::string(c.says) + "\n", 0), 0u) << r.err;
  }
}

}  // namespace
