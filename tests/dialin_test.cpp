// The PPTP and PPPoE dial-in servers with their real peers in the sandbox: Debian's pppd parses the
// option files (stock dialect, built in-process from NVRAM cases), pptpd starts its manager on the
// generated files, pppoe-server answers a discovery from a client namespace, and the session
// scripts keep their lists and totals under concurrent session events and hostile peer names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "pppd_dryrun.h"
#include "sandbox.h"
#include "temp_store.h"
#include "text_lines.h"
#include "vpn/internal.h"

namespace {

using text_lines::lines_of;

using settings = std::map<std::string, std::string>;

// A multiset compares rows without regard to their order, which concurrent writers don't fix, yet
// still counts duplicates: a row written twice or lost makes the comparison fail.
std::multiset<std::string> line_set(const std::string &t) {
  std::vector<std::string> v = lines_of(t);
  return {v.begin(), v.end()};
}

// These two bind the dialect so that each builder can be called without arguments, as the build
// field of a pppd_case needs. The stock dialect is chosen because Debian's pppd does the parsing.
std::string pptpd_stock() { return pptpd_options_text(pppd_dialect::stock); }
std::string pppoe_stock() { return pppoe_server_options_text(pppd_dialect::stock); }

// Each case gives a label, the NVRAM settings, the builder, the options pppd must report and those
// it must not. Going through pppd's own parser shows what a hostile value would really turn into,
// which a search of the generated text could miss.
TEST(DialinPppdPeer, ParsesTheServersOptionFiles) {
  // Shared by the PPPoE default and hostile cases: options that load or run something, plus
  // defaultroute. The default case carries the list too, so an option that crept into the fixed
  // part of the text would be caught without any hostile value.
  const std::vector<std::string> evil = {"plugin /tmp", "connect", "pty", "init", "ip-up-script /tmp/x", "defaultroute"};
  const pppd_case cases[] = {
      {"pptpd plain", {}, pptpd_stock, {"refuse-eap", "require-mschap-v2", "ip-up-script /tmp/pptpd/ip-up", "proxyarp"}, {}},
      {"pptpd every setting",
       {{"pptpd_forcemppe", "1"}, {"pptpd_mtu", "1450"}, {"pptpd_mru", "1400"}, {"wan_wins", "10.9.9.9"},
        {"pptpd_wins1", "10.8.8.8"}, {"dnsmasq_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"pptpd_dns2", "9.9.9.9"},
        {"ipv6_enable", "1"}, {"pptpd_radius", "1"}},
       pptpd_stock,
       {"require-mppe-128", "mtu 1450", "mru 1400", "ms-wins 10.9.9.9", "ms-wins 10.8.8.8", "ms-dns 192.168.1.1",
        "ms-dns 9.9.9.9", "+ipv6", "radius-config-file /tmp/pptpd/radius/radiusclient.conf"},
       {}},
      {"pptpd hostile values",
       {{"pptpd_mtu", "1400\nplugin /tmp/evil.so"}, {"pptpd_wins1", "1.1.1.1 connect /bin/sh"},
        {"pptpd_dns1", "1.1.1.1\ninit /bin/sh"}, {"pptpd_mru", "12"}},
       pptpd_stock, {"refuse-pap"}, {"mtu", "mru", "ms-wins", "ms-dns", "plugin", "connect", "init"}},
      {"pppoe defaults", {{"pppoeserver_interface", "br0"}}, pppoe_stock,
       {"nobsdcomp", "nodeflate", "nomppe", "ktune", "proxyarp", "ip-down-script /tmp/pppoeserver/ip-down.sh"}, evil},
      {"pppoe every setting",
       {{"pppoeserver_bsdcomp", "1"}, {"pppoeserver_deflate", "1"}, {"pppoeserver_encryption", "1"},
        {"pppoeserver_mtu", "1492"}, {"pppoeserver_mru", "1492"}, {"pppoeserver_lcpechoint", "10"},
        {"pppoeserver_lcpechofail", "5"}, {"pppoeserver_idle", "600"}, {"pppoeserver_interface", "ixp0"},
        {"wan_wins", "10.1.1.1"}, {"wan_dns", "1.1.1.1 8.8.4.4"}},
       pppoe_stock,
       {"bsdcomp 12", "deflate 12", "require-mppe-128", "mtu 1492", "lcp-echo-interval 10", "lcp-echo-failure 5",
        "idle 600", "noktune", "ms-wins 10.1.1.1", "ms-dns 1.1.1.1", "ms-dns 8.8.4.4"},
       {"proxyarp"}},
      {"pppoe hostile values",
       {{"pppoeserver_mtu", "1492\nplugin /tmp/evil.so"}, {"pppoeserver_idle", "1 connect /bin/sh"},
        {"wan_wins", "1.1.1.1\ninit /bin/sh"}},
       pppoe_stock, {"nobsdcomp"}, evil},
  };
  // One sandbox serves all the cases: /tmp/options.test is given new text on each round, while
  // /dev/ppp and the secrets file are set up once, before the first parse.
  Sandbox sb;
  ASSERT_EQ(sb.sh("touch /dev/ppp").status, 0);
  // A server that authenticates its peers needs a secret for them (a stock pppd reads them here).
  sb.write_file("/etc/ppp/chap-secrets", "joe * secret *\n", 0600);
  for (const pppd_case &c : cases) {
    std::string text = built(c.nv, c.build);
    pppd_parsed p = pppd_parse(sb, "/tmp/options.test", text);
    expect_case(c, p, text);
    // pppd names an option it doesn't know as unrecognized. Checking each case for this catches a
    // line of the device's dialect that slips into the stock text.
    EXPECT_EQ(p.log.find("unrecognized"), std::string::npos) << c.what << "\n" << p.log;
  }
}

// pppd reads its secrets files word by word as it reads options: a password the secrets line holds
// comes back whole when pppd reads that word as an option's value.
TEST(DialinPppdPeer, ReadsQuotedSecretsWhole) {
  // After C++ unescaping the password is p#a"s\s'$x. It holds the characters that mean something
  // in pppd's files: # starts a comment, either quote opens a quoted word and a backslash escapes
  // the next character.
  const std::string password = "p#a\"s\\s'$x";
  std::string secrets = built({{"pppoeserver_chaps", "joe:" + password + ":10.0.0.9:on"}}, pppoe_chap_secrets_text);
  // The first 8 characters are the quoted user (5), a space, the star and a space. This assertion
  // fixes the offset that the next step cuts at.
  ASSERT_EQ(secrets.substr(0, 8), "\"joe\" * ");
  // The word runs from offset 8 to the last space of the text, the one before the address field,
  // so it keeps its quoting exactly as written. Should the row format gain a field after the
  // address, this cut would take in too much.
  std::string word = secrets.substr(8, secrets.rfind(' ') - 8);
  Sandbox sb;
  ASSERT_EQ(sb.sh("touch /dev/ppp").status, 0);
  // The user option takes one word as its value, so it shows how pppd unquotes the password. With
  // noauth pppd asks no authentication of the peer, and the parse then needs no secrets file.
  pppd_parsed p = pppd_parse(sb, "/tmp/options.test", "noauth\nuser " + word + "\n");
  ASSERT_EQ(p.status, 0) << p.log;
  // pppd shows '"' and '\' escaped.
  EXPECT_TRUE(has_option(p, "user p#a\\\"s\\\\s'$x")) << p.log;
}

// The sandbox's pppd is stock: a recorder stands in for the device's, which takes the device lines.
void device_pppd(Sandbox &sb) { sb.add_standin("/usr/sbin/pppd"); }

// Follows one server through restart, second restart and stop, with the real pptpd and a recorder
// for pppd. The generated files are checked while the server is up.
TEST(Pptpd, StartsTheManagerOnTheGeneratedFiles) {
  Sandbox sb;
  device_pppd(sb);
  sb.nvram_set_all(settings{{"pptpd_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                            {"pptpd_conn", "5"}, {"pptpd_lip", "192.168.1.1"}, {"pptpd_rip", "192.168.1.100-110"},
                            {"pptpd_auth", "joe * secret *"}, {"pptpd_radius", "1"}, {"pptpd_radserver", "10.0.0.5"},
                            {"pptpd_radpass", "s3cret"}});
  RunResult r = sb.rc({"pptpd", "main", "restart"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The daemon writes this line in its own time after rc has returned, so the test polls for it.
  // The checks after it can then look just once.
  EXPECT_TRUE(wait_until([&] { return sb.logged("pptpd: MGR: Manager process started"); }));
  EXPECT_TRUE(sb.logged("pptpd: pptpd successfully started"));
  EXPECT_TRUE(sb.logged("pptpd: MGR: Maximum of 5 connections available"));  // its configuration was read
  // pidof prints all matching process ids on one line and wc -w counts them, so the result shows a
  // single server process, not merely that one exists.
  EXPECT_EQ(sb.sh("pidof pptpd | wc -w").out, "1\n");
  // The recorder saw one call: the dry run that tries the generated options before pptpd starts.
  // No client connects here, so a second pppd call would be a change in the start sequence.
  EXPECT_EQ(sb.commands_of("pppd"),
            (std::vector<std::vector<std::string>>{{"pppd", "file", "/tmp/pptpd/options.pptpd", "notty", "dryrun"}}));
  EXPECT_EQ(sb.read_file("/tmp/pptpd/chap-secrets"), "joe * secret *\n");
  EXPECT_EQ(sb.read_file("/tmp/pptpd/radius/servers"), "10.0.0.5\ts3cret\n");
  // These files must be readable by their owner alone, whatever umask rc runs under. A new file
  // that holds a password belongs in this list.
  for (const char *secret : {"/tmp/pptpd/chap-secrets", "/tmp/pptpd/radius/servers", "/tmp/pptpd/radius/radiusclient.conf"})
    EXPECT_EQ(mode_of(sb, secret), "600") << secret;
  EXPECT_EQ(mode_of(sb, "/tmp/pptpd/ip-up"), "744");
  EXPECT_NE(sb.read_file("/tmp/pptpd/options.pptpd").find("\nmppe stateless\nmppc\n"), std::string::npos);

  // A second restart replaces the server; a stop ends it.
  ASSERT_EQ(sb.rc({"pptpd", "main", "restart"}).status, 0);
  EXPECT_EQ(sb.sh("pidof pptpd | wc -w").out, "1\n");
  ASSERT_EQ(sb.rc({"pptpd", "main", "stop"}).status, 0);
  // pidof exits with a non-zero status when no process has the name, so this asserts that the
  // server is gone.
  EXPECT_NE(sb.sh("pidof pptpd").status, 0);
  EXPECT_TRUE(sb.logged("pptpd: daemon successfully stopped"));
  // A verb the command doesn't know gets the usage text on stderr and status 22. The text says
  // poptop although the command is called as pptpd.
  r = sb.rc({"pptpd", "main", "status"});
  EXPECT_EQ(r.status, 22);
  EXPECT_EQ(r.err, "usage: poptop [start|stop|restart]\n");
}

// In pptpd.conf a ppp line names the program that pptpd runs for a connection. A setting copied
// with its newline would add such a line, and each value here tries that or breaks its field's
// format.
TEST(Pptpd, HostileSettingsAddNoProgramForPptpd) {
  Sandbox sb;
  device_pppd(sb);
  sb.nvram_set_all(settings{{"pptpd_enable", "1"}, {"pptpd_conn", "5\nppp /tmp/evil"},
                            {"pptpd_lip", "192.168.1.1\nppp /tmp/evil"}, {"pptpd_rip", "192.168.1.100-110 ppp"},
                            {"pptpd_bcrelay", "1"}, {"lan_ifname", "br0\nppp /tmp/evil"}});
  ASSERT_EQ(sb.rc({"pptpd", "start"}).status, 0);
  // The file is empty because a bad value is dropped whole. Even the good beginning, such as the 5
  // in the connection count, is not kept, so no part of a tampered setting takes effect.
  EXPECT_EQ(sb.read_file("/tmp/pptpd/pptpd.conf"), "");
  // The newline in the value may show up in the log as it is or as a space, so either spelling
  // passes.
  EXPECT_TRUE(sb.logged("pptpd_conn: '5\nppp /tmp/evil' is not a number in 1..1000, skipped") ||
              sb.logged("pptpd_conn: '5 ppp /tmp/evil' is not a number in 1..1000, skipped"));
}

// Debian's pppd refuses the device's lines: the server is not started, and not said to be.
TEST(Pptpd, AStartPppdRefusesIsNotLoggedAsStarted) {
  Sandbox sb;
  sb.nvram_set("pptpd_enable", "1");
  ASSERT_EQ(sb.sh("touch /dev/ppp").status, 0);
  // rc returns 0 though no server comes up, so the status can't tell a refused start from a good
  // one. The log lines and the missing process do.
  ASSERT_EQ(sb.rc({"pptpd", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("pptpd: pppd refuses the options in /tmp/pptpd/options.pptpd: pptpd not started"));
  EXPECT_FALSE(sb.logged("successfully started"));
  EXPECT_NE(sb.sh("pidof pptpd").status, 0);
}

// The ip-up and ip-down scripts as pppd runs them: interface, tty, speed and the link's addresses
// (local, remote, the parameter) as arguments, the peer and the counts in the environment.
RunResult ppp_event(Sandbox &sb, const std::vector<std::string> &link, const char *script, const std::string &pid,
                    const std::string &peer, const std::string &secs = "0", const std::string &sent = "0",
                    const std::string &rcvd = "0") {
  // The pid also names the interface, so pid 12 comes up as ppp12 and a test can tell sessions
  // apart by one number. Each argument is its own vector element, so a hostile name or count needs
  // no quoting here.
  std::vector<std::string> argv = {"env", "PPPD_PID=" + pid, "PEERNAME=" + peer, "CONNECT_TIME=" + secs,
                                   "BYTES_SENT=" + sent, "BYTES_RCVD=" + rcvd, script, "ppp" + pid, "/dev/pts/0", "0"};
  argv.insert(argv.end(), link.begin(), link.end());
  return sb.run(argv);
}

// A PPTP client's link: the server's LAN address, the client's, and its public address.
const std::vector<std::string> pptp_link = {"192.168.1.1", "192.168.1.100", "203.0.113.7"};
// A PPPoE client's link, which has no parameter.
const std::vector<std::string> pppoe_link = {"10.7.0.1", "10.7.0.100", ""};

Sandbox &pptpd_ready(Sandbox &sb) {
  device_pppd(sb);
  sb.add_standin("/usr/sbin/iptables");
  sb.add_standin("/usr/local/bin/startservice");
  sb.nvram_set("pptpd_enable", "1");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so don't
  // compile in a function that returns something.
  EXPECT_EQ(sb.rc({"pptpd", "start"}).status, 0);
  return sb;
}

TEST(PptpdSessions, TotalsPerUser) {
  Sandbox sb;
  pptpd_ready(sb);
  // The user bobby begins with bob, so an update that matched part of a name would change this
  // row. Pids 12 and 123 below set the same trap for the connected list.
  sb.write_file("/tmp/pptp_peer.db", "bobby 5 6 7\n");
  ASSERT_EQ(ppp_event(sb, pptp_link, "/tmp/pptpd/ip-up", "12", "bob").status, 0);
  ASSERT_EQ(ppp_event(sb, pptp_link, "/tmp/pptpd/ip-up", "123", "ann").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/pptp_connected"), "12 ppp12 192.168.1.100 203.0.113.7 bob\n"
                                                  "123 ppp123 192.168.1.100 203.0.113.7 ann\n");
  // A database row holds the name, seconds, KiB sent and KiB received. 90 seconds, 0 bytes and
  // 2048 bytes give "bob 90 0 2".
  ASSERT_EQ(ppp_event(sb, pptp_link, "/tmp/pptpd/ip-down", "12", "bob", "90", "0", "2048").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/pptp_connected"), "123 ppp123 192.168.1.100 203.0.113.7 ann\n");
  EXPECT_EQ(sb.read_file("/tmp/pptp_peer.db"), "bobby 5 6 7\nbob 90 0 2\n");
  // Session 13 has no entry in the connected list, yet its counts are still added. Each is divided
  // by 1024 and rounded down before the sum: 5000 bytes add 4, 1023 add 0, so "90 0 2" becomes
  // "100 4 2".
  ASSERT_EQ(ppp_event(sb, pptp_link, "/tmp/pptpd/ip-down", "13", "bob", "10", "5000", "1023").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/pptp_peer.db"), "bobby 5 6 7\nbob 100 4 2\n");
  // The stop clears the connected list.
  ASSERT_EQ(sb.rc({"pptpd", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/pptp_connected"));
}

TEST(PptpdSessions, HostilePeerNamesRunNothingAndAddNoLine) {
  Sandbox sb;
  pptpd_ready(sb);
  sb.write_file("/tmp/pptp_peer.db", "joe 1 1 1\n");
  const std::string before = sb.read_file("/tmp/pptp_peer.db");
  for (const std::string name :
       {"mallory $(touch /tmp/pwned)", "`touch /tmp/pwned`", "x;touch /tmp/pwned", "joe\nmallory 1 1 1", "a b", "",
        "joe 99"}) {
    // Each name in this group is empty or has white space in it, which would shift the columns of
    // a space-separated row or add a row. Such sessions leave no trace in either file.
    ppp_event(sb, pptp_link, "/tmp/pptpd/ip-up", "50", name);
    // The connect time carries a command substitution of its own, so the counts are tried as well
    // as the names.
    ppp_event(sb, pptp_link, "/tmp/pptpd/ip-down", "50", name, "1$(touch /tmp/pwned)", "2", "3");
  }
  // Names that are data, not patterns: a '*' or '.' matches only itself.
  for (const std::string name : {"*", ".*", "$(touch${IFS}/tmp/pwned)"}) {
    // These names have no white space, so they are legal and get rows. ${IFS} puts a separator
    // into the command without a space in the name, which lets it pass the check on white space.
    ppp_event(sb, pptp_link, "/tmp/pptpd/ip-up", "60", name);
    ppp_event(sb, pptp_link, "/tmp/pptpd/ip-down", "60", name, "7$(touch /tmp/pwned)", "2048", "1024");
  }
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
  // The malformed seconds count as 0, while 2048 and 1024 bytes become 2 and 1. Used as patterns,
  // "*" or ".*" could have matched joe's row, which must still read "1 1 1".
  EXPECT_EQ(line_set(sb.read_file("/tmp/pptp_peer.db")),
            (std::multiset<std::string>{"joe 1 1 1", "* 0 2 1", ".* 0 2 1", "$(touch${IFS}/tmp/pwned) 0 2 1"}));
  // Names refused at ip-up were not listed, and the accepted ones were taken out again by their
  // ip-down.
  EXPECT_EQ(sb.read_file("/tmp/pptp_connected"), "");
}

TEST(PptpdSessions, ConcurrentSessionEventsLoseNothing) {
  Sandbox sb;
  pptpd_ready(sb);
  // 20 sessions of 20 users start at once, then 10 of them end at once while 20 ends of one
  // user's other sessions add up.
  std::string env = "CONNECT_TIME=3 BYTES_SENT=2048 BYTES_RCVD=1024";
  // The first wait is needed so that all 20 sessions are listed before ten of them end. After it,
  // 30 ip-down scripts rewrite the same files at once, and an update without a lock would lose
  // rows or counts.
  RunResult r = sb.sh("for i in $(seq 20); do env PPPD_PID=$((100+i)) PEERNAME=u$i /tmp/pptpd/ip-up ppp$i t 0 "
                      "10.0.0.1 10.0.0.$i x & done; wait; "
                      "for i in $(seq 10); do env PPPD_PID=$((100+i)) PEERNAME=u$i " + env +
                      " /tmp/pptpd/ip-down ppp$i t 0 10.0.0.1 10.0.0.$i x & done; "
                      "for i in $(seq 20); do env PPPD_PID=$((500+i)) PEERNAME=many " + env +
                      " /tmp/pptpd/ip-down ppp$i t 0 10.0.0.1 10.0.0.$i x & done; wait");
  // A bare wait returns 0 whatever the background jobs returned, so this status says little about
  // the scripts. The file comparisons below are what prove that each event was counted.
  ASSERT_EQ(r.status, 0) << r.err;
  // The user many ends 20 sessions of 3 seconds, 2048 bytes sent and 1024 received: 20 x 3 = 60,
  // 20 x 2 = 40 and 20 x 1 = 20.
  std::multiset<std::string> connected, db = {"many 60 40 20"};
  for (int i = 11; i <= 20; i++)
    connected.insert(std::to_string(100 + i) + " ppp" + std::to_string(i) + " 10.0.0." + std::to_string(i) + " x u" +
                     std::to_string(i));
  for (int i = 1; i <= 10; i++) db.insert("u" + std::to_string(i) + " 3 2 1");
  EXPECT_EQ(line_set(sb.read_file("/tmp/pptp_connected")), connected);
  EXPECT_EQ(line_set(sb.read_file("/tmp/pptp_peer.db")), db);
  // Looks for working copies or lock files with these names left behind in /tmp/pptpd. grep -c
  // prints 0 when nothing matches, and the test reads that output because grep's status is then 1.
  EXPECT_EQ(sb.sh("ls /tmp/pptpd | grep -c -e connected -e peer").out, "0\n");
}

// ---- PPPoE ----

void pppoe_server_settings(Sandbox &sb, const settings &more = {}) {
  // A server with one user on ixp0. The chaps entry is user, password, address and an on switch,
  // split by colons. A wan_proto that isn't PPP matters, because the ppp+ firewall rules depend on
  // it.
  settings nv = {{"pppoeserver_enabled", "1"}, {"pppoeserver_interface", "ixp0"}, {"ixp0_ipaddr", "10.7.0.1"},
                 {"pppoeserver_sessionlimit", "2"}, {"pppoeserver_clcount", "5"}, {"pppoeserver_pool", "10.7.0.100"},
                 {"pppoeserver_chaps", "joe:pw:0.0.0.0:on"}, {"wan_proto", "dhcp"}};
  // The caller's settings go in last, so a test can replace one default, such as wan_proto, and
  // keep the rest.
  for (auto &[k, v] : more) nv[k] = v;
  sb.nvram_set_all(nv);
}

// Uses the real pppoe-server and a real client in the namespace at the other end of ixp0. The port
// has to exist and be up before the server starts on it.
TEST(PppoeServer, AnswersADiscoveryFromTheClientSide) {
  Sandbox sb;
  device_pppd(sb);
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp0 up").status, 0);
  pppoe_server_settings(sb);
  ASSERT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
  // The whole command line is compared, which ties each setting to its option: the interface
  // address to -L, the session limit to -x, the client count to -N and the pool to -R.
  EXPECT_TRUE(sb.logged("pppoe-server: starting pppoe-server -k -I ixp0 -L 10.7.0.1 -i -x 2 -N 5 -R 10.7.0.100 "
                        "-X /var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"));
  EXPECT_TRUE(sb.logged("pppoe-server: pppoe-server successfully started"));
  // With -A the client lists the access concentrators that answer and exits without opening a
  // session, so no PPP support is needed in the kernel.
  RunResult r = sb.in_ns("peer-ixp0", "pppoe -I eth0 -A");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Access-Concentrator: sandbox"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(sb.read_file("/tmp/pppoeserver/chap-secrets"), "\"joe\" * \"pw\" *\n");
  EXPECT_EQ(mode_of(sb, "/tmp/pppoeserver/chap-secrets"), "600");
  EXPECT_EQ(mode_of(sb, "/tmp/pppoeserver/ip-down.sh"), "700");
  std::string opts = sb.read_file("/tmp/pppoeserver/pppoe-server-options");
  EXPECT_NE(opts.find("\nchap-secrets /tmp/pppoeserver/chap-secrets\n"), std::string::npos) << opts;
  EXPECT_EQ(opts.find("defaultroute"), std::string::npos) << opts;

  // The ppp+ rules, once however often the server starts, and gone with it.
  ASSERT_EQ(sb.rc({"pppoeserver", "stop"}).status, 0);
  ASSERT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
  // The second start comes with no stop in between. If it added its rules without taking out the
  // old ones, the count below would be 4 and not 2.
  ASSERT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
  EXPECT_EQ(sb.sh("iptables -S FORWARD | grep -c 'ppp+'").out, "2\n");
  ASSERT_EQ(sb.rc({"pppoeserver", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("iptables -S FORWARD | grep -c 'ppp+'").out, "0\n");
  EXPECT_FALSE(sb.file_exists("/tmp/pppoeserver/pppoe-server-options"));
  EXPECT_NE(sb.sh("pidof pppoe-server").status, 0);
}

// On a stock pppd (Debian's, here) both servers' sessions check pppd's own secrets file: it holds the
// users of both servers, and pppd finds each user's secret there (the kernel has no PPP, so a login
// goes as far as pppd's check of its options and secrets). pppoe-server gets only options it knows.
TEST(DialinStockPppd, SessionsReadTheUsersOfBothServers) {
  Sandbox sb;
  sb.set_env("RC_PPPD_DIALECT", "stock");
  ASSERT_EQ(sb.sh("touch /dev/ppp").status, 0);
  sb.write_file("/etc/ppp/chap-secrets", "# Secrets for authentication using CHAP\n", 0600);
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp0 up").status, 0);
  pppoe_server_settings(sb, {{"pppoeserver_chaps", "joe:pw:0.0.0.0:on"}});
  sb.nvram_set_all(settings{{"pptpd_enable", "1"}, {"pptpd_lip", "192.168.1.1"}, {"pptpd_rip", "192.168.1.100-110"},
                            {"pptpd_auth", "ann * annpw *"}});
  // The servers start one after the other and share one secrets file, so the second start must
  // keep the first one's users. The logins of both ann and joe below depend on that.
  ASSERT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"pptpd", "start"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.logged("pptpd: MGR: Manager process started"); }));
  EXPECT_TRUE(sb.logged("pptpd: pptpd successfully started"));
  // Unlike the command line for the device's pppd, this one has no -k.
  EXPECT_TRUE(sb.logged("pppoe-server: starting pppoe-server -I ixp0 -L 10.7.0.1 -i -x 2 -N 5 -R 10.7.0.100 "
                        "-X /var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"))
      << testing::PrintToString(sb.syslog());
  RunResult disc = sb.in_ns("peer-ixp0", "pppoe -I eth0 -A");
  EXPECT_NE(disc.out.find("Access-Concentrator: sandbox"), std::string::npos) << disc.out << disc.err;
  EXPECT_EQ(mode_of(sb, "/etc/ppp/chap-secrets"), "600");
  // pppd checks the secret of the peer it is to authenticate: each user has one, a stranger none
  // (pppd's status 1: no secret for the peer).
  struct {
    const char *options, *user;
    int status;
  } cases[] = {
      {"/tmp/pptpd/options.pptpd", "ann", 0},
      {"/tmp/pppoeserver/pppoe-server-options", "joe", 0},
      {"/tmp/pptpd/options.pptpd", "mallory", 1},
  };
  for (const auto &c : cases) {
    // remotename names the peer to authenticate, and dryrun stops pppd once its options and
    // secrets are checked. Mallory's status 1 shows that the zeros come from a secret being found
    // and not from the check being skipped.
    RunResult r = sb.sh(std::string("pppd file ") + c.options + " remotename " + c.user + " notty dryrun 2>&1");
    EXPECT_EQ(r.status, c.status) << c.options << " " << c.user << "\n" << r.out;
  }
  // A server switched off takes its users along.
  sb.nvram_set("pptpd_enable", "0");
  ASSERT_EQ(sb.rc({"pptpd", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pppd file /tmp/pptpd/options.pptpd remotename ann notty dryrun >/dev/null 2>&1").status, 1);
  // Joe still passing shows that the pptpd stop took out its own users and left those of the other
  // server.
  EXPECT_EQ(sb.sh("pppd file /tmp/pppoeserver/pppoe-server-options remotename joe notty dryrun >/dev/null 2>&1").status,
            0);
}

// An address pool asked for but refused whole gives pptpd nothing to hand out: it is not started.
TEST(Pptpd, NoStartWhenBothAddressSettingsAreRefused) {
  Sandbox sb;
  device_pppd(sb);
  // The first address has three parts and the second has 300 as its last, above the limit of 255,
  // so both are refused.
  sb.nvram_set_all(settings{{"pptpd_enable", "1"}, {"pptpd_lip", "192.168.1"}, {"pptpd_rip", "10.0.0.300"}});
  ASSERT_EQ(sb.rc({"pptpd", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("pptpd: neither pptpd_lip nor pptpd_rip gives an address: pptpd not started"));
  EXPECT_FALSE(sb.logged("successfully started"));
  EXPECT_NE(sb.sh("pidof pptpd").status, 0);
}

// In iptables ppp+ matches each interface whose name begins with ppp. On a WAN that is itself a
// PPP link, such a rule would cover the WAN too.
TEST(PppoeServer, PppWansGetNoPppPlusRules) {
  for (const char *proto : {"l2tp", "3g", "pppoe"}) {
    Sandbox sb;
    device_pppd(sb);
    ASSERT_EQ(sb.add_port("ixp0"), 0);
    pppoe_server_settings(sb, {{"wan_proto", proto}});
    ASSERT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
    EXPECT_EQ(sb.sh("iptables -S FORWARD | grep -c 'ppp+'").out, "0\n") << proto;
    // In place of the ppp+ rules, the session script accepts traffic for its own interface, which
    // pppd passes as the first argument.
    EXPECT_NE(sb.read_file("/tmp/pppoeserver/ip-up.sh").find("iptables -I FORWARD -i $1 -j ACCEPT\n"),
              std::string::npos)
        << proto;
  }
}

TEST(PppoeServer, APppdThatRefusesTheOptionsStartsNoServer) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.sh("touch /dev/ppp").status, 0);
  pppoe_server_settings(sb);
  ASSERT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("pppd refuses the options in /tmp/pppoeserver/pppoe-server-options: pppoe-server not started"));
  EXPECT_FALSE(sb.logged("successfully started"));
  EXPECT_NE(sb.sh("pidof pppoe-server").status, 0);
  // A refused start must leave the firewall as it was, or forwarding would stay open for a server
  // that isn't running.
  EXPECT_EQ(sb.sh("iptables -S FORWARD | grep -c 'ppp+'").out, "0\n");
}

// The persistent copy comes back only when the one in /tmp is gone: after a crash the server never
// saved, and the copy in /tmp is the newer one. The stop saves the live copy.
void peer_database_restored_only_when_missing(Sandbox &sb, const std::string &service, const std::string &saved,
                                              const std::string &live, const std::string &old_rows,
                                              const std::string &new_rows) {
  // The two copies differ in content, so each later read tells which one won. The steps depend on
  // each other: start keeps the live copy, stop writes it over the saved one, and after the
  // removal only the saved copy can supply the rows.
  sb.write_file(saved, old_rows);
  sb.write_file(live, new_rows);
  ASSERT_EQ(sb.rc({service, "start"}).status, 0);
  EXPECT_EQ(sb.read_file(live), new_rows);
  ASSERT_EQ(sb.rc({service, "stop"}).status, 0);
  EXPECT_EQ(sb.read_file(saved), new_rows);
  sb.sh("rm " + live);
  ASSERT_EQ(sb.rc({service, "start"}).status, 0);
  EXPECT_EQ(sb.read_file(live), new_rows);
}

TEST(PppoeServer, RestoresThePeerDatabaseOnlyWhenItIsMissing) {
  Sandbox sb;
  device_pppd(sb);
  sb.add_standin("/usr/sbin/pppoe-server", {.stay_alive = true});
  // The USB settings with the mount point jffs make a persistent place available, which is where
  // the saved path under /jffs comes from.
  pppoe_server_settings(sb, {{"usb_enable", "1"}, {"usb_storage", "1"}, {"usb_automnt", "1"}, {"usb_mntpoint", "jffs"}});
  peer_database_restored_only_when_missing(sb, "pppoeserver", "/jffs/etc/pppoeserver/pppoe_peer.db",
                                           "/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\tjoe\n", "10\t\t20\t\t30\t\tjoe\n");
}

TEST(PptpdSessions, RestoresThePeerDatabaseOnlyWhenItIsMissing) {
  Sandbox sb;
  device_pppd(sb);
  sb.nvram_set_all(settings{{"pptpd_enable", "1"}, {"usb_enable", "1"}, {"usb_storage", "1"}, {"usb_automnt", "1"},
                            {"usb_mntpoint", "jffs"}});
  peer_database_restored_only_when_missing(sb, "pptpd", "/jffs/etc/pptpd/pptp_peer.db", "/tmp/pptp_peer.db",
                                           "joe 1 2 3\n", "joe 10 20 30\n");
}

// Like pptpd_ready, this starts the service so that its session scripts exist, here with recorders
// for the server and iptables as well.
Sandbox &pppoe_ready(Sandbox &sb) {
  device_pppd(sb);
  sb.add_standin("/usr/sbin/pppoe-server");
  sb.add_standin("/usr/sbin/iptables");
  pppoe_server_settings(sb, {{"filter", "on"}});
  EXPECT_EQ(sb.rc({"pppoeserver", "start"}).status, 0);
  return sb;
}

TEST(PppoeServerSessions, ListAndTotals) {
  Sandbox sb;
  pppoe_ready(sb);
  // The names bobby and xbob contain bob at the start and at the end, so a deletion that isn't
  // tied to the whole name would take their rows too. Pids 123 and 512 do the same for pid 12.
  sb.write_file("/tmp/pppoe_uptime", "bob 100\nbobby 200\nxbob 5\n");
  sb.write_file("/tmp/pppoe_peer.db", "5\t\t6\t\t7\t\tbobby\n");
  for (const char *pid : {"12", "123", "512"})
    ASSERT_EQ(
        ppp_event(sb, pppoe_link, "/tmp/pppoeserver/ip-up.sh", pid, std::string(pid) == "12" ? "bob" : "bobby").status,
        0);
  EXPECT_EQ(sb.read_file("/tmp/pppoe_connected"), "12\tppp12\t10.7.0.100\tbob\n123\tppp123\t10.7.0.100\tbobby\n"
                                                   "512\tppp512\t10.7.0.100\tbobby\n");
  // Rows here are separated by tabs, with the name last. The byte counts are stored as they come,
  // unlike the KiB of the PPTP database: 1000 and 2048 stay as they are.
  ASSERT_EQ(ppp_event(sb, pppoe_link, "/tmp/pppoeserver/ip-down.sh", "12", "bob", "90", "1000", "2048").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/pppoe_connected"), "123\tppp123\t10.7.0.100\tbobby\n512\tppp512\t10.7.0.100\tbobby\n");
  EXPECT_EQ(sb.read_file("/tmp/pppoe_uptime"), "bobby 200\nxbob 5\n");
  EXPECT_EQ(sb.read_file("/tmp/pppoe_peer.db"), "5\t\t6\t\t7\t\tbobby\n90\t\t1000\t\t2048\t\tbob\n");
  // Again a session that isn't in the list still adds to the totals: 90 + 10, 1000 + 1 and 2048 +
  // 2.
  ASSERT_EQ(ppp_event(sb, pppoe_link, "/tmp/pppoeserver/ip-down.sh", "13", "bob", "10", "1", "2").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/pppoe_peer.db"), "5\t\t6\t\t7\t\tbobby\n100\t\t1001\t\t2050\t\tbob\n");
  // An empty name deletes nothing.
  sb.rc({"delpppoeconnected", "main", "999", ""});
  EXPECT_EQ(sb.read_file("/tmp/pppoe_uptime"), "bobby 200\nxbob 5\n");
}

TEST(PppoeServerSessions, HostilePeerNamesRunNothingAndAddNoLine) {
  Sandbox sb;
  pppoe_ready(sb);
  sb.write_file("/tmp/pppoe_peer.db", "1\t\t1\t\t1\t\tjoe\n");
  sb.write_file("/tmp/pppoe_uptime", "joe 1\n");
  for (const std::string name : {"mallory $(touch /tmp/pwned)", "`touch /tmp/pwned`", "x;touch /tmp/pwned",
                                 "joe\n2\t\t2\t\t2\t\tmallory", "a\tjoe", "", "-f"}) {
    // The name "-f" is the one in this group that has no white space and isn't empty, so it gets a
    // row. It checks that a leading dash isn't taken as a command's option.
    ppp_event(sb, pppoe_link, "/tmp/pppoeserver/ip-up.sh", "50", name);
    ppp_event(sb, pppoe_link, "/tmp/pppoeserver/ip-down.sh", "50", name, "1$(touch /tmp/pwned)", "x", "3");
  }
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
  // For "-f" the malformed time and the sent count "x" become 0, and the received count 3 is kept.
  EXPECT_EQ(line_set(sb.read_file("/tmp/pppoe_peer.db")),
            (std::multiset<std::string>{"1\t\t1\t\t1\t\tjoe", "0\t\t0\t\t3\t\t-f"}));
  EXPECT_EQ(sb.read_file("/tmp/pppoe_uptime"), "joe 1\n");
  EXPECT_EQ(sb.read_file("/tmp/pppoe_connected"), "");
  // The mains check their arguments themselves.
  EXPECT_NE(sb.rc({"addpppoeconnected", "main", "1;reboot", "ppp0", "10.0.0.2", "joe"}).status, 0);
  EXPECT_NE(sb.rc({"addpppoeconnected", "main", "77", "ppp0\nx", "10.0.0.2", "joe"}).status, 0);
  EXPECT_NE(sb.rc({"addpppoetime", "main", "joe", "1", "2", "3 4"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/pppoe_connected"), "");
}

TEST(PppoeServerSessions, ConcurrentAddsAndDeletesLoseNothing) {
  Sandbox sb;
  pppoe_ready(sb);
  // 20 sessions start at once; then 10 end while 20 more start and one user's 20 other sessions
  // end, all at once.
  RunResult r = sb.sh(
      "for i in $(seq 20); do rc addpppoeconnected main $((100+i)) ppp$i 10.7.0.$i u$i & done; wait; "
      "for i in $(seq 10); do rc delpppoeconnected main $((100+i)) u$i & "
      "rc addpppoetime main u$i $i $i $i & done; "
      "for i in $(seq 21 40); do rc addpppoeconnected main $((100+i)) ppp$i 10.7.1.$i u$i & done; "
      "for i in $(seq 20); do env PPPD_PID=$((500+i)) PEERNAME=many CONNECT_TIME=3 BYTES_SENT=2 BYTES_RCVD=1 "
      "/tmp/pppoeserver/ip-down.sh ppp$i t 0 a b & done; wait");
  ASSERT_EQ(r.status, 0) << r.err;
  // The user many again has 20 sessions, of 3 seconds, 2 bytes sent and 1 received, which gives
  // 60, 40 and 20 without any division.
  std::multiset<std::string> connected, db = {"60\t\t40\t\t20\t\tmany"};
  // Sessions 11 to 20 remain from the first batch, on 10.7.0.x, and 21 to 40 come from the second,
  // on 10.7.1.x. Adds and deletes overlap there, so a delete that wrote back an old list would
  // lose new rows.
  for (int i = 11; i <= 40; i++)
    connected.insert(std::to_string(100 + i) + "\tppp" + std::to_string(i) + "\t10.7." + (i <= 20 ? "0." : "1.") +
                     std::to_string(i) + "\tu" + std::to_string(i));
  for (int i = 1; i <= 10; i++) {
    std::string n = std::to_string(i);
    db.insert(n + "\t\t" + n + "\t\t" + n + "\t\tu" + n);
  }
  EXPECT_EQ(line_set(sb.read_file("/tmp/pppoe_connected")), connected);
  EXPECT_EQ(line_set(sb.read_file("/tmp/pppoe_peer.db")), db);
}

TEST(PppoeRelay, RelaysBetweenTheWanAndTheLan) {
  Sandbox sb;
  // The relay stays alive as a real one would, so the stop has a process to end and the last check
  // means something.
  sb.add_standin("/usr/sbin/pppoe-relay", {.stay_alive = true});
  sb.nvram_set_all({{"pppoerelay_enable", "1"}, {"wan_ifname", "ixp1"}});
  ASSERT_EQ(sb.rc({"pppoerelay", "start"}).status, 0);
  // -S names the side of the PPPoE servers, here the WAN, and -C the side of the clients. Swapped,
  // the relay would wait for clients on the WAN.
  EXPECT_EQ(sb.commands_of("pppoe-relay"),
            (std::vector<std::vector<std::string>>{{"pppoe-relay", "-S", "ixp1", "-C", "br0"}}));
  ASSERT_EQ(sb.rc({"pppoerelay", "stop"}).status, 0);
  EXPECT_NE(sb.sh("pidof pppoe-relay").status, 0);
}

}  // namespace
