// The captive portals, run by the real rc in the sandbox. The portal daemons are not packaged: their
// files are checked as text, and chilli's ip-up and ip-down scripts are run with chilli's variables
// against a recording iptables, so the commands they give are seen word by word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using argv = std::vector<std::string>;
using text_lines::has;

struct Portal {
  Sandbox sb;
  Portal() {
    sb.add_standin("/usr/local/sbin/chilli");
    sb.add_standin("/usr/local/sbin/iptables");
    sb.add_standin("/usr/bin/wget");
    sb.add_standin("/usr/local/sbin/cron");
    sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}, {"wan_ipaddr", "198.51.100.2"},
                      {"chilli_interface", "wlan0"}, {"hotss_interface", "wlan0"}});
  }
  // Runs a script chilli would run, with its environment.
  std::vector<argv> run_script(const std::string &path, const std::string &dev = "tun0") {
    // The iptables record holds every earlier command in the sandbox too. Its length is noted
    // first so that only this script's commands are returned: after an ip-up of 12 commands, an
    // ip-down run skips those 12.
    size_t before = sb.commands_of("iptables").size();
    sb.sh("DEV='" + dev + "' NET=10.1.0.0 MASK=255.255.255.0 sh " + path);
    std::vector<argv> all = sb.commands_of("iptables");
    return std::vector<argv>(all.begin() + before, all.end());
  }
};

TEST(Chilli, TheUsersPortalFilesAndScripts) {
  Portal p;
  p.sb.nvram_set_all({{"chilli_enable", "1"},
                      {"log_enable", "1"},
                      {"log_level", "1"},
                      {"chilli_radius", "radius1.example.net"},
                      {"chilli_backup", "10.9.9.9"},
                      {"chilli_pass", "rad secret"},
                      {"chilli_url", "https://login.example.net/hotspot.php"},
                      {"chilli_uamsecret", "uam"},
                      {"chilli_uamallowed", "www.example.org,10.2.0.0/16"}});
  // a leading dot is chilli's form for every host under a domain
  p.sb.nvram_set_all({{"chilli_uamdomain", "example.com .example.net"}, {"chilli_net", "10.1.0.0/24"},
                      {"chilli_macauth", "1"}, {"wan_get_dns", "1.1.1.1 8.8.8.8 9.9.9.9"},
                      {"fon_userlist", "alice=wonder bob carol=c:x"},
                      {"chilli_additional", "swapoctets\r\nlocalusers_x 1\r\n"}});
  // An assertion, because everything below reads files and commands that exist only if the start
  // worked.
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);

  // The whole file is compared, so the order of the lines counts and an extra line fails. Of the
  // three servers in wan_get_dns only the first two become dns1 and dns2. The space-separated
  // uamdomain list gives one line per domain, while the comma-separated uamallowed list stays on
  // one line. The user's additional lines come last.
  EXPECT_EQ(p.sb.read_file("/tmp/chilli/chilli.conf"),
            "ipup /tmp/chilli/ip-up.sh\nipdown /tmp/chilli/ip-down.sh\n"
            "radiusserver1 radius1.example.net\nradiusserver2 10.9.9.9\nradiussecret rad secret\n"
            "dhcpif wlan0\nuamserver https://login.example.net/hotspot.php\n"
            "localusers /tmp/chilli/fonusers.local\ndns1 1.1.1.1\ndns2 8.8.8.8\nuamsecret uam\nuamanydns\n"
            "uamallowed www.example.org,10.2.0.0/16\nuamdomain example.com\nuamdomain .example.net\n"
            "net 10.1.0.0/24\nmacauth\nmacpasswd password\nswapoctets\nlocalusers_x 1\n");
  // The start also writes the setting back to nvram with its CR LF line ends turned into plain LF.
  EXPECT_EQ(p.sb.nvram_get("chilli_additional"), "swapoctets\nlocalusers_x 1\n");
  // Each entry is split at its first "=", so carol keeps the colon in "c:x". An entry without "=",
  // here bob, has no password and gets no line.
  EXPECT_EQ(p.sb.read_file("/tmp/chilli/fonusers.local"), "alice:wonder\ncarol:c:x\n");
  // Both files hold secrets in plain text, the RADIUS and UAM secrets in one and the users'
  // passwords in the other, so only the owner may read them.
  for (const char *f : {"/tmp/chilli/chilli.conf", "/tmp/chilli/fonusers.local"}) EXPECT_EQ(mode_of(p.sb, f), "600") << f;
  EXPECT_EQ(mode_of(p.sb, "/tmp/chilli"), "700");
  EXPECT_EQ(mode_of(p.sb, "/tmp/chilli/ip-up.sh"), "700");
  EXPECT_FALSE(p.sb.file_exists("/tmp/chilli/hotss.conf"));

  // The count is asserted before element 0 is used, and it also shows that one start launches one
  // daemon.
  ASSERT_EQ(p.sb.commands_of("chilli").size(), 1u);
  EXPECT_EQ(p.sb.commands_of("chilli")[0], (argv{"chilli", "--statedir=/var/run/chilli1",
                                                 "--pidfile=/var/run/chilli1/chilli.pid", "-c",
                                                 "/tmp/chilli/chilli.conf"}));
  EXPECT_EQ(mode_of(p.sb, "/var/run/chilli1"), "700");
  EXPECT_TRUE(p.sb.logged("chillispot successfully started"));

  // The scripts as chilli runs them: log level 1 drops through logdrop and accepts plainly.
  std::vector<argv> up = p.run_script("/tmp/chilli/ip-up.sh");
  // Every insert has a matching delete ahead of it, so running the script again replaces its rules
  // instead of stacking copies. Entries 0 to 2 delete and 3 to 5 insert the tunnel's accepts; 6
  // and 7 are the pair that drops wlan0 packets from outside the portal's network; 8 and 9 are the
  // SNAT pair, built from wan_ifname and wan_ipaddr. The ip-down check below picks entries by
  // these positions.
  std::vector<argv> want_up = {
      {"iptables", "-D", "INPUT", "-i", "tun0", "-j", "ACCEPT"},
      {"iptables", "-D", "FORWARD", "-i", "tun0", "-j", "ACCEPT"},
      {"iptables", "-D", "FORWARD", "-o", "tun0", "-j", "ACCEPT"},
      {"iptables", "-I", "INPUT", "-i", "tun0", "-j", "ACCEPT"},
      {"iptables", "-I", "FORWARD", "-i", "tun0", "-j", "ACCEPT"},
      {"iptables", "-I", "FORWARD", "-o", "tun0", "-j", "ACCEPT"},
      {"iptables", "-t", "filter", "-D", "INPUT", "-i", "wlan0", "!", "-s", "10.1.0.0/255.255.255.0", "-j", "logdrop"},
      {"iptables", "-t", "filter", "-I", "INPUT", "-i", "wlan0", "!", "-s", "10.1.0.0/255.255.255.0", "-j", "logdrop"},
      {"iptables", "-t", "nat", "-D", "POSTROUTING", "-o", "ixp1", "-s", "10.1.0.0/255.255.255.0", "-j", "SNAT",
       "--to-source=198.51.100.2"},
      {"iptables", "-t", "nat", "-I", "POSTROUTING", "-o", "ixp1", "-s", "10.1.0.0/255.255.255.0", "-j", "SNAT",
       "--to-source=198.51.100.2"},
  };
  EXPECT_EQ(up, want_up);
  // This step is a write to /proc and not an iptables command, so the recording cannot show it and
  // the script's text is searched instead.
  EXPECT_TRUE(has(p.sb.read_file("/tmp/chilli/ip-up.sh"), "echo 1 > '/proc/sys/net/ipv4/conf/wlan0/rp_filter'\n"));
  std::vector<argv> down = p.run_script("/tmp/chilli/ip-down.sh");
  // ip-down gives just the delete half of ip-up, in the same order: entries 0, 1, 2, 6 and 8. A
  // rule added to ip-up needs its delete here, or it would outlive the tunnel.
  EXPECT_EQ(down, (std::vector<argv>{want_up[0], want_up[1], want_up[2], want_up[6], want_up[8]}));
  // chilli's own variables stay one word each.
  std::vector<argv> odd = p.run_script("/tmp/chilli/ip-down.sh", "tun0 -j DROP");
  ASSERT_FALSE(odd.empty());
  // The device stays the fifth of seven words. If the script used DEV without quotes, the shell
  // would split it and iptables would get nine words, with a DROP target among them.
  EXPECT_EQ(odd[0], (argv{"iptables", "-D", "INPUT", "-i", "tun0 -j DROP", "-j", "ACCEPT"}));
}

TEST(Chilli, HostileValuesAddNoLineAndNoCommand) {
  // Each row sets one key to a bad value. The text in absent must not turn up in any generated
  // file, and log is the start of the message expected for the refused value. Most rows stop at
  // the opening quote, so they don't depend on how the value is printed; the password row spells
  // out the masked form. A null log means that no message is checked.
  struct {
    const char *key, *value, *absent, *log;
  } cases[] = {
      {"chilli_radius", "r.example.net\nipup /tmp/evil.sh", "evil", "chilli_radius: '"},
      {"chilli_pass", "x\nipup /tmp/evil.sh", "evil", "chilli_pass: '********' is not a text without control characters, skipped"},
      {"chilli_url", "https://x/ y\nipup /tmp/evil.sh", "evil", "chilli_url: '"},
      {"chilli_uamdomain", "ok.example.com evil;reboot", "evil", "chilli_uamdomain: '"},
      {"chilli_uamdomain", "ok.example.com ..evil.example", "evil", "chilli_uamdomain: '..evil.example' is not a list of domains"},
      {"chilli_net", "10.1.0.0/24\nipup /tmp/evil.sh", "evil", "chilli_net: '"},
      {"chilli_radiusnasid", "nas one", "nas one", "chilli_radiusnasid: '"},
      {"chilli_interface", "wlan0\nipup /tmp/evil.sh", "evil", "chilli_interface: '"},
      {"chilli_interface", "wlan0 -j DROP", "DROP", "chilli_interface: '"},
      {"wan_ipaddr", "1.2.3.4;reboot", "reboot", nullptr},
  };
  // Every row gets a new sandbox, so neither a file nor a log line from an earlier row can decide
  // the result of a later one.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    Portal p;
    // The row's key is set after the baseline, which is how the chilli_interface and wan_ipaddr
    // rows replace the values from Portal.
    p.sb.nvram_set_all({{"chilli_enable", "1"}, {c.key, c.value}});
    // A bad value is skipped on its own; the start as a whole still succeeds.
    ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
    // A value may land in the configuration, in the scripts or, like the interface, in both, so
    // the three texts are joined and searched together.
    std::string all = p.sb.read_file("/tmp/chilli/chilli.conf") + p.sb.read_file("/tmp/chilli/ip-up.sh") +
                      p.sb.read_file("/tmp/chilli/ip-down.sh");
    EXPECT_FALSE(has(all, c.absent)) << all;
    if (c.log) EXPECT_TRUE(p.sb.logged(c.log));
    // sh -n parses a script without running it. It would catch a quote or a command left half
    // written where a value was dropped, and it fails as well if a script is missing.
    EXPECT_EQ(p.sb.sh("sh -n /tmp/chilli/ip-up.sh && sh -n /tmp/chilli/ip-down.sh").status, 0);
    // The value of a secret is not shown.
    if (std::string(c.key) == "chilli_pass") EXPECT_FALSE(p.sb.logged("evil"));
  }
}

// Unlike "wlan0 -j DROP" in the table above, this name has no space and, at 12 characters, is
// within the kernel's limit of 15. It is therefore used, and the quoting in the script has to
// carry it unchanged.
TEST(Chilli, AnOddInterfaceNameIsOneQuotedWord) {
  Portal p;
  p.sb.nvram_set("chilli_enable", "1");
  p.sb.nvram_set("chilli_interface", "wl0';reboot;'");  // a name the kernel would take
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  std::vector<argv> up = p.run_script("/tmp/chilli/ip-up.sh");
  // Guards the index below: six tunnel commands come first, then the delete and insert of the
  // filter rule.
  ASSERT_GE(up.size(), 8u);
  // Logging is not enabled in this test, so the target is plain DROP where the first test has
  // logdrop.
  EXPECT_EQ(up[6], (argv{"iptables", "-t", "filter", "-D", "INPUT", "-i", "wl0';reboot;'", "!", "-s",
                         "10.1.0.0/255.255.255.0", "-j", "DROP"}));
  // Had the quote in the name ended the script's own quoting, "reboot" would have become a command
  // of its own.
  EXPECT_TRUE(p.sb.commands_of("reboot").empty());
}

TEST(Chilli, TheHostedServiceItsPresetAndItsRegistration) {
  Portal p;
  p.sb.nvram_set_all({{"hotss_enable", "1"}, {"hotss_operatorid", "op1"}, {"hotss_locationid", "loc22"},
                      {"hotss_name", "CityNetHotspotService"}, {"hotss_radius1", "radius1.hotspot.example"},
                      {"hotss_radius2", "radius2.hotspot.example"}, {"hotss_secret", "shared"},
                      {"hotss_login_host", "login.hotspot.example"}, {"hotss_domain", "key.hotspot.example"},
                      {"hotss_reg_host", "reg.hotspot.example"}, {"hotss_wg_host", "pay.example.com"},
                      {"hotss_wg_allowed", "192.0.2.1,192.0.2.2 198.51.100.0/24,192.0.2.9"},
                      {"hotss_wg_domains", ".pay.example.com,example.org"}, {"wan_dns", "9.9.9.9"},
                      {"wl0_hwaddr", "00:11:22:33:44:55"}, {"et0macaddr_safe", "00:11:22:33:44:54"},
                      {"cron_enable", "1"}});
  // A user's portal file from before: the hosted service's file must be the one read.
  p.sb.sh("mkdir -p /tmp/chilli && chmod 700 /tmp/chilli && echo stale > /tmp/chilli/chilli.conf");
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);

  // Several lines are put together from more than one setting. The operator and location give the
  // NAS id op1_loc22 and the query of the home page, and hotss_secret serves as both the RADIUS
  // and the UAM secret. The walled garden host shares a line with the login host, and the space in
  // hotss_wg_allowed splits its four entries into two uamallowed lines of two.
  EXPECT_EQ(p.sb.read_file("/tmp/chilli/hotss.conf"),
            "ipup /tmp/chilli/ip-up.sh\nipdown /tmp/chilli/ip-down.sh\n"
            "radiusserver1 radius1.hotspot.example\nradiusserver2 radius2.hotspot.example\nradiussecret shared\n"
            "dhcpif wlan0\nuamserver https://login.hotspot.example/customer/hotspotlogin.php\ndns1 9.9.9.9\n"
            "uamsecret shared\nuamanydns\nradiusnasid op1_loc22\n"
            "uamhomepage https://login.hotspot.example/customer/index.php?operator=op1&location=loc22\n"
            "coaport 3799\ncoanoipcheck\ndomain key.hotspot.example\n"
            "uamallowed pay.example.com,login.hotspot.example\nuamallowed 192.0.2.1,192.0.2.2\n"
            "uamallowed 198.51.100.0/24,192.0.2.9\nuamdomain .pay.example.com,example.org\ninterval 300\n");
  EXPECT_EQ(mode_of(p.sb, "/tmp/chilli/hotss.conf"), "600");
  EXPECT_FALSE(p.sb.file_exists("/tmp/chilli/chilli.conf"));
  EXPECT_EQ(p.sb.commands_of("chilli")[0].back(), "/tmp/chilli/hotss.conf");
  // The test set neither key: starting the hosted service switches chilli on and leaves "0" in
  // chilli_def_enable. That mark is what later lets a start switch chilli off again once the
  // hosted service is disabled.
  EXPECT_EQ(p.sb.nvram_get("chilli_enable"), "1");
  EXPECT_EQ(p.sb.nvram_get("chilli_def_enable"), "0");
  // The SSID preset, at most 32 bytes.
  EXPECT_EQ(p.sb.nvram_get("wl0_ssid"), std::string("CityNetHotspotService-op1_loc22").substr(0, 32));
  EXPECT_LE(p.sb.nvram_get("wl0_ssid").size(), 32u);
  EXPECT_EQ(p.sb.nvram_get("hotss_preconfig"), "1");

  // The registration: one URL argument, in the background; the key is kept once it went through.
  ASSERT_TRUE(wait_until([&] { return !p.sb.nvram_get("hotss_remotekey").empty(); }, 10));
  std::string key = p.sb.nvram_get("hotss_remotekey");
  EXPECT_EQ(key.size(), 12u);
  ASSERT_EQ(p.sb.commands_of("wget").size(), 1u);
  // The URL contains "&", which a shell would take as the end of a command, so it must arrive as a
  // single word. The mac field is wl0_hwaddr with its colons turned into dashes.
  EXPECT_EQ(p.sb.commands_of("wget")[0],
            (argv{"wget", "-q", "-T", "20", "-O", "/dev/null",
                  "http://reg.hotspot.example/up.php?mac=00-11-22-33-44-55&operator=op1&location=loc22&remotekey=" +
                      key}));
  EXPECT_TRUE(p.sb.logged("hotspotsystem successfully started"));
  // cron was stopped and started around it, for the keep-alive job.
  EXPECT_TRUE(has(p.sb.read_file("/tmp/cron.d/hotss_checkalive"), "reg.hotspot.example/up.php"));

  // Back to the user's own portal: the hosted service's file goes.
  p.sb.nvram_set("hotss_enable", "0");
  // The hosted start left this key at "0". If it stayed while hotss_enable is off, the next start
  // would switch chilli off instead of starting the user's portal.
  p.sb.nvram_unset("chilli_def_enable");
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  EXPECT_FALSE(p.sb.file_exists("/tmp/chilli/hotss.conf"));
  // The first back() takes the latest chilli command and the second its last word, the file given
  // after -c.
  EXPECT_EQ(p.sb.commands_of("chilli").back().back(), "/tmp/chilli/chilli.conf");
}

TEST(Chilli, AFailedRegistrationIsNotRecordedAndTheKeyIsTheMacs) {
  Portal p;
  // This replaces the wget from Portal. The call is still recorded, but it ends with status 4, as
  // a failed download does.
  p.sb.add_standin("/usr/bin/wget", {.status = 4});
  p.sb.nvram_set_all({{"hotss_enable", "1"}, {"hotss_operatorid", "op1"}});
  p.sb.nvram_set("hotss_locationid", "loc&reboot");  // not an identifier: no preset, no registration
  p.sb.nvram_set_all({{"hotss_reg_host", "reg.hotspot.example"}, {"wl0_hwaddr", "00:11:22:33:44:55"},
                      {"et0macaddr_safe", "00:11:22:33:44:54"}, {"hotss_customuamproto", ""},
                      {"hotss_login_host", "login.hotspot.example"}});
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  EXPECT_TRUE(p.sb.commands_of("wget").empty());
  EXPECT_EQ(p.sb.nvram_get("wl0_ssid"), "");
  // The refused location must not reach the configuration through the NAS id or the home page
  // address either.
  EXPECT_FALSE(has(p.sb.read_file("/tmp/chilli/hotss.conf"), "reboot"));

  // With a valid location the same setup now registers, which shows that the location alone held
  // it back.
  p.sb.nvram_set("hotss_locationid", "loc22");
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  // The result of the wait is not checked here, because the count below fails if no call came.
  // That count covers both starts, so a late call from the first one would make it two.
  wait_until([&] { return !p.sb.commands_of("wget").empty(); }, 10);
  ASSERT_EQ(p.sb.commands_of("wget").size(), 1u);
  // The background registration ends: no rc is left.
  EXPECT_TRUE(wait_until([&] { return p.sb.sh("pidof rc").status != 0; }, 10));
  // Checked only after the background rc has ended. Earlier, the key could be empty merely because
  // the registration was still running.
  EXPECT_EQ(p.sb.nvram_get("hotss_remotekey"), "");
  // The key from the board's MAC (MD5 of "00:11:22:33:44:54"), the scheme https by default.
  std::string url = p.sb.commands_of("wget")[0].back();
  // The key comes from et0macaddr_safe, which ends in 54, and not from wl0_hwaddr, which ends in
  // 55 and is the address sent as mac.
  EXPECT_TRUE(has(url, "&remotekey=827700472783")) << url;
  EXPECT_TRUE(has(p.sb.read_file("/tmp/chilli/hotss.conf"), "uamhomepage https://login.hotspot.example/"));
}

TEST(Chilli, TheHostedServiceSwitchedOffTurnsChilliOffAndARunningOneIsReloaded) {
  Portal p;
  // The daemon has to stay alive here, so that the second start finds a running process to reload
  // and the third has one to stop.
  p.sb.add_standin("/usr/local/sbin/chilli", {.stay_alive = true});
  p.sb.nvram_set("chilli_enable", "1");
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  // Without a live process the reload below would prove nothing, so the test stops here if there
  // is none.
  ASSERT_NE(trimmed(p.sb.sh("pidof chilli").out), "");
  // The pid file the daemon writes where it was told: the reload goes to that process.
  ASSERT_EQ(p.sb.sh("pidof chilli > /var/run/chilli1/chilli.pid").status, 0);
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  // Still the one command from the first start: a running daemon is told to read its file again
  // and no second one is launched.
  EXPECT_EQ(p.sb.commands_of("chilli").size(), 1u);
  EXPECT_TRUE(p.sb.logged("chilli: config reloaded"));
  EXPECT_TRUE(wait_until([&] { return p.sb.signals_of("chilli") == std::vector<int>{1}; }));

  // The state a hosted service leaves behind when it is switched off: chilli is enabled, the mark
  // is "0" and hotss_enable is not set. The start then acts as a stop.
  p.sb.nvram_set("chilli_def_enable", "0");
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  EXPECT_EQ(p.sb.nvram_get("chilli_enable"), "0");
  // The mark has to be gone and not just empty. It works once, so a user who enables chilli
  // afterwards is not switched off again.
  EXPECT_FALSE(p.sb.nvram_exists("chilli_def_enable"));
  // There is no waiting here: the daemon must already have ended when rc returns.
  EXPECT_EQ(p.sb.sh("pidof chilli").out, "");
  for (const char *f : {"/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh", "/var/run/chilli1"})
    EXPECT_FALSE(p.sb.file_exists(f)) << f;
}

// Both values from Portal are overridden, but wan_ifname and wan_ipaddr stay set. The scripts must
// go by wan_proto and not by those leftovers.
TEST(Chilli, ThePortalOnTheBridgeAndNoWan) {
  Portal p;
  p.sb.nvram_set_all({{"chilli_enable", "1"}, {"chilli_interface", "br0"}, {"wan_proto", "disabled"}});
  ASSERT_EQ(p.sb.rc({"chilli", "start"}).status, 0);
  std::string up = p.sb.read_file("/tmp/chilli/ip-up.sh");
  // On wlan0 the drop of foreign source addresses is the rule written with "-t filter", and on the
  // bridge it is left out. The tunnel's accept rules name no table, so they do not disturb this
  // search.
  EXPECT_FALSE(has(up, "-t filter"));
  // With no WAN there is no outgoing interface or address to put in the rule, so MASQUERADE
  // without -o takes the place of SNAT. The text is searched unexpanded, since NET and MASK get
  // their values only when chilli runs the script.
  EXPECT_TRUE(has(up, "iptables -t nat -I POSTROUTING -s \"$NET/$MASK\" -j MASQUERADE\n"));
}

TEST(Wifidog, TheFileAndTheRuleToTheAuthenticationServer) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/wifidog");
  sb.add_standin("/usr/local/sbin/iptables");
  // The password carries a line break and the opening of a rule set. If it were written as it
  // stands, it would start a second known-users block in the file.
  sb.nvram_set_all({{"wd_enable", "1"}, {"router_name", "gw1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"},
                    {"wd_iface", "br0"}, {"wd_gwport", "2060"}, {"wd_httpdcon", "10"}, {"wd_httpdname", "WiFiDog"},
                    {"wd_interval", "60"}, {"wd_timeout", "5"}, {"wd_maclist", "00:11:22:33:44:55,00:11:22:33:44:66"},
                    {"wd_hostname", "auth.example.net"}, {"wd_sslavailable", "1"}, {"wd_sslport", "443"},
                    {"wd_httpport", "80"}, {"wd_auth", "1"}, {"wd_username", "gw"},
                    {"wd_password", "pw\nFirewallRuleSet known-users {"}, {"wd_path", "/wifidog/"}});
  ASSERT_EQ(sb.rc({"wifidog", "start"}).status, 0);
  // HTTPDUserName is followed directly by Path: the refused password leaves no line behind, not
  // even an empty one. The known-users block appears once, with its own rule, and wd_sslavailable
  // "1" is written as "yes".
  EXPECT_EQ(sb.read_file("/tmp/wifidog/wifidog.conf"),
            "GatewayID gw1\nExternalInterface ixp1\nGatewayInterface br0\nGatewayPort 2060\nHTTPDMaxConn 10\n"
            "HTTPDName WiFiDog\nCheckInterval 60\nClientTimeout 5\n"
            "TrustedMACList 00:11:22:33:44:55,00:11:22:33:44:66\nAuthServer {\nHostname auth.example.net\n"
            "SSLAvailable yes\nSSLPort 443\nHTTPPort 80\nHTTPDUserName gw\nPath /wifidog/\n}\n"
            "FirewallRuleSet validating-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
            "FirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
            "FirewallRuleSet unknown-users {\nFirewallRule allow udp port 53\nFirewallRule allow tcp port 53\n"
            "FirewallRule allow udp port 67\nFirewallRule allow tcp port 67\n}\n"
            "FirewallRuleSet locked-users {\nFirewallRule block to 0.0.0.0/0\n}\n");
  EXPECT_TRUE(sb.logged("wd_password: '********' is not a text without control characters, skipped"));
  EXPECT_EQ(mode_of(sb, "/tmp/wifidog/wifidog.conf"), "600");
  EXPECT_EQ(sb.commands_of("wifidog")[0], (argv{"wifidog", "-c", "/tmp/wifidog/wifidog.conf"}));
  // The rule is deleted before it is inserted, so a restart does not add a second copy.
  EXPECT_EQ(sb.commands_of("iptables"),
            (std::vector<argv>{{"iptables", "-D", "FORWARD", "-i", "br0", "-d", "auth.example.net", "-j", "ACCEPT"},
                               {"iptables", "-I", "FORWARD", "-i", "br0", "-d", "auth.example.net", "-j", "ACCEPT"}}));

  // A server name that is an option adds no rule.
  sb.nvram_set("wd_hostname", "-j DROP");
  ASSERT_EQ(sb.rc({"wifidog", "start"}).status, 0);
  // The two commands are those of the first start; the second start added neither a delete nor an
  // insert.
  EXPECT_EQ(sb.commands_of("iptables").size(), 2u);
  EXPECT_TRUE(sb.logged("wd_hostname: '-j DROP'"));
}

TEST(Splashd, TheFileItsDefaultsAndTheRealStartResult) {
  Sandbox sb;
  // The daemon ends with status 1, so the test can tell a reported result from an assumed one.
  sb.add_standin("/usr/local/sbin/nodogsplash", {.status = 1});
  // The port list mixes two good entries with a bad one in the middle, and the MAC list hides a
  // second configuration line behind a line break.
  sb.nvram_set_all({{"ND_enable", "1"},
                    {"lan_ifname", "br0"},
                    {"ND_ExcludePorts", "8080 22;reboot 443"},
                    {"ND_GatewayName", "Cafe"},
                    {"ND_GatewayAddr", "0.0.0.0"},
                    {"ND_GatewayIPRange", "10.0.0.0"},
                    {"ND_GatewayIPRange_mask", "24"},
                    {"ND_DocumentRoot", "/www/splash"},
                    {"ND_HomePage", "https://cafe.example.com/"},
                    {"ND_ForcedRedirect", "1"},
                    {"ND_MACWhiteList", "00:11:22:33:44:55\nAllowedMACList 00:11:22:33:44:66"}});
  // rc itself still returns 0 when the daemon fails; the failure is told only in the log, which is
  // checked at the end.
  ASSERT_EQ(sb.rc({"splashd", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/nodogsplash.conf"),
            "#\nGatewayInterface\tbr0\nFirewallRuleSet authenticated-users {\n\tFirewallRule allow all\n}\n"
            "FirewallRuleSet preauthenticated-users {\n\tFirewallRule allow udp port 53\n"
            "\tFirewallRule allow tcp port 53\n\tFirewallRule allow tcp port 8080\n\tFirewallRule allow udp port 8080\n"
            "\tFirewallRule allow tcp port 443\n\tFirewallRule allow udp port 443\n}\n"
            "FirewallRuleSet users-to-router {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n"
            "\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 22\n\tFirewallRule allow tcp port 80\n"
            "\tFirewallRule allow tcp port 443\n}\n"
            "GatewayName\tCafe\nGatewayIPRange\t10.0.0.0/24\nWebRoot\t/www/splash\nStatusPage\tstatus.html\n"
            "SplashPage\tsplash.html\nRedirectURL\thttps://cafe.example.com/\nGatewayPort\t2050\n"
            "MaxClients\t250\nPreAuthIdleTimeout\t30\nAuthIdleTimeout\t120\nCheckInterval\t600\n"
            "TrafficControl yes\nDownloadLimit\t0\nUploadLimit\t0\n");
  // Entries are counted from 1, so the bad port in the middle is entry 2.
  EXPECT_TRUE(sb.logged("ND_ExcludePorts entry 2: port '22;reboot'"));
  // The list is refused as a whole: even its valid first address is missing from the file above.
  EXPECT_TRUE(sb.logged("ND_MACWhiteList: '"));
  EXPECT_EQ(sb.commands_of("nodogsplash")[0], (argv{"nodogsplash", "-c", "/tmp/nodogsplash.conf"}));
  // The daemon's own exit status is passed on in the message, and the success message must not
  // appear beside it.
  EXPECT_TRUE(sb.logged("nocatsplash daemon failed to start (status 1)"));
  EXPECT_FALSE(sb.logged("nocatsplash daemon successfully started"));
}

}  // namespace
