// The user's firewall scripts in the sandbox: after the firewall's load and after the shaper's, the
// ".firewall" scripts of the script folders, then the script of the rc_firewall setting, run with
// the firmware's PATH whatever rc was called with.
#include <gtest/gtest.h>

#include <string>

#include "gateway_board.h"
#include "sandbox.h"

namespace {

TEST(FirewallScripts, RunAfterTheFirewallAndTheShaper) {
  Sandbox sb;
  legacy_iptables(sb, "iptables iptables-save iptables-restore ip6tables ip6tables-save ip6tables-restore");
  sb.add_standin("/sbin/insmod");
  sb.add_standin("/sbin/rmmod");
  gateway_links(sb);
  gateway_settings(sb, {{"wshaper_dev", "WAN"}, {"wshaper_uplink", "2000"}, {"wshaper_downlink", "8000"}});
  sb.write_file("/jffs/etc/config/note.firewall", "#!/bin/sh\necho folder >> /tmp/ran\n", 0700);
  sb.nvram_set("rc_firewall", "echo \"setting $PATH\" >> /tmp/ran");
  sb.set_env("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  struct {
    const char *service, *shaping;
  } cases[] = {{"firewall", "0"}, {"qos", "1"}};
  for (auto &c : cases) {
    sb.nvram_set("wshaper_enable", c.shaping);
    sb.sh("rm -f /tmp/ran");
    ASSERT_EQ(sb.rc({c.service, "start"}).status, 0) << c.service;
    EXPECT_EQ(sb.read_file("/tmp/ran"), "folder\nsetting /sbin:/bin:/usr/sbin:/usr/bin\n")
        << c.service << "\n" << testing::PrintToString(sb.syslog());
  }
  EXPECT_EQ(sb.nvram_get("qos_done"), "1");
}

}  // namespace
