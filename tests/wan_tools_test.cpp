// The query tools as scripts run them: output, error text and result, one table of cases on a board
// whose WAN is up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace {

// Runs small command-line tools inside a sandboxed board and compares exit status, standard output
// and standard error with exact expected text. wan_up prepares the interfaces and the matching
// nvram settings, then run_cases feeds table rows through the sandbox one by one. Files, nvram,
// environment and links persist in a test's sandbox, so the order of rows and steps matters. The
// first test covers many tools on one fixed setup; the second asks a single tool again after each
// change of state.
const char ipfmt_usage[] =
    "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\nprint options:\n"
    "        b  : broadcast\n        n  : network\n        c  : cidr\n        N  : netmask\n\n";

struct tool_case {
  std::vector<std::string> args;
  std::string out, err;
  int status;
};

// Rows run in order, and the EXPECT checks let later rows run after a mismatch. The joined
// arguments name the failing row, and a wrong status also shows the tool's error text.
void run_cases(Sandbox &sb, const std::vector<tool_case> &cases) {
  for (const tool_case &c : cases) {
    RunResult r = sb.rc(c.args);
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// ixp1 is the WAN with 203.0.113.5/24 and 2001:db8::5/64; ixp0 a LAN port.
void wan_up(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  // nodad skips duplicate address detection, so the IPv6 address is not held tentative when a tool
  // asks for it. The && chain lets one status vouch for all three commands.
  ASSERT_EQ(sb.sh("ip addr add 203.0.113.5/24 dev ixp1 && ip -6 addr add 2001:db8::5/64 nodad dev ixp1 && "
                  "ip link set ixp1 up")
                .status,
            0);
  sb.nvram_set_all(
      {{"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}, {"wan_ipaddr", "203.0.113.5"}, {"lan_ifname", "br0"}});
}

TEST(WanTools, OutputsAndResults) {
  Sandbox sb;
  wan_up(sb);
  sb.set_env("RC_BOARD_GPIODIR", "/tmp/gpio");
  // Pin 5 starts as an input at 0, the opposite of what enable must leave, so the reads after the
  // table prove that both files were written.
  sb.write_file("/tmp/gpio/gpio5/value", "0");
  sb.write_file("/tmp/gpio/gpio5/direction", "in");
  run_cases(sb, {
      {{"ipfmt", "main", "b", "192.168.1.10", "255.255.255.0"}, "192.168.1.255\n", "", 0},
      {{"ipfmt", "main", "n", "10.1.2.3/8"}, "10.0.0.0\n", "", 0},
      {{"ipfmt", "main", "N", "10.1.2.3/8"}, "255.0.0.0\n", "", 0},
      {{"ipfmt", "main", "b", "10.1.2.3/8"}, "10.255.255.255\n", "", 0},
      {{"ipfmt", "main", "c", "192.168.1.10", "255.255.255.0"}, "192.168.1.10/24\n", "", 0},
      {{"ipfmt", "main", "n", "192.168.1.10", "255.255.255.128", "extra"}, "192.168.1.0\n", "", 0},
      {{"ipfmt", "main", "x", "10.1.2.3/8"}, "", std::string("invalid option\n") + ipfmt_usage, 1},
      {{"ipfmt", "main"}, std::string(ipfmt_usage) + "\n", "", 0},
      {{"ipfmt", "main", "b"}, std::string(ipfmt_usage) + "\n", "", 0},
      {{"ipfmt", "main", "b", "10.1.2.3/33"}, "", "invalid cidr string\n", 1},
      {{"ipfmt", "main", "b", "10.1.2.3"}, "", "invalid cidr string\n", 1},
      {{"ipfmt", "main", "b", "10.1.2", "255.0.0.0"}, "", "invalid address\n", 1},
      {{"ipfmt", "main", "b", "10.1.2.3", "255.0.255.0"}, "", "invalid netmask\n", 1},
      {{"getmask", "main", "255.255.255.0"}, "24", "", 0},
      {{"getmask", "main", "0.0.0.0"}, "0", "", 0},
      {{"getmask", "main"}, "", "getmask <netmask>\n", 1},
      {{"getmask", "main", "255.0.255.0"}, "", "getmask: \"255.0.255.0\" is not a netmask\n", 1},
      {{"getipmask", "main", "ixp1"}, "203.0.113.5/24", "", 0},
      {{"getipmask", "main", "ixp0"}, "", "", 0},
      {{"getipmask", "main"}, "", "getipmask <ifname>\n", 1},
      {{"getbridge", "main", "ixp0"}, "br0\n", "", 0},
      {{"getbridge", "main", "ixp1"}, "\n", "", 0},
      {{"getbridge", "main"}, "", "syntax: getbridge [ifname]\n", 255},
      {{"get_wanface", "main"}, "ixp1", "", 0},
      {{"get_wanip", "main"}, "203.0.113.5", "", 0},
      {{"get_nfmark", "main", "FORWARD", "1"}, "0x10000/0xf0000\n", "", 0},
      {{"get_nfmark", "main", "QOS", "10"}, "0xa/0xfff\n", "", 0},
      {{"get_nfmark", "main", "QOS"}, "",
       "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n\teg: get_nfmark QOS 10\n", 1},
      {{"get_nfmark", "main", "QOS", "-1"}, "", "get_nfmark: \"-1\" is not a mark\n", 1},
      {{"get_nfmark", "main", "QOS", "99999999999999999999"}, "",
       "get_nfmark: \"99999999999999999999\" is not a mark\n", 1},
      {{"checkwanip", "main"}, "203.0.113.5\n", "", 0},
      {{"gpio", "main", "enable", "5"}, "", "", 0},
      {{"gpio", "main", "blink", "5"}, "", "", 0},
      {{"gpio", "main", "poll"}, "", "gpio <poll | enable | disable> <pin>\n", 1},
      {{"gpio", "main", "enable", "5x"}, "", "gpio <poll | enable | disable> <pin>\n", 1},
      {{"gpio", "main", "enable", "65536"}, "", "gpio <poll | enable | disable> <pin>\n", 1},
      {{"gpio", "main", "enable", "-1"}, "", "gpio <poll | enable | disable> <pin>\n", 1},
      {{"dhcpc", "main"}, "", "usage: dhcpc deconfig|bound|renew|update|mbim\n", 22},
      {{"dhcpc", "main", "leasefail"}, "", "", 22},
      {{"dhcpc_tv", "main"}, "", "usage: dhcpc_tv deconfig|bound|renew|update|mbim\n", 22},
  });
  // The blink row and the refused gpio rows ran after enable, so this also shows that they left
  // the pin at 1.
  EXPECT_EQ(sb.read_file("/tmp/gpio/gpio5/value"), "1");
  EXPECT_EQ(sb.read_file("/tmp/gpio/gpio5/direction"), "out");
  // Kept out of the table because it would overwrite the value that enable left before it could be
  // read.
  run_cases(sb, {{{"gpio", "main", "disable", "5"}, "", "", 0}});
  EXPECT_EQ(sb.read_file("/tmp/gpio/gpio5/value"), "0");
}

TEST(WanTools, CheckwanipByProtocolAndFamily) {
  Sandbox sb;
  wan_up(sb);
  // The dynamic-DNS client asks for IPv6: the WAN interface's global address, as no tunnel exists.
  sb.nvram_set("ipv6_typ", "ipv6in4");
  sb.set_env("INADYN_PROVIDER", "dyndns-ipv6");
  run_cases(sb, {{{"checkwanip", "main"}, "2001:db8::5\n", "", 0}});
  sb.nvram_set("ipv6_typ", "ipv6native");
  run_cases(sb, {{{"checkwanip", "main"}, "2001:db8::5\n", "", 0}});
  // The provider variable is still set, yet this tunnel type yields the IPv4 address.
  sb.nvram_set("ipv6_typ", "ipv6to4");
  run_cases(sb, {{{"checkwanip", "main"}, "203.0.113.5\n", "", 0}});
  sb.unset_env("INADYN_PROVIDER");
  sb.nvram_set("wan_ipaddr", "0.0.0.0");
  run_cases(sb, {{{"checkwanip", "main"}, "", "", 255}});
  // The address is restored so that only the disabled protocol can account for the failure.
  sb.nvram_set_all({{"wan_ipaddr", "203.0.113.5"}, {"wan_proto", "disabled"}});
  run_cases(sb, {{{"checkwanip", "main"}, "", "", 255}});
  // PPTP: the PPP link's own address, once the link is up.
  sb.nvram_set_all({{"wan_proto", "pptp"}, {"pptp_get_ip", "198.51.100.7"}});
  // pptp_get_ip is already set, but without a link neither it nor the leftover wan_ipaddr is
  // printed.
  run_cases(sb, {{{"checkwanip", "main"}, "", "", 255}});
  ASSERT_EQ(sb.add_port("ppp0"), 0);
  ASSERT_EQ(sb.sh("ip link set ppp0 up && mkdir -p /tmp/ppp && touch /tmp/ppp/link").status, 0);
  run_cases(sb, {{{"checkwanip", "main"}, "198.51.100.7\n", "", 0}});
  // The link down: nothing printed.
  sb.nvram_set("wan_proto", "dhcp");
  ASSERT_EQ(sb.sh("ip link set ixp1 down").status, 0);
  run_cases(sb, {{{"checkwanip", "main"}, "", "", 255}});
}

}  // namespace
