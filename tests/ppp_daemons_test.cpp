// The redial daemon, force-to-dial and the PPTP pass-through modules, run by the real rc in the sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using cmds = std::vector<std::vector<std::string>>;

// Waits (up to 10 s) for a line of the system log that holds text.
bool wait_logged(Sandbox &sb, const std::string &text) {
  return wait_until([&] { return sb.logged(text); });
}

TEST(Redial, DaemonDialsAgainOnlyWhenTheLinkAndItsDialerAreGone) {
  Sandbox sb;
  sb.nvram_set_all({{"wan_proto", "pppoe"}, {"ppp_redialperiod", "1"}});
  RunResult r = sb.rc({"redial", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sb.logged("ppp_redial: ppp_redial successfully started"));
  EXPECT_EQ(sb.sh("readlink /tmp/ppp/redial").out, "/sbin/rc\n");
  EXPECT_EQ(sb.sh("stat -c %a:%U /tmp/ppp").out, "755:root\n");
  // The process table knows it by its name, as its stop finds it.
  EXPECT_EQ(sb.sh("pidof redial >/dev/null && cat /proc/$(pidof redial)/cmdline | tr '\\0' ' '").out,
            "/tmp/ppp/redial 1 ");
  EXPECT_TRUE(wait_logged(sb, "link down, dialling again (wan_redial)"));

  // A second start replaces the daemon, it does not add one.
  ASSERT_EQ(sb.rc({"redial", "start"}).status, 0);
  EXPECT_EQ(sb.sh("pidof redial | wc -w").out, "1\n");
  ASSERT_EQ(sb.rc({"redial", "stop"}).status, 0);
  EXPECT_NE(sb.sh("pidof redial").status, 0);
}

TEST(Redial, PeriodIsANumberOrTheDefault) {
  Sandbox sb;
  sb.nvram_set_all({{"wan_proto", "dhcp"}, {"ppp_redialperiod", "1;reboot"}});
  ASSERT_EQ(sb.rc({"redial", "start"}).status, 0);
  EXPECT_EQ(sb.sh("cat /proc/$(pidof redial)/cmdline | tr '\\0' ' '").out, "/tmp/ppp/redial 30 ");
  EXPECT_TRUE(sb.logged("ppp_redialperiod: '1;reboot' is not a number in 1..86400, skipped"));
}

TEST(ForceToDial, PingsTheGatewayOfAStaticWan) {
  Sandbox sb;
  sb.add_standin("/usr/local/bin/ping");
  sb.nvram_set_all({{"wan_proto", "static"}, {"wan_gateway", "10.0.0.1"}});
  ASSERT_EQ(sb.rc({"force_to_dial", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("ping"), (cmds{{"ping", "-c", "1", "10.0.0.1"}}));
  sb.nvram_set("wan_gateway", "10.0.0.1 -f");
  ASSERT_EQ(sb.rc({"force_to_dial", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("ping").size(), 1u);
}

TEST(ForceToDial, L2tpConnectIsAWriteToTheDaemonsPipe) {
  Sandbox sb;
  sb.nvram_set_all({{"wan_proto", "l2tp"}, {"l2tp_server_name", "lns.example.net"}});
  sb.set_timeout(20000);
  // No pipe: nothing is made in its place.
  ASSERT_EQ(sb.rc({"force_to_dial", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/var/run/xl2tpd/l2tp-control"));
  // A pipe nobody reads: the start does not wait for a reader.
  sb.sh("mkdir -p /var/run/xl2tpd && mkfifo -m 600 /var/run/xl2tpd/l2tp-control");
  ASSERT_EQ(sb.rc({"force_to_dial", "start"}).status, 0);
  // A reader gets the connect command for the tunnel of that name.
  int reader = sb.spawn("exec cat 0<>/var/run/xl2tpd/l2tp-control > /tmp/control.out");
  ASSERT_GT(reader, 0);
  ASSERT_TRUE(wait_until([&] {
    return sb.sh("ls -l /proc/" + std::to_string(reader) + "/fd 2>/dev/null | grep -q l2tp-control").status == 0;
  }));
  ASSERT_EQ(sb.rc({"force_to_dial", "start"}).status, 0);
  wait_until([&] { return !sb.read_file("/tmp/control.out").empty(); });
  EXPECT_EQ(sb.read_file("/tmp/control.out"), "c lns.example.net\n");
  // A server name that is not one never reaches the daemon.
  sb.nvram_set("l2tp_server_name", "x\nd lns.example.net");
  ASSERT_EQ(sb.rc({"force_to_dial", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/control.out"), "c lns.example.net\n");
}

TEST(VpnModules, StartUnloadsThenLoadsOnlyForPassThrough) {
  Sandbox sb;
  sb.nvram_set("pptp_pass", "0");
  ASSERT_EQ(sb.rc({"vpn_modules", "start", "-f"}).status, 0);
  EXPECT_TRUE(sb.logged("vpn modules: vpn modules successfully unloaded"));
  EXPECT_FALSE(sb.logged("successfully loaded"));
  sb.nvram_set("pptp_pass", "1");
  ASSERT_EQ(sb.rc({"vpn_modules", "start"}).status, 0);
  std::vector<std::string> loads;
  for (const std::string &l : sb.syslog())
    if (l.find("successfully loaded") != std::string::npos) loads.push_back(l);
  EXPECT_EQ(loads, (std::vector<std::string>{"vpn modules: nf_conntrack_proto_gre successfully loaded",
                                             "vpn modules: nf_nat_proto_gre successfully loaded",
                                             "vpn modules: nf_conntrack_pptp successfully loaded",
                                             "vpn modules: nf_nat_pptp successfully loaded"}));
  // The stop forgets the change markers: the next start runs though nothing changed.
  ASSERT_EQ(sb.rc({"vpn_modules", "stop"}).status, 0);
  ASSERT_EQ(sb.rc({"vpn_modules", "start"}).status, 0);
  loads.clear();
  for (const std::string &l : sb.syslog())
    if (l.find("nf_nat_pptp successfully loaded") != std::string::npos) loads.push_back(l);
  EXPECT_EQ(loads.size(), 2u);
}

}  // namespace
