// The firmware's start and stop commands and its LED tool, links to rc that act on their name.
#include <gtest/gtest.h>

#include <string>

#include "kernel_view.h"
#include "sandbox.h"
#include "services/services.h"

namespace {

void link_programs(Sandbox &sb) {
  ASSERT_EQ(sb.sh("for p in startservice stopservice startservice_f startservices stopservices; do "
                  "ln -sf /sbin/rc /sbin/$p || exit 1; done; ln -sf /sbin/rc /usr/sbin/ledtool")
                .status,
            0);
}

TEST(BootPrograms, StartAndStopRunTheEntryTheyName) {
  Sandbox sb;
  link_programs(sb);
  sb.nvram_set("router_name", "named-by-link");
  RunResult r = sb.sh("startservice hostname");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "named-by-link\n");
  sb.nvram_set("router_name", "forced");
  EXPECT_EQ(sb.sh("startservice_f hostname").status, 0);
  EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "forced\n");

  sb.add_standin("/usr/sbin/ttraff", {.stay_alive = true});
  ASSERT_EQ(sb.sh("/usr/sbin/ttraff").status, 0);
  ASSERT_EQ(sb.sh("pidof ttraff").status, 0);
  EXPECT_EQ(sb.sh("stopservice ttraff -f").status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof ttraff").status != 0; }));

  // What is not a service gets the dispatcher's answer; a missing name the usage.
  r = sb.sh("startservice nosuch");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("method nosuch not found"), std::string::npos) << r.err;
  r = sb.sh("stopservice");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: stopservice NAME [-f]"), std::string::npos) << r.err;
}

TEST(BootPrograms, StartservicesBringsUpDnsAndTheFirewallStopservicesTakesThemDown) {
  Sandbox sb;
  link_programs(sb);
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.rc({"lan", "start"}).status, 0);
  // The factory settings: dnsmasq on, the router the LAN's DHCP server (an empty store runs none).
  sb.nvram_set_all({{"dnsmasq_enable", "1"}, {"lan_proto", "dhcp"}});
  auto rules = [&] { return sb.sh("iptables-save | grep -c '^-A'").out; };
  RunResult r = sb.sh("startservices");
  EXPECT_EQ(r.status, 0) << r.err;
  if (find_service("firewall")) {
    EXPECT_NE(rules(), "0\n");
  }
  if (find_service("dnsmasq")) {
    EXPECT_EQ(sb.sh("pidof dnsmasq").status, 0);
  }
  r = sb.sh("stopservices");
  EXPECT_EQ(r.status, 0) << r.err;
  // The firewall is down to its closed set: nothing of the generated one is left.
  EXPECT_EQ(sb.sh("iptables-save -t mangle | grep -c '^-A'").out, "0\n");
  EXPECT_EQ(sb.sh("iptables -S FORWARD").out, "-P FORWARD ACCEPT\n-A FORWARD -j DROP\n");
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof dnsmasq").status != 0; }));
}

TEST(BootPrograms, LedToolLogsTheBlink) {
  Sandbox sb;
  link_programs(sb);
  EXPECT_EQ(sb.sh("ledtool 5").status, 0);
  EXPECT_EQ(count_logged(sb, "ledtool: blink 5"), 1);
}

}  // namespace
