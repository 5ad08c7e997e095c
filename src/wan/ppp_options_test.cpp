// The pppd option files, secrets and daemon configurations as text, one table of NVRAM cases each.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "log_capture.h"
#include "temp_store.h"
#include "platform/nvram.h"
#include "wan/ppp_options.h"

namespace {

using settings = std::map<std::string, std::string>;

// Settings go in on top of what the store already holds, and one missing from s is not cleared, so
// a row may count on an unset value only in a new TempStore. Values pass through c_str(), which
// ends at the first NUL: a row can put a line break into a setting, but not a NUL.
void apply(const settings &s) {
  for (auto &[k, v] : s) nvram_set(k.c_str(), v.c_str());
}

// "nomppe" is not part of this block because ppp_mppe can put another line in its place.
const char kPppoeBody[] =
    "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n";
// A row expects either this block or the one that starts with "demand", never both.
const char kPersist[] = "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";

// On demand, ppp_idletime counts minutes and the file seconds: 5 gives "idle 300" and an echo
// interval of twice that, 600; 1 gives 60 and 120. With mtu_enable, a wan_mtu of 1492 sets both
// mtu and mru, and a wan_mtu of 0 writes neither line. pppoe_ppp_mtu and pppoe_ppp_mru set the two
// apart, as 1480 and 1460 show.
TEST(PppoeOptions, Cases) {
  // This is the head with no service, no host-uniq and ppp_compression unset. Rows that change one
  // of these spell out their own head.
  const std::string plain_head = "plugin /usr/lib/rp-pppoe.so\nnic-ixp1\nnoccp\nnomppc\n";
  const std::string creds = "usepeerdns\nuser \"joe\"\npassword \"secret\"\n";
  struct {
    const char *what;
    settings nv;
    // The whole file is compared, so the order of lines counts, and a refused value shows as a
    // missing line. In the row with line breaks the password, host-uniq and MTU go while the user
    // stays; the refused ppp_mppe does not fall back to "nomppe" either.
    std::string want;
  } cases[] = {
      {"persistent link",
       {{"ppp_username", "joe"}, {"ppp_passwd", "secret"}},
       plain_head + kPppoeBody + "nomppe\n" + creds + "default-asyncmap\n" + kPersist},
      {"dial on demand, idle 5 minutes",
       {{"ppp_username", "joe"}, {"ppp_passwd", "secret"}, {"ppp_demand", "1"}, {"ppp_idletime", "5"}},
       "connect true\n" + plain_head + kPppoeBody + "nomppe\n" + creds + "default-asyncmap\n" +
           "demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\nlcp-echo-failure 10\n"
           "lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n"},
      {"service and host-uniq on the plugin line, user MTU",
       {{"ppp_username", "joe"}, {"ppp_passwd", "secret"}, {"pppoe_service", "isp"},
        {"pppoe_host_uniq", "0a0b"}, {"mtu_enable", "1"}, {"wan_mtu", "1492"}},
       "plugin /usr/lib/rp-pppoe.so rp_pppoe_service \"isp\" host-uniq \"0a0b\"\nnic-ixp1\nnoccp\nnomppc\n" +
           std::string(kPppoeBody) + "nomppe\n" + creds + "default-asyncmap\nmtu 1492\nmru 1492\n" + kPersist},
      {"every switch on",
       {{"ppp_username", "joe"}, {"ppp_passwd", "secret"}, {"ppp_compression", "1"},
        {"ppp_mppe", "mppe required,no40,no56"}, {"ppp_mlppp", "1"}, {"ppp_asyncmap", "1"},
        {"ppp_debug", "1"}, {"pppoe_ppp_mtu", "1480"}, {"pppoe_ppp_mru", "1460"}, {"ipv6_enable", "1"}},
       "plugin /usr/lib/rp-pppoe.so\nnic-ixp1\nmppc\n" + std::string(kPppoeBody) +
           "mppe required,no40,no56\nmp\n" + creds + "asyncmap 0\nmtu 1480\nmru 1460\ndebug\n" + kPersist +
           "+ipv6\n"},
      {"IPv6 on demand",
       {{"ppp_username", "joe"}, {"ppp_passwd", "secret"}, {"ppp_demand", "1"}, {"ppp_idletime", "1"},
        {"ipv6_enable", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "0"}},
       "connect true\n" + plain_head + kPppoeBody + "nomppe\n" + creds + "default-asyncmap\n" +
           "demand\nidle 60\n10.112.112.112:10.112.112.113\nlcp-echo-interval 120\nlcp-echo-failure 10\n"
           "lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n+ipv6\nipv6 ,::123\n"},
      // What the web page hands us must stay one word of its option.
      {"hostile credentials",
       {{"ppp_username", "a\" plugin /tmp/evil.so \"b"}, {"ppp_passwd", "x\\\" connect 'reboot'"},
        {"pppoe_service", "s # c"}},
       "plugin /usr/lib/rp-pppoe.so rp_pppoe_service \"s # c\"\nnic-ixp1\nnoccp\nnomppc\n" +
           std::string(kPppoeBody) +
           "nomppe\nusepeerdns\nuser \"a\\\" plugin /tmp/evil.so \\\"b\"\n"
           "password \"x\\\\\\\" connect 'reboot'\"\ndefault-asyncmap\n" + kPersist},
      {"line breaks are refused, not written",
       {{"ppp_username", "joe"}, {"ppp_passwd", "pw\nplugin /tmp/evil.so"},
        {"pppoe_host_uniq", "1\nconnect /bin/sh"}, {"ppp_mppe", "nomppe\nplugin /tmp/evil.so"},
        {"wan_mtu", "1492\nx"}, {"mtu_enable", "1"}},
       plain_head + kPppoeBody + "usepeerdns\nuser \"joe\"\ndefault-asyncmap\n" + kPersist},
      {"credentials cut at 79 characters",
       {{"ppp_username", std::string(100, 'u')}, {"ppp_passwd", "p"}},
       plain_head + kPppoeBody + "nomppe\nusepeerdns\nuser \"" + std::string(79, 'u') +
           "\"\npassword \"p\"\ndefault-asyncmap\n" + kPersist},
  };
  // Each row needs its own store: the second sets ppp_demand, and the third expects a persistent
  // link without setting it back.
  for (auto &c : cases) {
    TempStore store;
    apply(c.nv);
    EXPECT_EQ(pppoe_options_text("ixp1", false, pppd_dialect::device), c.want) << c.what;
  }
}

// A refused value is logged in the one refusal format, and a password is never shown.
TEST(PppoeOptions, RefusalsAreLoggedWithoutThePassword) {
  TempStore store;
  LogCapture cap;
  apply({{"ppp_username", "jo\ne"}, {"ppp_passwd", "pw\nplugin /tmp/evil.so"}});
  pppoe_options_text("ixp1", false, pppd_dialect::device);
  std::string user = cap.next(), pass = cap.next();
  EXPECT_NE(user.find("pppd: ppp_username: 'jo e' is not one line of text, skipped"), std::string::npos) << user;
  EXPECT_NE(pass.find("pppd: ppp_passwd: '********' is not one line of text, skipped"), std::string::npos) << pass;
  EXPECT_EQ(pass.find("evil"), std::string::npos) << pass;
}

// ppp_demand is set here so that the dual flag has something to override: no "connect true",
// "demand" or idle line may appear. IPv6 comes out as "ipv6 ," where the single session writes
// "+ipv6".
TEST(PppoeOptions, DualSessionIsAlwaysPersistent) {
  TempStore store;
  apply({{"ppp_username", "joe"}, {"ppp_passwd", "secret"}, {"ppp_demand", "1"}, {"ipv6_enable", "1"}});
  EXPECT_EQ(pppoe_options_text("ixp1", true, pppd_dialect::device),
            "plugin /usr/lib/rp-pppoe.so\nnic-ixp1\nnoccp\nnomppc\n" + std::string(kPppoeBody) +
                "nomppe\nusepeerdns\nuser \"joe\"\npassword \"secret\"\ndefault-asyncmap\n" + kPersist +
                "ipv6 ,\n");
}

// A stock pppd has no word for MPPC, so switching it on yields no text at all, and switching it
// off leaves only "noccp", without the "nomppc" the device's file carries.
TEST(PppoeOptions, StockDialectHasNoMppc) {
  TempStore store;
  EXPECT_EQ(pppd_mppc_lines(false, pppd_dialect::stock), "noccp\n");
  EXPECT_EQ(pppd_mppc_lines(true, pppd_dialect::stock), "");
  EXPECT_EQ(pppd_mppe_required_line(pppd_dialect::stock), "require-mppe\n");
  EXPECT_EQ(pppd_mppe_required_line(pppd_dialect::device), "mppe required,stateless\n");
  // Each dialect needs the opposite default: the stock one gets both script paths, the device's
  // gets an empty string because it finds the scripts by itself.
  EXPECT_EQ(pppd_event_script_lines(pppd_dialect::stock), "ip-up-script /tmp/ppp/ip-up\nip-down-script /tmp/ppp/ip-down\n");
  EXPECT_EQ(pppd_event_script_lines(pppd_dialect::device), "");
  EXPECT_EQ(pppd_no_ipv6_line(pppd_dialect::device), "");
}

// These lines follow the compression and MPPE lines in each case. "noipdefault" is among them, so
// the on-demand row, whose own block has it too, expects it twice.
const char kPptpTail[] =
    "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
    "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";

// pptp_reorder at 0 adds --nobuffer. pptp_synchronous shows up twice, as --sync for the pptp
// command and as pppd's own "sync", since both ends of the pty must agree. Encryption replaces
// both "nomppe" and "noccp", because MPPE is negotiated through CCP. The user MTU writes only
// "mtu" here, with no "mru" beside it.
TEST(PptpOptions, Cases) {
  struct {
    const char *what, *server;
    settings nv;
    std::string want;
  } cases[] = {
      {"persistent, defaults", "vpn.example.net",
       {{"wan_ipaddr", "10.0.0.2"}, {"pptp_reorder", "1"}},
       "defaultroute\nusepeerdns\n"
       "pty \"pptp 'vpn.example.net' --localbind 10.0.0.2 --nolaunchpppd\"\nuser \"joe\"\n"
       "nomppe\nnoccp\n" +
           std::string(kPptpTail)},
      {"no reordering buffer, synchronous, encrypted, user MTU", "10.9.9.9",
       {{"wan_ipaddr", "10.0.0.2"}, {"pptp_reorder", "0"}, {"pptp_synchronous", "1"},
        {"pptp_encrypt", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "1460"}},
       "defaultroute\nusepeerdns\n"
       "pty \"pptp '10.9.9.9' --localbind 10.0.0.2 --nolaunchpppd --nobuffer --sync\"\nsync\n"
       "user \"joe\"\nmtu 1460\nmppe required,stateless\n" +
           std::string(kPptpTail)},
      {"dial on demand with extra options", "vpn.example.net",
       {{"wan_ipaddr", "10.0.0.2"}, {"pptp_reorder", "1"}, {"ppp_demand", "1"}, {"ppp_idletime", "2"},
        {"pptp_extraoptions", "refuse-pap\nrefuse-chap\n"}},
       "defaultroute\nusepeerdns\n"
       "pty \"pptp 'vpn.example.net' --localbind 10.0.0.2 --nolaunchpppd\"\nuser \"joe\"\n"
       "idle 120\ndemand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\n"
       "connect true\nnoipdefault\nktune\nnomppe\nnoccp\n" +
           std::string(kPptpTail) + "refuse-pap\nrefuse-chap\n"},
      // The pty command runs through a shell: a server that is no host name never reaches it.
      {"hostile server", "x;reboot", {{"wan_ipaddr", "10.0.0.2"}},
       "defaultroute\nusepeerdns\nuser \"joe\"\nnomppe\nnoccp\n" + std::string(kPptpTail)},
      {"hostile server in quotes", "a' b", {{"wan_ipaddr", "10.0.0.2"}},
       "defaultroute\nusepeerdns\nuser \"joe\"\nnomppe\nnoccp\n" + std::string(kPptpTail)},
      {"local address not an address", "vpn.example.net", {{"wan_ipaddr", "1.2.3.4 --x"}, {"pptp_reorder", "1"}},
       "defaultroute\nusepeerdns\npty \"pptp 'vpn.example.net' --nolaunchpppd\"\nuser \"joe\"\n"
       "nomppe\nnoccp\n" +
           std::string(kPptpTail)},
  };
  for (auto &c : cases) {
    TempStore store;
    apply(c.nv);
    // The user name is an argument of this builder, which is why no row sets ppp_username.
    EXPECT_EQ(pptp_options_text(c.server, "joe", pppd_dialect::device), c.want) << c.what;
  }
}

// The fixed lines come in two parts because the MPPE choice is written between them.
const char kL2tpMid[] = "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n";
const char kL2tpTail[] =
    "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\n"
    "lock\nnoauth\n";

// Neither row expects "persist" or "demand": on demand adds the idle time (3 minutes give 180),
// "connect true" and the address lines only. Encryption brings "require-mschap-v2" along, as MPPE
// takes its keys from the MS-CHAP exchange. The MTU lines stand first in this file, unlike in the
// PPPoE and PPTP ones.
TEST(L2tpOptions, Cases) {
  struct {
    const char *what;
    settings nv;
    std::string want;
  } cases[] = {
      {"persistent", {{"ppp_username", "joe"}},
       "defaultroute\nusepeerdns\nuser \"joe\"\n" + std::string(kL2tpMid) + "nomppe\nnoccp\n" + kL2tpTail},
      {"on demand, encrypted, MTU, IPv6",
       {{"ppp_username", "joe"}, {"ppp_demand", "1"}, {"ppp_idletime", "3"}, {"l2tp_encrypt", "1"},
        {"mtu_enable", "1"}, {"wan_mtu", "1400"}, {"ipv6_enable", "1"}},
       "mtu 1400\nmru 1400\ndefaultroute\nusepeerdns\nuser \"joe\"\n"
       "idle 180\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\nktune\n" +
           std::string(kL2tpMid) + "mppe required,stateless\nrequire-mschap-v2\n" + kL2tpTail + "+ipv6\n"},
  };
  for (auto &c : cases) {
    TempStore store;
    apply(c.nv);
    EXPECT_EQ(l2tp_options_text(pppd_dialect::device), c.want) << c.what;
  }
}

TEST(Xl2tpdConf, Cases) {
  const std::string global =
      "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\n"
      "debug state = no\ndebug tunnel = no\n";
  struct {
    const char *what;
    settings nv;
    std::string want;
  } cases[] = {
      {"switches unset read no",
       {{"l2tp_server_name", "lns.example.net"}, {"l2tp_server_ip", "10.1.1.1"}, {"ppp_username", "joe"}},
       global +
           "[lac lns.example.net]\nlns = 10.1.1.1\nrequire chap = no\nrefuse pap = no\nredial = yes\n"
           "redial timeout = 15\nrequire authentication = no\nname = joe\n"
           "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n"},
      {"switches on",
       {{"l2tp_server_name", "lns.example.net"}, {"l2tp_server_ip", "10.1.1.1"}, {"ppp_username", "joe"},
        {"l2tp_req_chap", "1"}, {"l2tp_ref_pap", "1"}, {"l2tp_req_auth", "1"}},
       global +
           "[lac lns.example.net]\nlns = 10.1.1.1\nrequire chap = yes\nrefuse pap = yes\nredial = yes\n"
           "redial timeout = 15\nrequire authentication = yes\nname = joe\n"
           "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n"},
      {"a server whose name did not resolve: the daemon looks it up",
       {{"l2tp_server_name", "lns.example.net"}, {"l2tp_server_ip", "0.0.0.0"}, {"ppp_username", "joe"}},
       global +
           "[lac lns.example.net]\nlns = lns.example.net\nrequire chap = no\nrefuse pap = no\nredial = yes\n"
           "redial timeout = 15\nrequire authentication = no\nname = joe\n"
           "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n"},
      {"a section name that is no host name: no tunnel",
       {{"l2tp_server_name", "x]\n[lac y"}, {"l2tp_server_ip", "10.1.1.1"}}, global},
      {"a user name that would add a line",
       {{"l2tp_server_name", "lns"}, {"l2tp_server_ip", "10.1.1.1 x"}, {"ppp_username", "a\npppoptfile = /x"}},
       global +
           "[lac lns]\nrequire chap = no\nrefuse pap = no\nredial = yes\n"
           "redial timeout = 15\nrequire authentication = no\n"
           "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n"},
  };
  for (auto &c : cases) {
    TempStore store;
    apply(c.nv);
    EXPECT_EQ(xl2tpd_conf_text(), c.want) << c.what;
  }
}

// The fields are client, server, secret and allowed addresses, with * matching any server and any
// address. A quote or backslash gains a backslash: j"oe becomes "j\"oe". When the password holds a
// line break the result is empty, since a line with a field missing would be read wrongly.
TEST(PppSecrets, Cases) {
  struct {
    settings nv;
    std::string want;
  } cases[] = {
      {{{"ppp_username", "joe"}, {"ppp_passwd", "secret"}}, "\"joe\" * \"secret\" *\n"},
      {{{"ppp_username", "j\"oe"}, {"ppp_passwd", "a b\\"}}, "\"j\\\"oe\" * \"a b\\\\\" *\n"},
      {{{"ppp_username", "joe"}, {"ppp_passwd", "x\n* * y"}}, ""},
  };
  for (auto &c : cases) {
    TempStore store;
    apply(c.nv);
    EXPECT_EQ(ppp_secrets_text(), c.want);
  }
}

// This file has no quoting, so the names and the password are expected bare. A refused user name
// takes only its own line away.
TEST(BpaloginConf, Cases) {
  const std::string tail =
      "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\n"
      "maxheartbeatinterval 420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n";
  {
    TempStore store;
    apply({{"ppp_username", "joe"}, {"ppp_passwd", "secret"}});
    // A null domain and, further down, an empty one must both leave the authdomain line out.
    EXPECT_EQ(bpalogin_conf_text("10.0.0.1", nullptr),
              "username joe\npassword secret\nauthserver 10.0.0.1\n" + tail);
    EXPECT_EQ(bpalogin_conf_text("sm-server", "nsw.example.net"),
              "username joe\npassword secret\nauthserver sm-server\nauthdomain nsw.example.net\n" + tail);
  }
  {
    TempStore store;
    apply({{"ppp_username", "joe\nconnectedprog /tmp/x"}, {"ppp_passwd", "secret"}});
    // The server name is cut to 19 characters: "a-very-long-server-name" loses its final "name".
    EXPECT_EQ(bpalogin_conf_text("a-very-long-server-name", ""),
              "password secret\nauthserver a-very-long-server-\n" + tail);
  }
}

}  // namespace
