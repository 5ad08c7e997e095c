// The DHCP client runs rc through the link /tmp/dhcpc for its events. /tmp is everyone's: a name
// there that rc cannot take back must not leave a client running whose events go nowhere (or to a
// program a user put there).
#include <gtest/gtest.h>

#include <string>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

TEST(DhcpClientScript, ANameThatCannotBeTakenBackRefusesTheStart) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  sb.add_standin("/sbin/udhcpc", {.stay_alive = true});
  sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}, {"lan_ifname", "br0"}});
  // A folder with a user's file in it: the link cannot replace it.
  ASSERT_EQ(sb.run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                    "mkdir /tmp/dhcpc && touch /tmp/dhcpc/x"}).status, 0);
  sb.rc({"wan_boot", "start"});
  EXPECT_TRUE(sb.logged("DHCP client not started: cannot link /tmp/dhcpc to rc"));

  // With the name free again, the client starts with the link as its script; the one client
  // recorded is this start's (the refused one would have been recorded first).
  ASSERT_EQ(sb.sh("rm -r /tmp/dhcpc").status, 0);
  sb.rc({"wan_boot", "start"});
  ASSERT_TRUE(wait_until([&] { return !sb.commands_of("udhcpc").empty(); }, 20));
  EXPECT_EQ(sb.commands_of("udhcpc").size(), 1u);
  EXPECT_EQ(sb.sh("readlink /tmp/dhcpc").out, "/sbin/rc\n");
}

}  // namespace
