// The routing daemons, run by the real rc in the sandbox: Debian's bird 1.6 parses every generated
// configuration (bird -p) and runs; olsrd is not packaged, so its file goes through a checker of
// what olsrd's parser takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using text_lines::has;

// One table row. Its nvram settings go on top of the addresses and interface names every row
// shares. With starts false the loop stops after checking the log and the missing file, so want
// and absent count only in rows where bird starts.
struct BirdCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> nvram;
  // Matched as exact substrings, tabs and line breaks included. A want of several lines therefore
  // also fixes the order of those lines in the file.
  std::vector<std::string> want, absent;
  const char *log = nullptr;
  bool starts = true;  // false: no section is left, and bird is not run
};

// In these rows dr_setting 0 names no interface, 2 names br0 and 3 names br0 and ixp1. The numeric
// rows sit at the limits: AS 4200000000 fits in 32 bits while 4294967296 is 2^32, one too many. A
// refused value costs only its own part: the bad LAN name still leaves ixp1, so bird starts,
// whereas a refused password or neighbour leaves no protocol and bird stays off.
const std::vector<BirdCase> kBird = {
    {"RIP on the LAN only",
     {{"wk_mode", "router"}, {"dr_setting", "2"}},
     {"router id 10.0.0.1;\n", "protocol rip zovrin_rip {\n\tinterface \"br0\" { };\n\timport filter { print \"importing\"; accept; };\n",
      "protocol device { scan time 10; } \n", "protocol direct { interface \"*\";}\n"},
     {"ixp1"}},
    {"RIP on both sides",
     {{"wk_mode", "router"}, {"dr_setting", "3"}},
     {"\tinterface \"br0\" { };\n\tinterface \"ixp1\" { };\n"},
     {}},
    {"OSPF with its password, WAN first",
     {{"wk_mode", "ospf"}, {"dr_setting", "3"}, {"routing_ospf_passwd", "s3cr3t"}},
     {"protocol ospf zovrin_ospf {\narea 0 {\n"
      "interface \"ixp1\" { cost 1; authentication simple; password \"s3cr3t\"; };\n"
      "interface \"br0\" { cost 1; authentication simple; password \"s3cr3t\"; };\n};\n}\n"},
     {}},
    {"OSPF nowhere: an area without interfaces", {{"wk_mode", "ospf"}, {"dr_setting", "0"}}, {"area 0 {\n};\n}\n"}, {}},
    // A password that cannot be honoured refuses OSPF rather than run it unauthenticated.
    {"an OSPF password that would end its string",
     {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", "x\"; }; };\nprotocol static {"}},
     {}, {}, "routing_ospf_passwd is not", false},
    {"an OSPF password too long for simple authentication",
     {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", "123456789"}},
     {}, {}, "routing_ospf_passwd is not", false},
    {"an OSPF password with a line break",
     {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", "ab\ncd"}},
     {}, {}, "routing_ospf_passwd is not", false},
    {"BGP with its neighbour",
     {{"wk_mode", "bgp"}, {"routing_bgp_as", "64512"}, {"routing_bgp_neighbor_ip", "10.0.0.2"},
      {"routing_bgp_neighbor_as", "4200000000"}},
     {"protocol bgp {\nlocal as 64512;\nneighbor 10.0.0.2 as 4200000000;\nexport all;\nimport all;\n}\n"},
     {}},
    {"a hostile neighbour leaves BGP out",
     {{"wk_mode", "bgp"}, {"routing_bgp_as", "64512"},
      {"routing_bgp_neighbor_ip", "10.0.0.2 as 1; }\nprotocol static { route 0.0.0.0/0 blackhole; }\n#"},
      {"routing_bgp_neighbor_as", "1"}},
     {},
     {},
     "routing_bgp_neighbor_ip: '", false},
    {"an AS number out of range",
     {{"wk_mode", "bgp"}, {"routing_bgp_as", "4294967296"}, {"routing_bgp_neighbor_ip", "10.0.0.2"},
      {"routing_bgp_neighbor_as", "1"}},
     {},
     {},
     "routing_bgp_as: '4294967296' is not an AS number", false},
    {"a hostile LAN interface name",
     {{"wk_mode", "router"}, {"dr_setting", "3"}, {"lan_ifname", "br0\" { }; };\nprotocol static {"}},
     {"\tinterface \"ixp1\" { };\n"},
     {"protocol static"},
     "lan_ifname: '"},
};

// Each row gets a fresh sandbox, so logs and recorded commands of one row can't satisfy another.
// The file is checked twice, as text against the row and by bird's own parser, because the right
// strings can still stand in a file that bird rejects.
TEST(Zebra, BirdParsesEveryGeneratedConfiguration) {
  for (const BirdCase &c : kBird) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    // This takes the place of the bird that rc starts and records its arguments. The parser run
    // further down names /usr/sbin/bird by its full path to get Debian's program instead.
    sb.add_standin("/usr/local/sbin/bird");
    sb.nvram_set_all({{"lan_ipaddr", "10.0.0.1"}, {"lan_ifname", "br0"}, {"wan_ifname", "ixp1"}});
    // Set after the shared values so that a row can replace one of them, as the last row does with
    // lan_ifname.
    sb.nvram_set_all(c.nvram);
    // A file of an earlier start is not left for this one.
    sb.write_file("/tmp/bird/bird.conf", "router id 10.0.0.9;\n", 0600);
    // The status is 0 even for rows whose settings are refused. A refusal shows only in the log,
    // the missing configuration and the missing bird command.
    ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/bird/bird.conf");
    // Checked ahead of the starts branch because a row can log a refusal and still start bird, as
    // the one with the bad LAN interface name does.
    if (c.log) EXPECT_TRUE(sb.logged(c.log));
    if (!c.starts) {
      EXPECT_EQ(conf, "");
      EXPECT_TRUE(sb.commands_of("bird").empty());
      EXPECT_TRUE(sb.logged("no routing protocol left to run, bird not started"));
      continue;
    }
    ASSERT_NE(conf, "");
    for (const std::string &w : c.want) EXPECT_TRUE(has(conf, w)) << w << "\n" << conf;
    for (const std::string &a : c.absent) EXPECT_FALSE(has(conf, a)) << a << "\n" << conf;
    // The OSPF password stands in this file in clear text, so only the owner may read it.
    EXPECT_EQ(mode_of(sb, "/tmp/bird/bird.conf"), "600");
    RunResult p = sb.sh("/usr/sbin/bird -p -c /tmp/bird/bird.conf 2>&1");
    EXPECT_EQ(p.status, 0) << p.out << conf;
    // The count must be asserted before the first element is read. It also shows that one start
    // runs bird once.
    ASSERT_EQ(sb.commands_of("bird").size(), 1u);
    EXPECT_EQ(sb.commands_of("bird")[0], (std::vector<std::string>{"bird", "-c", "/tmp/bird/bird.conf", "-s",
                                                                   "/tmp/bird/run/bird.ctl"}));
  }
}

// Debian's bird 1.6 runs from the generated file and answers on the control socket it was given.
TEST(Zebra, BirdRunsAndAnswersOnItsControlSocket) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp1 up && ip addr add 10.0.0.1/24 dev ixp1").status, 0);
  sb.nvram_set_all({{"lan_ipaddr", "10.0.0.1"}, {"lan_ifname", "br0"}, {"wan_ifname", "ixp1"}, {"wk_mode", "ospf"},
                    {"dr_setting", "1"}, {"routing_ospf_passwd", "s3cr3t"}});
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  std::string shown;
  // The daemon may need a moment after rc returns before its socket answers and the interface is
  // listed, hence the wait. The last reply is kept in shown so that a timeout prints what birdc
  // said. Area 0 appears as 0.0.0.0.
  EXPECT_TRUE(wait_until([&] {
    shown = sb.sh("birdc -s /tmp/bird/run/bird.ctl show ospf interface 2>&1").out;
    return has(shown, "Interface ixp1 (10.0.0.0/24)") && has(shown, "Area: 0.0.0.0");
  })) << shown << sb.sh("pidof bird").out;
  EXPECT_NE(q(sb, "pidof bird"), "");
  ASSERT_EQ(sb.rc({"zebra", "stop"}).status, 0);
  // pidof exits with 1 when it finds no process. There is no wait here, so the daemon must be gone
  // by the time zebra stop returns.
  EXPECT_EQ(sb.sh("pidof bird").status, 1);
}

TEST(Zebra, TheSwitchesFollowTheModeAndAGatewayRunsNothing) {
  // The steps share one sandbox and build on each other: the switches left by one start are the
  // input of the next, and the recorded bird commands add up to the end.
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/bird");
  sb.nvram_set_all({{"lan_ipaddr", "10.0.0.1"}, {"wk_mode", "gateway"}, {"routing_rip2", "on"}});
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/bird/bird.conf"));
  EXPECT_TRUE(sb.commands_of("bird").empty());
  EXPECT_EQ(sb.nvram_get("routing_rip2"), "on");  // a gateway leaves them

  sb.nvram_set_all({{"wk_mode", "ospf"}, {"dr_setting", "1"}});
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  // The mode turns its own protocol on and the others off, so the routing_rip2 left on by the
  // gateway step is cleared. dr_setting 1 gives WAN on and LAN off.
  EXPECT_TRUE(sb.nvram_holds({{"routing_rip2", "off"}, {"routing_ospf", "on"}, {"routing_bgp", "off"},
                              {"routing_wan", "on"}, {"routing_lan", "off"}}));
  sb.nvram_set("dr_setting", "7");  // leaves both as they are
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("routing_wan"), "on");

  // A mode without a bird protocol: no daemon.
  sb.nvram_set("wk_mode", "olsr");
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  // Two in total: the OSPF starts with dr_setting 1 and 7. The gateway start before them and the
  // olsr start after them add none.
  EXPECT_EQ(sb.commands_of("bird").size(), 2u);
}

// What olsrd's parser takes from a configuration, as far as these files go (olsrd is not packaged):
// quoted strings, blocks in braces, '#' comments; each setting with its kind of value. The readings:
// top-level settings, each plugin's parameters, each interface's settings, the announced networks.
struct olsrd_file {
  // Values are kept as written, so a quoted one still has its quotes. A setting given twice keeps
  // the last value.
  std::map<std::string, std::string> top;
  // Keyed by the file name without quotes. The parameters are a list of pairs, not a map, because
  // a name may repeat, as ping does.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> plugins;
  std::map<std::string, std::map<std::string, std::string>> interfaces;
  std::map<std::string, std::string> ipc;
  std::vector<std::string> hna4;  // "address mask"
  std::string error;              // "" when olsrd would take the file
};

// The whole token must match: 5 and 0.1 pass, while -1, .5 and 1.0\"} do not.
bool is_number(const std::string &t) {
  static const std::regex re("[0-9]+(\\.[0-9]+)?");
  return std::regex_match(t, re);
}
bool is_ipv4(const std::string &t) {
  static const std::regex re("((25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])");
  return std::regex_match(t, re);
}

// Works in two passes: the text is cut into tokens, then an index walks over them, one setting at
// a time. The first error ends the parse and returns what was read so far, so callers must look at
// error before using the other fields.
olsrd_file olsrd_parse(const std::string &text) {
  olsrd_file f;
  std::vector<std::string> tok;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (isspace(static_cast<unsigned char>(c))) { i++; continue; }
    if (c == '#') { while (i < text.size() && text[i] != '\n') i++; continue; }
    // Braces are tokens of their own even without spaces around them, so Hna4{ gives the two
    // tokens Hna4 and {.
    if (c == '{' || c == '}') { tok.push_back(std::string(1, c)); i++; continue; }
    if (c == '"') {
      size_t e = text.find('"', i + 1);
      // A string must close on the line it opens on. Otherwise a lost quote would swallow the
      // following settings up to the next quote.
      if (e == std::string::npos || text.substr(i, e - i).find('\n') != std::string::npos) { f.error = "open string"; return f; }
      // The quotes stay in the token so that the second pass can tell "wlan0" from a bare wlan0,
      // which is refused as an interface name.
      tok.push_back(text.substr(i, e - i + 1));
      i = e + 1;
      continue;
    }
    size_t e = i;
    while (e < text.size() && !isspace(static_cast<unsigned char>(text[e])) && text[e] != '{' && text[e] != '}' && text[e] != '"') e++;
    tok.push_back(text.substr(i, e - i));
    i = e;
  }
  auto quoted = [](const std::string &t) { return t.size() >= 2 && t.front() == '"' && t.back() == '"'; };
  // Needs a token that passed quoted, since it cuts off the first and last character unseen.
  auto unq = [](const std::string &t) { return t.substr(1, t.size() - 2); };
  auto yes_no = [](const std::string &t) { return t == "yes" || t == "no"; };
  auto any = [](const std::string &) { return true; };
  // Settings that take exactly one value, each with the check for it. A name missing here and from
  // the branches below ends as an unknown setting, so a new line in the generated file needs an
  // entry too.
  const std::map<std::string, std::function<bool(const std::string &)>> top_kinds = {
      {"DebugLevel", is_number}, {"IpVersion", [](const std::string &t) { return t == "4" || t == "6"; }},
      {"AllowNoInt", yes_no}, {"Pollrate", is_number}, {"TcRedundancy", is_number}, {"MprCoverage", is_number},
      {"MainIp", is_ipv4}, {"SmartGateway", yes_no}, {"SmartGatewayAllowNAT", yes_no},
      {"SmartGatewayUplink", quoted}, {"SmartGatewayUplinkNAT", yes_no}, {"LinkQualityFishEye", is_number},
      {"LinkQualityAging", is_number}, {"LinkQualityAlgorithm", quoted}, {"UseHysteresis", yes_no},
      {"LinkQualityLevel", is_number}, {"RtTable", any}, {"RtTableDefault", any}, {"RtTableTunnel", any},
      {"RtTablePriority", any}, {"RtTableDefaultOlsrPriority", any}, {"RtTableTunnelPriority", any},
      {"RtTableDefaultPriority", any}};
  const std::set<std::string> if_keys = {"HelloInterval", "HelloValidityTime", "TcInterval", "TcValidityTime",
                                         "MidInterval", "MidValidityTime", "HnaInterval", "HnaValidityTime"};
  size_t i = 0;
  // Gives an empty string past the end, so the look-ahead below needs no bounds checks. An empty
  // string is no number, address, quoted string or brace, so those checks fail on a file that is
  // cut short.
  auto at = [&](size_t k) { return k < tok.size() ? tok[k] : std::string(); };
  auto fail = [&](const std::string &why) { f.error = why + " at token " + std::to_string(i) + " '" + at(i) + "'"; return f; };
  while (i < tok.size()) {
    std::string key = tok[i];
    if (key == "SmartGatewaySpeed") {
      if (!is_number(at(i + 1)) || !is_number(at(i + 2))) return fail("SmartGatewaySpeed takes two numbers");
      f.top[key] = at(i + 1) + " " + at(i + 2);
      i += 3;
    } else if (top_kinds.count(key)) {
      // The braces are excluded separately because the any check would otherwise take a block's
      // brace as a value.
      if (!top_kinds.at(key)(at(i + 1)) || at(i + 1) == "{" || at(i + 1) == "}") return fail("bad value of " + key);
      f.top[key] = at(i + 1);
      i += 2;
    } else if (key == "LoadPlugin") {
      if (!quoted(at(i + 1)) || at(i + 2) != "{") return fail("LoadPlugin takes a quoted file and a block");
      auto &params = f.plugins[unq(at(i + 1))];
      // The first step skips LoadPlugin, the file name and the opening brace; each later one skips
      // PlParam and its two strings. Loading the same plugin twice extends one list.
      for (i += 3; at(i) == "PlParam"; i += 3) {
        if (!quoted(at(i + 1)) || !quoted(at(i + 2))) return fail("PlParam takes two quoted strings");
        params.push_back({unq(at(i + 1)), unq(at(i + 2))});
      }
      if (at(i++) != "}") return fail("plugin block not closed");
    } else if (key == "Interface") {
      std::vector<std::string> names;
      for (i++; quoted(at(i)); i++) names.push_back(unq(at(i)));
      if (names.empty() || at(i++) != "{") return fail("Interface takes quoted names and a block");
      std::map<std::string, std::string> set;
      while (at(i) != "}" && i < tok.size()) {
        std::string k = at(i);
        // Takes two values where the other interface settings take one: default or an address,
        // then the factor. They are stored joined, as in "default 1.0".
        if (k == "LinkQualityMult") {
          if (at(i + 1) != "default" && !is_ipv4(at(i + 1))) return fail("LinkQualityMult takes default or an address");
          if (!is_number(at(i + 2))) return fail("LinkQualityMult takes a number");
          set[k] = at(i + 1) + " " + at(i + 2);
          i += 3;
        } else if (if_keys.count(k) && is_number(at(i + 1))) {
          set[k] = at(i + 1);
          i += 2;
        } else {
          return fail("bad interface setting");
        }
      }
      if (at(i++) != "}") return fail("interface block not closed");
      // One block may name several interfaces, and each gets its own copy of the settings.
      for (const std::string &n : names) f.interfaces[n] = set;
    } else if (key == "IpcConnect") {
      if (at(i + 1) != "{") return fail("IpcConnect takes a block");
      for (i += 2; at(i) != "}" && i < tok.size();) {
        std::string k = at(i);
        if (k == "MaxConnections" && is_number(at(i + 1))) { f.ipc[k] = at(i + 1); i += 2; }
        else if (k == "Host" && is_ipv4(at(i + 1))) { f.ipc[k] = at(i + 1); i += 2; }
        else if (k == "Net" && is_ipv4(at(i + 1)) && is_ipv4(at(i + 2))) { f.ipc[k] = at(i + 1) + " " + at(i + 2); i += 3; }
        else return fail("bad IpcConnect setting");
      }
      if (at(i++) != "}") return fail("IpcConnect block not closed");
    } else if (key == "Hna4") {
      if (at(i + 1) != "{") return fail("Hna4 takes a block");
      for (i += 2; at(i) != "}" && i < tok.size(); i += 2) {
        if (!is_ipv4(at(i)) || !is_ipv4(at(i + 1))) return fail("Hna4 takes address and mask pairs");
        f.hna4.push_back(at(i) + " " + at(i + 1));
      }
      if (at(i++) != "}") return fail("Hna4 block not closed");
    } else {
      return fail("unknown setting");
    }
  }
  return f;
}

// The checker is tried on faulty texts first, since its verdict on the generated file means little
// unless it can refuse one. Then good and bad entries are mixed in one configuration, to show that
// a bad entry is dropped and logged without taking its neighbours along.
TEST(Olsrd, TheGeneratedFileAndItsCheckedEntries) {
  // The checker refuses what olsrd refuses.
  for (const char *bad : {"DebugLevel\t0\ngarbage {{{\n", "Interface \"wlan0\"\n{\n\tHelloInterval\n}\n",
                          "Hna4{\n\t10.9.0.0\n}\n", "LoadPlugin \"x.so\"\n{\n\tPlParam \"ping\"\n}\n",
                          "Interface wlan0\n{\n}\n", "MainIp 10.1.2\n"})
    EXPECT_NE(olsrd_parse(bad).error, "") << bad;

  Sandbox sb;
  sb.add_standin("/usr/local/sbin/olsrd");
  sb.nvram_set_all({{"wk_mode", "olsr"}, {"lan_ipaddr", "10.1.2.3"}, {"olsrd_pollsize", "0.1"},
                    {"olsrd_redundancy", "2"}, {"olsrd_coverage", "7"}, {"olsrd_lqfisheye", "1"},
                    {"olsrd_lqaging", "0.1"}, {"olsrd_hysteresis", "0"}, {"olsrd_lqlevel", "2"}});
  // An entry has ten fields split by >: the name, eight times and the link quality factor. The
  // third has no space inside its last field, so it remains one entry and fails on that factor.
  // The log counts entries from 1.
  sb.nvram_set("olsrd_interfaces",
               "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0 "  // complete
               "wlan1>2.0>20.0>5.0 "                               // too few fields
               "wlan2>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0\"}LoadPlugin\"/tmp/x.so "
               "../x>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0");
  // Two valid pairs come first. Copied unchecked, the brace after them would close the Hna4 block
  // and the rest would load a plugin.
  sb.nvram_set("olsrd_hna", "10.9.0.0 255.255.0.0\n192.168.7.0 255.255.255.0 }\nLoadPlugin \"/tmp/x.so\"");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/olsrd.conf");
  olsrd_file f = olsrd_parse(conf);
  ASSERT_EQ(f.error, "") << conf;
  // Comparing the whole map also catches a top-level setting that should not be there.
  EXPECT_EQ(f.top, (std::map<std::string, std::string>{
                       {"DebugLevel", "0"}, {"IpVersion", "4"}, {"AllowNoInt", "yes"}, {"Pollrate", "0.1"},
                       {"TcRedundancy", "2"}, {"MprCoverage", "7"}, {"MainIp", "10.1.2.3"}, {"SmartGateway", "no"},
                       {"LinkQualityFishEye", "1"}, {"LinkQualityAging", "0.1"},
                       {"LinkQualityAlgorithm", "\"etx_ff\""}, {"UseHysteresis", "no"}, {"LinkQualityLevel", "2"}}));
  // Only the plugins of the image, the gateway check with three resolvers to ping.
  ASSERT_EQ(f.plugins.size(), 2u) << conf;
  size_t pings = 0;
  for (auto &[k, v] : f.plugins["olsrd_dyn_gw.so"]) pings += k == "ping" && is_ipv4(v);
  EXPECT_EQ(pings, 3u) << conf;
  auto &http = f.plugins["olsrd_httpinfo.so"];
  EXPECT_NE(std::find(http.begin(), http.end(), std::make_pair(std::string("Host"), std::string("127.0.0.1"))),
            http.end());
  EXPECT_NE(std::find_if(http.begin(), http.end(), [](auto &p) { return p.first == "Net" && p.second.rfind("10.1.2.0 ", 0) == 0; }),
            http.end()) << conf;
  EXPECT_EQ(f.ipc["Host"], "127.0.0.1");
  EXPECT_EQ(f.ipc["Net"].substr(0, 9), "10.1.2.0 ");
  // The one complete, well-named interface, with all its settings.
  ASSERT_EQ(f.interfaces.size(), 1u) << conf;
  EXPECT_EQ(f.interfaces["wlan0"], (std::map<std::string, std::string>{
                                        {"HelloInterval", "2.0"}, {"HelloValidityTime", "20.0"}, {"TcInterval", "5.0"},
                                        {"TcValidityTime", "300.0"}, {"MidInterval", "5.0"},
                                        {"MidValidityTime", "300.0"}, {"HnaInterval", "5.0"},
                                        {"HnaValidityTime", "300.0"}, {"LinkQualityMult", "default 1.0"}}));
  EXPECT_EQ(f.hna4, (std::vector<std::string>{"10.9.0.0 255.255.0.0", "192.168.7.0 255.255.255.0"}));
  EXPECT_TRUE(sb.logged("olsrd_interfaces entry 2"));
  EXPECT_TRUE(sb.logged("olsrd_interfaces entry 3: LinkQualityMult"));
  EXPECT_TRUE(sb.logged("olsrd_interfaces entry 4: interface '../x'"));
  EXPECT_TRUE(sb.logged("olsrd_hna entry 3"));
  EXPECT_EQ(sb.commands_of("olsrd")[0], (std::vector<std::string>{"olsrd", "-f", "/tmp/olsrd.conf"}));
}

TEST(Olsrd, BadRouterAddressSmartGatewayAndTheUsersOwnFile) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/olsrd");
  sb.nvram_set("wk_mode", "olsr");
  sb.nvram_set("lan_ipaddr", "10.1.2");  // no address: no network lines rather than garbage
  sb.nvram_set_all({{"olsrd_smartgw", "1"}, {"olsrd_hysteresis", "1"}});
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/olsrd.conf");
  EXPECT_FALSE(has(conf, "MainIp"));
  // Covers both places that would carry the LAN network: the httpinfo plugin's parameter and the
  // IpcConnect block.
  EXPECT_FALSE(has(conf, "Net"));
  EXPECT_TRUE(has(conf, "SmartGateway yes\n"));
  EXPECT_TRUE(has(conf, "UseHysteresis\tyes\nLinkQualityLevel\t0\n"));
  EXPECT_TRUE(sb.logged("lan_ipaddr: '10.1.2' is not an IPv4 address"));
  EXPECT_FALSE(sb.logged("olsrd_pollsize"));  // unset: olsrd's own default, no complaint
  EXPECT_FALSE(has(conf, "Pollrate"));
  EXPECT_EQ(sb.nvram_get("ipv6_enable"), "1");  // the smart gateway switches IPv6 on

  // A configuration in olsrd_conf replaces the generated one as a whole and is written unchanged,
  // so the smart gateway and hysteresis settings from above no longer show in the file.
  sb.nvram_set("olsrd_conf", "DebugLevel 1\nInterface \"wlan0\" {}\n");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/olsrd.conf"), "DebugLevel 1\nInterface \"wlan0\" {}\n");

  // Not the mesh mode: nothing.
  sb.nvram_set("wk_mode", "router");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  // The generated file and the user's own account for one start each; the start in router mode
  // adds none.
  EXPECT_EQ(sb.commands_of("olsrd").size(), 2u);
}

}  // namespace
