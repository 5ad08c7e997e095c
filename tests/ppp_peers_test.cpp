// The PPP option files as Debian's pppd reads them, and the L2TP daemon's configuration as xl2tpd
// reads it. The files are built here from NVRAM cases in the stock dialect and loaded by the real
// programs in the sandbox. This kernel has no PPP: a plain file at /dev/ppp lets pppd get past its
// driver check, so "pppd file F dryrun" parses F, prints the options in effect and exits.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "kernel_view.h"
#include "pppd_dryrun.h"
#include "sandbox.h"
#include "temp_store.h"
#include "text_lines.h"
#include "wan/ppp_options.h"

namespace {

using settings = std::map<std::string, std::string>;

const std::string options_path = "/tmp/ppp/options.test";

// Whether a file names pppd's device itself (a pty command, the PPPoE plug-in); for the others the
// L2TP daemon hands pppd its terminal, and a pty command stands in for it here.
bool own_device(const std::string &text) {
  return text.find("\npty ") != std::string::npos || text.find("plugin ") != std::string::npos;
}

std::string pppoe() { return pppoe_options_text("ixp1", false, pppd_dialect::stock); }
std::string pppoe_dual() { return pppoe_options_text("ixp1", true, pppd_dialect::stock); }
std::string pptp() { return pptp_options_text("vpn.example.net", "joe", pppd_dialect::stock); }
std::string pptp_hostile() { return pptp_options_text("x;reboot", "joe", pppd_dialect::stock); }
std::string l2tp() { return l2tp_options_text(pppd_dialect::stock); }

TEST(PppdPeer, ParsesEveryOptionFile) {
  const settings creds = {{"ppp_username", "joe"}, {"ppp_passwd", "secret"}};
  auto with = [&](settings more) {
    settings s = creds;
    for (auto &[k, v] : more) s[k] = v;
    return s;
  };
  const std::vector<std::string> evil = {"plugin /tmp", "connect", "pty", "ip-up-script /tmp/x", "init"};
  const pppd_case cases[] = {
      {"pppoe persistent", creds, pppoe, {"user joe", "persist", "ixp1"}, {}},
      {"pppoe on demand, every switch",
       with({{"ppp_demand", "1"}, {"ppp_idletime", "5"}, {"ppp_compression", "1"}, {"ppp_mlppp", "1"},
             {"ppp_asyncmap", "1"}, {"ppp_debug", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "1492"},
             {"ipv6_enable", "1"}, {"pppoe_service", "isp"}, {"pppoe_host_uniq", "0a0b"}}),
       pppoe,
       {"demand", "idle 300", "lcp-echo-interval 600", "mtu 1492", "mru 1492", "rp_pppoe_service isp"},
       {}},
      {"pppoe with the user's MPPE line", with({{"ppp_mppe", "require-mppe-128"}}), pppoe,
       {"require-mppe-128"}, {}},
      {"pppoe hostile credentials",
       {{"ppp_username", "a\" plugin /tmp/evil.so \"b"}, {"ppp_passwd", "x\\\" connect /bin/sh #"},
        {"pppoe_service", "s\" ip-up-script \"/tmp/x"}},
       pppoe, {"user a\\\" plugin /tmp/evil.so \\\"b"}, evil},
      {"pppoe line breaks",
       {{"ppp_username", "joe\nplugin /tmp/evil.so"}, {"ppp_passwd", "p\nconnect /bin/sh"},
        {"pppoe_host_uniq", "1\ninit /bin/sh"}, {"ppp_mppe", "nomppe\npty /bin/sh"}},
       pppoe, {}, evil},
      {"pppoe dual session", with({{"ipv6_enable", "1"}}), pppoe_dual, {"persist"}, {}},
      {"pptp persistent", with({{"wan_ipaddr", "10.0.0.2"}, {"pptp_reorder", "1"}}), pptp,
       {"pty pptp 'vpn.example.net' --localbind 10.0.0.2 --nolaunchpppd", "nomppe", "noccp"}, {}},
      {"pptp on demand, synchronous, encrypted",
       with({{"wan_ipaddr", "10.0.0.2"}, {"pptp_reorder", "0"}, {"pptp_synchronous", "1"},
             {"pptp_encrypt", "1"}, {"ppp_demand", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "1460"}}),
       pptp,
       {"pty pptp 'vpn.example.net' --localbind 10.0.0.2 --nolaunchpppd --nobuffer --sync", "sync",
        "require-mppe", "demand", "mtu 1460"},
       {}},
      {"pptp extra options", with({{"pptp_extraoptions", "refuse-pap\nrefuse-chap\n"}}), pptp,
       {"refuse-pap", "refuse-chap"}, {}},
      {"pptp hostile server", with({{"wan_ipaddr", "10.0.0.2"}}), pptp_hostile, {"user joe"}, {"pty"}},
      {"l2tp persistent", creds, l2tp, {"user joe", "crtscts", "refuse-eap"}, {}},
      {"l2tp on demand, encrypted",
       with({{"ppp_demand", "1"}, {"l2tp_encrypt", "1"}, {"ipv6_enable", "1"}, {"mtu_enable", "1"},
             {"wan_mtu", "1400"}}),
       l2tp, {"require-mppe", "connect true", "mtu 1400"}, {}},
  };
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1"), 0);  // the PPPoE plug-in checks that its interface exists
  // The device's plug-in path, mapped to Debian's plug-in for this test only.
  ASSERT_EQ(sb.sh("touch /dev/ppp && ln -sf /usr/lib/pppd/*/rp-pppoe.so /usr/lib/rp-pppoe.so").status, 0);
  for (const pppd_case &c : cases) {
    std::string text = built(c.nv, c.build);
    pppd_parsed p = pppd_parse(sb, options_path, text, own_device(text));
    expect_case(c, p, text);
    EXPECT_FALSE(p.from_file.empty()) << c.what << "\n" << p.log;
    EXPECT_TRUE(has_option(p, "ip-up-script /tmp/ppp/ip-up")) << c.what;
    EXPECT_TRUE(has_option(p, "ip-down-script /tmp/ppp/ip-down")) << c.what;
  }
}

// The device dialect is not the stock one: the lines that differ are the only ones stock pppd refuses.
TEST(PppdPeer, DeviceDialectDiffersOnlyInMppcAndMppe) {
  std::string text;
  {
    TempStore store;
    nvram_set("ppp_username", "joe");
    nvram_set("pptp_encrypt", "1");
    text = pptp_options_text("vpn.example.net", "joe", pppd_dialect::device);
  }
  Sandbox sb;
  sb.sh("touch /dev/ppp");
  pppd_parsed p = pppd_parse(sb, options_path, text, own_device(text));
  EXPECT_NE(p.status, 0);
  EXPECT_NE(p.log.find("unrecognized option 'mppe'"), std::string::npos) << p.log;
}

TEST(Xl2tpdPeer, ReadsItsConfigurationAndConnectsTheTunnel) {
  std::string conf;
  {
    TempStore store;
    nvram_set("l2tp_server_name", "lns.example.net");
    nvram_set("l2tp_server_ip", "10.1.1.1");
    nvram_set("ppp_username", "joe");
    nvram_set("l2tp_req_chap", "1");
    conf = xl2tpd_conf_text();
  }
  Sandbox sb;
  sb.write_file("/tmp/xl2tpd/xl2tpd.conf", conf);
  sb.sh("mkdir -p /var/run/xl2tpd");
  int pid = sb.spawn("exec xl2tpd -D -c /tmp/xl2tpd/xl2tpd.conf >/tmp/xl2tpd.log 2>&1");
  ASSERT_GT(pid, 0);
  // The control pipe appears once the configuration is read; the daemon ends on a bad one.
  const std::string pipe = "/var/run/xl2tpd/l2tp-control";
  ASSERT_TRUE(wait_until([&] { return sb.sh("[ -p " + pipe + " ] || ! kill -0 " + std::to_string(pid)).status == 0; }));
  ASSERT_EQ(sb.sh("[ -p " + pipe + " ]").status, 0) << sb.read_file("/tmp/xl2tpd.log");
  ASSERT_EQ(sb.sh("echo 'c lns.example.net' > " + pipe).status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.read_file("/tmp/xl2tpd.log").find("Connecting to host") != std::string::npos; }));
  RunResult r{0, sb.read_file("/tmp/xl2tpd.log"), ""};
  EXPECT_NE(r.out.find("Connecting to host 10.1.1.1, port 1701"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("parse_config"), std::string::npos) << r.out;
}

}  // namespace
