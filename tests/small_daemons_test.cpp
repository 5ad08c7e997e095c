// The SNMP agent, Wake-on-LAN and the UPnP daemon, run by the real rc in the sandbox: Debian's snmpd
// answers snmpget from the generated file, and Debian's miniupnpd, installed under the firmware's
// name, reads its generated file and stops at a bad line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using text_lines::has;

const char *kLocation = ".1.3.6.1.2.1.1.6.0", *kContact = ".1.3.6.1.2.1.1.4.0", *kName = ".1.3.6.1.2.1.1.5.0";

// The agent in the sandbox's own network (port 161 there is no one else's), its state in a folder
// of its own; the image has no configuration of its own, so the host's package file is taken away.
struct Agent {
  Sandbox sb;
  Agent() {
    sb.set_env("SNMP_PERSISTENT_DIR", "/tmp/snmp-state");
    sb.sh("rm -f /etc/snmp/snmpd.conf /etc/snmp/snmpd.local.conf");
    sb.nvram_set("snmpd_enable", "1");
  }
  // The values of the OIDs with community c; status non-zero when the agent does not answer.
  RunResult get(const std::string &c, const std::vector<std::string> &oids, int retries = 20) {
    std::string cmd = "snmpget -v2c -Oqv -t 0.2 -r " + std::to_string(retries) + " -c '" + c + "' 127.0.0.1";
    for (const std::string &o : oids) cmd += " " + o;
    return sb.sh(cmd + " 2>&1");
  }
};

TEST(Snmp, TheAgentAnswersWithTheConfiguredCommunityOnly) {
  Agent a;
  a.sb.nvram_set_all({{"snmpd_syslocation", "Attic shelf 2"}, {"snmpd_syscontact", "ops@example.net"},
                      {"snmpd_sysname", "gw1"}, {"snmpd_rocommunity", "r3ad-0nly"}});
  ASSERT_EQ(a.sb.rc({"snmp", "start"}).status, 0);
  EXPECT_EQ(mode_of(a.sb, "/tmp/snmpd.conf"), "600");
  RunResult r = a.get("r3ad-0nly", {kLocation, kContact, kName});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\"Attic shelf 2\"\n\"ops@example.net\"\n\"gw1\"\n");
  EXPECT_NE(a.get("public", {kLocation}, 0).status, 0);
  EXPECT_NE(a.get("r3ad-0nl", {kLocation}, 0).status, 0);
  EXPECT_TRUE(a.sb.file_exists("/tmp/snmp-state"));

  // A second start reloads the running agent: one agent, the new values.
  std::string pid = trimmed(a.sb.sh("pidof snmpd").out);
  a.sb.nvram_set("snmpd_syslocation", "Cellar");
  ASSERT_EQ(a.sb.rc({"snmp", "start"}).status, 0);
  EXPECT_TRUE(a.sb.logged("snmpd: config reloaded"));
  std::string now;
  for (int i = 0; i < 100 && now != "\"Cellar\""; i++) now = trimmed(a.get("r3ad-0nly", {kLocation}).out);
  EXPECT_EQ(now, "\"Cellar\"");
  EXPECT_EQ(trimmed(a.sb.sh("pidof snmpd").out), pid);
  // The signal went to the agent its pid file names.
  EXPECT_EQ(trimmed(a.sb.read_file("/var/run/snmpd.pid")), pid);

  // Switched off: the agent stops.
  a.sb.nvram_set("snmpd_enable", "0");
  ASSERT_EQ(a.sb.rc({"snmp", "start"}).status, 0);
  EXPECT_EQ(a.sb.sh("pidof snmpd").out, "");
}

TEST(Snmp, HostileValuesAddNoDirective) {
  struct {
    const char *key;
    std::string value;
    const char *log;
  } cases[] = {
      // On a read with the community, this would run a command as root.
      {"snmpd_syslocation", "Attic\nextend pwn /bin/touch /tmp/pwned", "snmpd_syslocation: '"},
      {"snmpd_syscontact", "ops\r\nrwcommunity evil", "snmpd_syscontact: '"},
      {"snmpd_rwcommunity", "pub default .1\nextend pwn /bin/touch /tmp/pwned", "snmpd_rwcommunity is not"},
      {"snmpd_rwcommunity", "two words", "snmpd_rwcommunity is not"},
      // the agent refuses a display string over 255 bytes, and the file with it
      {"snmpd_sysname", std::string(256, 'n'), "snmpd_sysname is longer than 255 bytes, left out"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    Agent a;
    a.sb.nvram_set_all({{"snmpd_rocommunity", "watch"}, {c.key, c.value}});
    ASSERT_EQ(a.sb.rc({"snmp", "start"}).status, 0);
    std::string conf = a.sb.read_file("/tmp/snmpd.conf");
    EXPECT_FALSE(has(conf, "extend")) << conf;
    EXPECT_FALSE(has(conf, "evil")) << conf;
    EXPECT_TRUE(has(conf, "rocommunity watch\nsysservices 9\n")) << conf;
    EXPECT_TRUE(a.sb.logged(c.log));
    // The community is a password: no log line shows it (the log turns a line break into a blank).
    if (std::string(c.key).find("community") != std::string::npos)
      EXPECT_FALSE(a.sb.logged(c.value.substr(0, c.value.find('\n')))) << c.value;
    EXPECT_FALSE(has(conf, c.value.substr(0, c.value.find('\n')))) << conf;
    // The agent reads the file and answers; what it answers runs nothing.
    EXPECT_EQ(a.get("watch", {".1.3.6.1.4.1.8072.1.3.2.3.1.2.3.112.119.110"}).status, 0);
    EXPECT_FALSE(a.sb.file_exists("/tmp/pwned"));
  }
}

// The agent runs as root and makes its AgentX socket in /var/agentx: a folder a local user made
// there first is not used.
TEST(Snmp, APlantedAgentxFolderIsNotUsed) {
  Agent a;
  a.sb.nvram_set("snmpd_rocommunity", "watch");
  // /var is everyone's on the device.
  ASSERT_EQ(a.sb.sh("chmod 1777 /var && setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 777 /var/agentx")
                .status,
            0);
  ASSERT_EQ(a.sb.rc({"snmp", "start"}).status, 0);
  EXPECT_EQ(trimmed(a.sb.sh("stat -c '%U %a' /var/agentx").out), "root 755");
  EXPECT_EQ(trimmed(a.sb.sh("stat -c %U /var/agentx.untrusted.*").out), "nobody");
  EXPECT_EQ(a.get("watch", {kLocation}).status, 0);
}

TEST(Snmp, EmptySettingsGiveOnlyTheFixedLines) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/snmpd");
  sb.nvram_set("snmpd_enable", "1");
  ASSERT_EQ(sb.rc({"snmp", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/snmpd.conf"),
            "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
  ASSERT_EQ(sb.commands_of("snmpd").size(), 1u);
  EXPECT_EQ(sb.commands_of("snmpd")[0],
            (std::vector<std::string>{"snmpd", "-c", "/tmp/snmpd.conf", "-p", "/var/run/snmpd.pid"}));
}

TEST(Wol, RestartedAtEveryStartAndOffByItsSwitch) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/wol", {.stay_alive = true});
  sb.nvram_set("wol_enable", "1");
  ASSERT_EQ(sb.rc({"wol", "start"}).status, 0);
  std::string first = trimmed(sb.sh("pidof wol").out);
  ASSERT_NE(first, "");
  ASSERT_EQ(sb.rc({"wol", "start", "-f"}).status, 0);
  std::string second = trimmed(sb.sh("pidof wol").out);
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);
  EXPECT_EQ(second.find(' '), std::string::npos);
  EXPECT_EQ(sb.commands_of("wol")[0], (std::vector<std::string>{"wol"}));
  sb.nvram_set("wol_enable", "0");
  ASSERT_EQ(sb.rc({"wol", "start", "-f"}).status, 0);
  EXPECT_EQ(sb.sh("pidof wol").out, "");
}

// The router with its WAN port and LAN bridge, and Debian's miniupnpd as the image's upnpd.
struct Gateway {
  Sandbox sb;
  Gateway() {
    EXPECT_EQ(sb.add_port("ixp1", "isp"), 0);
    sb.sh("cp /usr/sbin/miniupnpd /usr/sbin/upnpd && ip link set ixp1 up && ip addr add 198.51.100.2/24 dev ixp1"
          " && ip link add br0 type bridge && ip link set br0 up && ip addr add 10.0.0.1/24 dev br0");
    sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "10.0.0.1"},
                      {"lan_netmask", "255.255.255.0"}, {"upnp_enable", "1"}});
  }
  std::string pids() { return trimmed(sb.sh("pidof upnpd").out); }
};

TEST(Upnpd, TheRealDaemonRunsOnTheWanAndIsSignalledOnceRunning) {
  Gateway g;
  ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
  EXPECT_EQ(g.sb.read_file("/tmp/upnpd.conf"),
            "ext_ifname=ixp1\nlistening_ip=br0\nenable_upnp=yes\nenable_natpmp=yes\nsecure_mode=yes\n"
            "system_uptime=yes\nupnp_forward_chain=upnp\nupnp_nat_chain=upnp\n"
            "allow 1024-65535 10.0.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
  // The daemon goes to the background first; only then does it write its pid file and open its ports.
  std::string pid;
  wait_until([&] {
    pid = g.pids();
    return !pid.empty() && trimmed(g.sb.read_file("/var/run/upnpd.pid")) == pid && has(g.sb.sh("ss -lun").out, ":5351");
  });
  ASSERT_NE(pid, "");
  EXPECT_EQ(trimmed(g.sb.read_file("/var/run/upnpd.pid")), pid);
  // NAT-PMP answers on the LAN side.
  EXPECT_TRUE(has(g.sb.sh("ss -lun").out, ":5351"));

  // Running: a start only signals it.
  ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
  EXPECT_EQ(g.pids(), pid);
  // The daemon rereads no file: a changed configuration gets a fresh daemon that reads it.
  ASSERT_EQ(g.sb.sh("ip addr add 10.0.8.1/24 dev br0").status, 0);
  g.sb.nvram_set("lan_ipaddr", "10.0.8.1");
  ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
  EXPECT_TRUE(has(g.sb.read_file("/tmp/upnpd.conf"), "\nallow 1024-65535 10.0.8.0/24 1024-65535\n"));
  std::string fresh;
  EXPECT_TRUE(wait_until([&] {
    fresh = g.pids();
    return !fresh.empty() && fresh != pid && trimmed(g.sb.read_file("/var/run/upnpd.pid")) == fresh;
  })) << fresh;
  EXPECT_EQ(trimmed(g.sb.sh("tr '\\0' ' ' < /proc/" + fresh + "/cmdline").out),
            "upnpd -f /tmp/upnpd.conf -P /var/run/upnpd.pid");
  pid = fresh;
  // No WAN at all: the daemon is left alone, even when switched off.
  g.sb.nvram_set_all({{"wan_proto", "disabled"}, {"upnp_enable", "0"}});
  ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
  EXPECT_EQ(g.pids(), pid);
  g.sb.nvram_set("wan_proto", "dhcp");
  ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
  EXPECT_EQ(g.pids(), "");
  EXPECT_FALSE(g.sb.file_exists("/var/run/upnpd.pid"));
}

TEST(Upnpd, AHostileInterfaceNameStartsNothing) {
  for (const char *bad : {"ixp1\nlistening_ip=0.0.0.0", "ixp1 br0", "../ixp1"}) {
    SCOPED_TRACE(bad);
    Gateway g;
    g.sb.nvram_set("lan_ifname", bad);
    ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
    EXPECT_EQ(g.pids(), "");
    EXPECT_FALSE(g.sb.file_exists("/tmp/upnpd.conf"));
    EXPECT_TRUE(g.sb.logged("lan_ifname: '"));
    // The same router with the name put right: the real daemon takes rc's file and runs, so only
    // the value kept it down.
    g.sb.nvram_set("lan_ifname", "br0");
    ASSERT_EQ(g.sb.rc({"upnpd", "start"}).status, 0);
    std::string pid;
    EXPECT_TRUE(wait_until([&] {
      pid = g.pids();
      return !pid.empty() && trimmed(g.sb.read_file("/var/run/upnpd.pid")) == pid;
    })) << g.sb.read_file("/tmp/upnpd.conf");
    EXPECT_TRUE(has(g.sb.read_file("/tmp/upnpd.conf"), "\nlistening_ip=br0\n"));
  }
}

}  // namespace
