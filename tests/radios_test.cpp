// The radios, run by the real rc in the sandbox. No radio exists here: iw, iwconfig, ifconfig and the
// daemons are recording stand-ins while rc configures, and Debian's hostapd and wpa_supplicant 2.10
// then read every generated file (with no radio they parse the whole file and fail at the driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using argv_t = std::vector<std::string>;

// The few keys the device's daemons know and Debian's 2.10 does not; they are taken out before the
// real daemon reads a file, nowhere else.
const char *const device_only_hostapd_keys[] = {
    "noscan", "dynamic_ht40", "no_country_ie", "frequency", "apup", "require_he", "signal_connect", "signal_stay",
    "signal_poll_time", "signal_strikes", "vht_oper_centr_freq_seg0_idx_freq", "vht_oper_centr_freq_seg1_idx_freq",
    "he_oper_centr_freq_seg0_idx_freq", "he_oper_centr_freq_seg1_idx_freq"};
// Only the copy handed to the real daemon loses these keys. The generated file keeps them, which
// is why the mesh test can still require "noscan=1" in it.
const char *const device_only_supplicant_keys[] = {"htmode", "smps", "noscan"};

// Builds the pattern for grep -E from one of the key lists; N comes from the array, so a list can
// grow without a change here. For the supplicant list the result is
// "^[[:space:]]*(htmode|smps|noscan)=". Leading blanks are allowed because fields inside a network
// block are indented by a tab, and the closing "=" keeps a key from matching a longer one that
// begins with it.
template <size_t N>
std::string key_filter(const char *const (&keys)[N]) {
  std::string re = "^[[:space:]]*(";
  for (size_t i = 0; i < N; i++) re += std::string(i ? "|" : "") + keys[i];
  return re + ")=";
}

using text_lines::has_line;

struct Radios {
  Sandbox sb;
  explicit Radios(int radios = 1,
                  const std::string &caps = "wlan0:2ghz,5ghz,ht,vht,ht_capa=0x19ef,vht_capa=0x338001b2,ant=3/3 "
                                            "wlan1:2ghz,ht,ht_capa=0x19ef,ant=3/3") {
    // The real daemons, kept before the stand-ins take their names.
    sb.sh("cp /usr/sbin/hostapd /usr/local/bin/hostapd.real && "
          "cp /usr/sbin/wpa_supplicant /usr/local/bin/wpa_supplicant.real");
    for (const char *p : {"/usr/sbin/iw", "/usr/sbin/iwconfig", "/usr/sbin/ifconfig", "/usr/sbin/hostapd",
                          "/usr/sbin/wpa_supplicant", "/usr/bin/startservice"})
      sb.add_standin(p);
    sb.set_env("RC_BOARD_RADIOS", std::to_string(radios));
    sb.set_env("RC_BOARD_WIFI", caps);
    sb.nvram_set_all({{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "disabled"}});
  }
  void set(const std::map<std::string, std::string> &nv) { sb.nvram_set_all(nv); }
  RunResult configure() { return sb.rc({"configurewifi", "start"}); }
  // What Debian's hostapd says of a generated file (device-only keys removed).
  std::string hostapd_reads(const std::string &path) {
    return sb.sh("grep -v -E '" + key_filter(device_only_hostapd_keys) + "' " + path +
                 " > /tmp/peer.conf; hostapd.real /tmp/peer.conf 2>&1")
        .out;
  }
  std::string supplicant_reads(const std::string &path, const std::string &opts = "-Dnl80211") {
    return sb.sh("grep -v -E '" + key_filter(device_only_supplicant_keys) + "' " + path +
                 " > /tmp/peer.conf; wpa_supplicant.real " + opts + " -iwlan0 -c /tmp/peer.conf 2>&1")
        .out;
  }
  // The daemons are started without waiting: a start is in the log once its stand-in ran. The runs
  // of name, once there are n of them (or after a bounded wait).
  std::vector<argv_t> runs(const std::string &name, size_t n) {
    std::vector<argv_t> c;
    wait_until([&] { return (c = sb.commands_of(name)).size() >= n; }, 5);
    return c;
  }
};

// Judges the output of a real daemon. The driver failure is the sign of success: the daemon gets
// that far only after it has accepted the file, so its message must be there. The other three
// texts are complaints about the content and must be absent. what names the case in the failure
// message.
void expect_peer_accepts(const std::string &said, const std::string &what) {
  EXPECT_NE(said.find("Failed to initialize driver 'nl80211'"), std::string::npos) << what << "\n" << said;
  EXPECT_EQ(said.find("unknown configuration item"), std::string::npos) << what << "\n" << said;
  EXPECT_EQ(said.find("unknown network field"), std::string::npos) << what << "\n" << said;
  EXPECT_EQ(said.find("Line "), std::string::npos) << what << "\n" << said;
}

// A file of the radio's secrets as configured: there, and only its owner reads it.
std::string secret_file(Radios &r, const std::string &path, const std::string &what) {
  std::string conf = r.sb.read_file(path);
  EXPECT_NE(conf, "") << what;
  EXPECT_EQ(mode_of(r.sb, path), "600") << what;
  return conf;
}

// Each of lines stands in conf as a whole line.
void expect_lines(const std::string &conf, const std::vector<std::string> &lines, const std::string &what) {
  for (const std::string &l : lines) EXPECT_TRUE(has_line(conf, l)) << what << ": " << l << "\n" << conf;
}

// The real wpa_supplicant takes the station's file, and rc started it once: that start (none when
// it did not start exactly once).
argv_t supplicant_start(Radios &r, const std::string &what) {
  expect_peer_accepts(r.supplicant_reads("/tmp/wlan0_wpa_supplicant.conf"), what);
  std::vector<argv_t> started = r.runs("wpa_supplicant", 1);
  EXPECT_EQ(started.size(), 1u) << what;
  return started.size() == 1 ? started[0] : argv_t{};
}

// A radio mode's case: its settings over the common ones, and the lines its file must hold.
struct mode_case {
  const char *name;
  std::map<std::string, std::string> nv;
  std::vector<std::string> lines;
};

// One access point per security mode: the file hostapd reads, and the lines each mode needs.
TEST(Hostapd, EverySecurityModeIsAFileHostapdReads) {
  const std::map<std::string, std::string> radius = {
      {"wlan0_radius_ipaddr", "192.168.1.10"}, {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "s3cret"}};
  auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string> &b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const mode_case cases[] = {
      {"open", {{"wlan0_akm", "disabled"}}, {"ssid=home"}},
      {"psk", {{"wlan0_akm", "psk"}, {"wlan0_crypto", "tkip"}}, {"wpa=1", "wpa_key_mgmt=WPA-PSK ", "wpa_pairwise=TKIP"}},
      {"psk2", {{"wlan0_akm", "psk2"}}, {"wpa=2", "wpa_key_mgmt=WPA-PSK ", "wpa_passphrase=correct horse"}},
      {"psk psk2", {{"wlan0_akm", "psk psk2"}, {"wlan0_crypto", "tkip+aes"}}, {"wpa=3", "wpa_key_mgmt=WPA-PSK "}},
      {"psk3", {{"wlan0_akm", "psk3"}}, {"wpa=2", "wpa_key_mgmt=SAE ", "ieee80211w=2"}},
      {"psk2 psk3", {{"wlan0_akm", "psk2 psk3"}}, {"wpa_key_mgmt=WPA-PSK SAE ", "ieee80211w=1", "sae_require_mfp=1"}},
      {"psk2-sha256", {{"wlan0_akm", "psk2-sha256"}}, {"wpa_key_mgmt=WPA-PSK-SHA256 ", "ieee80211w=2"}},
      {"owe", {{"wlan0_akm", "owe"}}, {"wpa_key_mgmt=OWE ", "ieee80211w=2", "okc=1"}},
      {"wpa2", with({{"wlan0_akm", "wpa2"}}, radius),
       {"wpa_key_mgmt=WPA-EAP ", "ieee8021x=1", "auth_server_addr=192.168.1.10", "auth_server_shared_secret=s3cret"}},
      {"wpa wpa2", with({{"wlan0_akm", "wpa wpa2"}, {"wlan0_acct", "1"}, {"wlan0_acct_ipaddr", "192.168.1.11"},
                         {"wlan0_acct_port", "1813"}, {"wlan0_acct_key", "acct"}},
                        radius),
       {"wpa=3", "acct_server_addr=192.168.1.11"}},
      {"wpa3", with({{"wlan0_akm", "wpa3"}}, radius), {"wpa_key_mgmt=WPA-EAP-SHA256 ", "ieee80211w=2"}},
      {"wpa2-sha256", with({{"wlan0_akm", "wpa2-sha256"}}, radius), {"wpa_key_mgmt=WPA-EAP-SHA256 "}},
      {"wpa3-128", with({{"wlan0_akm", "wpa3-128"}}, radius),
       {"wpa_key_mgmt=WPA-EAP-SUITE-B ", "group_mgmt_cipher=BIP-GMAC-128", "wpa_pairwise=GCMP"}},
      {"wpa3-192", with({{"wlan0_akm", "wpa3-192"}}, radius),
       {"wpa_key_mgmt=WPA-EAP-SUITE-B-192 ", "group_mgmt_cipher=BIP-GMAC-256", "wpa_pairwise=GCMP-256"}},
      {"wpa2-sha384", with({{"wlan0_akm", "wpa2-sha384"}}, radius), {"wpa_key_mgmt=WPA-EAP-SUITE-B-192 "}},
      {"radius", with({{"wlan0_akm", "radius"}}, radius), {"ieee8021x=1", "auth_server_port=1812"}},
      {"wep", {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_key3", "abcde"}, {"wlan0_key", "3"},
               {"wlan0_authmode", "auto"}},
       {"wep_key0=0123456789", "wep_key2=6162636465", "wep_default_key=2", "auth_algs=3"}},
      {"wep default key on a skipped slot",
       {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_key2", "123"}, {"wlan0_key", "2"}},
       {"wep_key0=0123456789", "wep_default_key=0"}},
      {"tkip keeps HT", {{"wlan0_akm", "psk2"}, {"wlan0_crypto", "tkip"}}, {"ieee80211n=1", "wpa_pairwise=TKIP"}},
      {"hostile names",
       {{"wlan0_akm", "psk2"}, {"wlan0_ssid", "evil\nwpa=0"}, {"wlan0_macmode", "deny"},
        {"wlan0_maclist", "00:11:22:33:44:55 nonsense 66:77:88:99:aa:bb"}},
       {"ssid2=6576696c0a7770613d30", "deny_mac_file=/tmp/wlan0_deny", "wpa=2"}},
      {"quotes and blanks", {{"wlan0_akm", "psk2"}, {"wlan0_ssid", "a \"b\" c"}, {"wlan0_wpa_psk", " \"x\" y =z "}},
       {"ssid=a \"b\" c", "wpa_passphrase= \"x\" y =z "}},
      {"hex key", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(64, 'a')}}, {"wpa_psk=" + std::string(64, 'a')}},
  };
  for (const mode_case &c : cases) {
    Radios r;
    r.set({{"wlan0_ssid", "home"}, {"wlan0_net_mode", "mixed"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"},
           {"wlan0_hwaddr", "00:11:22:33:44:55"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"}});
    r.set(c.nv);
    ASSERT_EQ(r.configure().status, 0) << c.name;
    std::string conf = secret_file(r, "/tmp/wlan0_hostap.conf", c.name);
    expect_lines(conf, c.lines, c.name);
    EXPECT_FALSE(has_line(conf, "wpa=0")) << c.name;
    EXPECT_FALSE(has_line(conf, "ieee80211n=0")) << c.name;
    expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), c.name);
    EXPECT_EQ(r.runs("hostapd", 1).size(), 1u) << c.name;
  }
}

TEST(Hostapd, ValuesThatCannotBeSecuredLeaveTheAccessPointOut) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> nv;
    const char *log;
  } cases[] = {
      {"short passphrase", {{"wlan0_wpa_psk", "short"}}, "8 to 63 printable characters"},
      {"passphrase with a new line", {{"wlan0_wpa_psk", "password1\nwpa=0"}}, "8 to 63 printable characters"},
      {"64 characters not hex", {{"wlan0_wpa_psk", std::string(64, 'x')}}, "8 to 63 printable characters"},
      {"SAE with a hex key", {{"wlan0_akm", "psk3"}, {"wlan0_wpa_psk", std::string(64, 'a')}}, "SAE needs a passphrase"},
      {"RADIUS secret with a new line",
       {{"wlan0_akm", "wpa2"}, {"wlan0_radius_ipaddr", "192.168.1.10"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "x\nauth_server_addr=6.6.6.6"}},
       "one line of printable characters"},
      {"RADIUS address not an address",
       {{"wlan0_akm", "wpa2"}, {"wlan0_radius_ipaddr", "evil host"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "k"}},
       "is not an IPv4 address"},
      {"SSID too long", {{"wlan0_ssid", std::string(33, 's')}}, "1 to 32 bytes"},
      {"WEP without a usable key", {{"wlan0_akm", "wep"}, {"wlan0_key1", "123"}}, "no usable WEP key"},
      {"no security word it knows", {{"wlan0_akm", "foo"}}, "wlan0: no access point security for 'foo': not started"},
  };
  for (const Case &c : cases) {
    Radios r;
    r.set({{"wlan0_ssid", "home"}, {"wlan0_akm", "psk2"}, {"wlan0_channel", "2437"}});
    r.set(c.nv);
    ASSERT_EQ(r.configure().status, 0) << c.name;
    EXPECT_FALSE(r.sb.file_exists("/tmp/wlan0_hostap.conf")) << c.name;
    EXPECT_TRUE(r.sb.commands_of("hostapd").empty()) << c.name;
    EXPECT_TRUE(r.sb.logged(c.log)) << c.name;
  }
}

TEST(Hostapd, VirtualAccessPointsAreSectionsOfTheRadiosFile) {
  Radios r;
  // The mesh vif sits between the two access points on purpose. It gets no section in hostapd's
  // file, and the access point after it must still be written.
  r.set({{"wlan0_ssid", "home"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_channel", "2437"},
         {"wlan0_hwaddr", "00:11:22:33:44:55"}, {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
         {"wlan0.1_ssid", "guest"}, {"wlan0.1_akm", "disabled"}, {"wlan0.2_ssid", "mesh"}, {"wlan0.2_mode", "mesh"},
         {"wlan0.3_ssid", "iot"}, {"wlan0.3_akm", "psk2 psk3"}, {"wlan0.3_wpa_psk", "another secret"}});
  ASSERT_EQ(r.configure().status, 0);
  std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
  // The radio itself opens the file with "interface="; the access points after it are added with
  // "bss=", which is how hostapd keeps several networks on one radio in one file.
  EXPECT_TRUE(has_line(conf, "interface=wlan0"));
  EXPECT_TRUE(has_line(conf, "bss=wlan0.1"));
  EXPECT_TRUE(has_line(conf, "bss=wlan0.3"));
  EXPECT_FALSE(has_line(conf, "bss=wlan0.2"));
  // Derived BSSIDs: the base address with the first byte changed by the position.
  EXPECT_TRUE(has_line(conf, "bssid=02:11:22:33:44:55")) << conf;
  // The third vif gets 0A where the first gets 02. Both have the bit 0x02 set, which marks an
  // address as locally administered, so neither can be mistaken for the radio's own address.
  EXPECT_TRUE(has_line(conf, "bssid=0A:11:22:33:44:55")) << conf;
  // The derived address is also stored in the settings, in the same upper-case form as in the
  // file.
  EXPECT_EQ(r.sb.nvram_get("wlan0.3_hwaddr"), "0A:11:22:33:44:55");
  expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), "vifs");
}

// RADIUS secrets as long as hostapd reads a line: the longest is taken, a longer one is refused with
// its server (the access point needs its authentication server; accounting is left out).
TEST(Hostapd, RadiusSecretsAsLongAsHostapdReadsALine) {
  const std::string longest(4068, 'k'), longer(10000, 'k');
  struct {
    const char *name;
    std::string auth, acct;
    bool started, accounting;
  } cases[] = {
      {"longest secrets", longest, longest, true, true},
      {"authentication secret too long", longer, "acct", false, false},
      {"accounting secret too long", "s3cret", longer, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Radios r;
    r.set({{"wlan0_ssid", "home"}, {"wlan0_akm", "wpa2"}, {"wlan0_crypto", "aes"}, {"wlan0_channel", "2437"},
           {"wlan0_radius_ipaddr", "192.168.1.10"}, {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", c.auth},
           {"wlan0_acct", "1"}, {"wlan0_acct_ipaddr", "192.168.1.11"}, {"wlan0_acct_port", "1813"},
           {"wlan0_acct_key", c.acct}});
    ASSERT_EQ(r.configure().status, 0);
    EXPECT_EQ(r.sb.file_exists("/tmp/wlan0_hostap.conf"), c.started);
    EXPECT_EQ(r.runs("hostapd", 1).size(), c.started ? 1u : 0u);
    if (!c.started) {
      EXPECT_TRUE(r.sb.logged("wlan0_radius_key: the RADIUS secret is longer than 4068 characters"));
      continue;
    }
    std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
    EXPECT_EQ(has_line(conf, "acct_server_addr=192.168.1.11"), c.accounting) << conf.substr(0, 4000);
    if (!c.accounting) EXPECT_TRUE(r.sb.logged("wlan0_acct_key: the RADIUS secret is longer than 4068 characters"));
    expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), c.name);
  }
}

// The section of bss in a radio's file ("interface=" or "bss=" up to the next "bss=").
std::string section_of(const std::string &conf, const std::string &bss) {
  size_t at = ("\n" + conf).find("\ninterface=" + bss + "\n");
  if (at == std::string::npos) at = ("\n" + conf).find("\nbss=" + bss + "\n");
  if (at == std::string::npos) return "";
  size_t end = conf.find("\nbss=", at);
  return conf.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Every access point rc bridges names its bridge (EAPOL reaches hostapd through it), whether or not
// <if>_bridged was ever set; a WPA2/WPA3 guest network without a cipher of its own is CCMP, as the
// radio's own network, so hostapd keeps 802.11n for the whole radio.
TEST(Hostapd, VirtualAccessPointsAreBridgedAndCcmpByDefault) {
  Radios r;
  r.set({{"wlan0_ssid", "home"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"},
         {"wlan0_channel", "2437"}, {"wlan0_net_mode", "mixed"}, {"wlan0_vifs", "wlan0.1 wlan0.2"},
         {"wlan0.1_ssid", "guest"}, {"wlan0.1_akm", "psk2"}, {"wlan0.1_wpa_psk", "guest secret"},
         {"wlan0.2_ssid", "iot"}, {"wlan0.2_akm", "psk3"}, {"wlan0.2_wpa_psk", "iot secret1"},
         {"wlan0.2_bridged", "0"}});
  ASSERT_EQ(r.configure().status, 0);
  std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
  struct {
    const char *bss;
    bool bridged;
    const char *pairwise;
  } want[] = {{"wlan0", true, "CCMP"}, {"wlan0.1", true, "CCMP"}, {"wlan0.2", false, "CCMP"}};
  for (const auto &w : want) {
    std::string sec = section_of(conf, w.bss);
    ASSERT_NE(sec, "") << w.bss << "\n" << conf;
    EXPECT_EQ(has_line(sec, "bridge=br0"), w.bridged) << w.bss << "\n" << sec;
    EXPECT_TRUE(has_line(sec, std::string("wpa_pairwise=") + w.pairwise)) << w.bss << "\n" << sec;
  }
  std::string said = r.hostapd_reads("/tmp/wlan0_hostap.conf");
  expect_peer_accepts(said, "vifs");
  EXPECT_EQ(said.find("requires CCMP"), std::string::npos) << said;
}

// A channel the radio does not list is no channel for hostapd: the radio falls back to the automatic
// channel, and the log says why.
TEST(Hostapd, ChannelTheRadioLacksFallsBackToAutomatic) {
  const std::string dual = "wlan0:2ghz,5ghz,ht,vht,ht_capa=0x19ef,vht_capa=0x338001b2,freqs=2412/2437/5180/5200/5500";
  const std::string g = "wlan0:2ghz,ht,ht_capa=0x19ef,freqs=2412/2437/2462";
  struct {
    std::string caps;
    const char *channel;
    std::vector<std::string> lines;
    bool refused;
  } cases[] = {
      {dual, "2400", {"hw_mode=a", "channel=100"}, true},
      {dual, "5170", {"hw_mode=a", "channel=100"}, true},
      {g, "5180", {"hw_mode=g", "channel=6"}, true},
      {dual, "5200", {"hw_mode=a", "channel=40"}, false},
      {g, "2462", {"hw_mode=g", "channel=11"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.caps + " at " + c.channel);
    Radios r(1, c.caps);
    r.set({{"wlan0_ssid", "home"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"},
           {"wlan0_net_mode", "mixed"}, {"wlan0_channel", c.channel}});
    ASSERT_EQ(r.configure().status, 0);
    std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
    expect_lines(conf, c.lines, c.channel);
    EXPECT_EQ(r.sb.logged(std::string("wlan0: the radio has no channel at ") + c.channel +
                          " MHz: the channel is chosen automatically"),
              c.refused);
    expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), c.channel);
  }
}

// A radio whose own section is left out (802.1X handled elsewhere): its first access point starts the
// file, so no later one appends "bss=" to a file without a header.
TEST(Hostapd, FirstSectionAfterOneThatWroteNothing) {
  Radios r;
  // The 8021X radio writes no section, so wlan0.1 is the second interface in the settings but the
  // first in the file. Both vifs are open, which keeps the expected lines independent of keys.
  r.set({{"wlan0_ssid", "home"}, {"wlan0_akm", "8021X"}, {"wlan0_channel", "2437"}, {"wlan0_vifs", "wlan0.1 wlan0.2"},
         {"wlan0.1_ssid", "one"}, {"wlan0.1_akm", "disabled"}, {"wlan0.2_ssid", "two"}, {"wlan0.2_akm", "disabled"}});
  ASSERT_EQ(r.configure().status, 0);
  std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
  // The header has to be at the very start of the file; finding it somewhere later would mean that
  // a section was written before it.
  EXPECT_TRUE(conf.rfind("driver=nl80211\n", 0) == 0) << conf;
  EXPECT_TRUE(has_line(conf, "interface=wlan0.1"));
  EXPECT_TRUE(has_line(conf, "bss=wlan0.2"));
  auto iw = r.sb.commands_of("iw");
  // As the file's leading interface, wlan0.1 has to exist before hostapd starts, so rc creates it
  // with iw.
  EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy0", "interface", "add", "wlan0.1", "type", "managed"}),
            iw.end());
  expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), "8021X radio");
}

TEST(Supplicant, EveryStationModeIsAFileWpaSupplicantReads) {
  const mode_case cases[] = {
      {"psk2", {{"wlan0_akm", "psk2"}}, {"\tkey_mgmt=WPA-PSK ", "\tproto=RSN", "\tpsk=\"correct horse\""}},
      {"psk psk2", {{"wlan0_akm", "psk psk2"}, {"wlan0_crypto", "tkip+aes"}}, {"\tproto=WPA RSN", "\tpairwise=CCMP TKIP"}},
      {"psk3", {{"wlan0_akm", "psk3"}}, {"\tkey_mgmt=SAE ", "\tieee80211w=2"}},
      {"psk2 psk3", {{"wlan0_akm", "psk2 psk3"}}, {"\tkey_mgmt=WPA-PSK SAE ", "\tieee80211w=1"}},
      {"hex key", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(64, 'b')}}, {"\tpsk=" + std::string(64, 'b')}},
      {"hostile name", {{"wlan0_akm", "psk2"}, {"wlan0_ssid", "x\"\n}\nnetwork={"}}, {"\tssid=78220a7d0a6e6574776f726b3d7b"}},
      {"quoted passphrase", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "pa\"ss word"}}, {"\tpsk=\"pa\"ss word\""}},
      {"open with bssid", {{"wlan0_akm", "disabled"}, {"wlan0_bssid", "00:11 :22:33:44:55"}},
       {"\tkey_mgmt=NONE", "\tbssid=00:11:22:33:44:55"}},
      {"wep", {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_key3", "abcde"}, {"wlan0_key", "1"}},
       {"\twep_key0=0123456789", "\twep_key2=6162636465", "\twep_tx_keyidx=0"}},
      {"wep transmit key on a skipped slot",
       {{"wlan0_akm", "wep"}, {"wlan0_key1", "123"}, {"wlan0_key2", "abcde"}, {"wlan0_key", "1"}},
       {"\twep_key1=6162636465", "\twep_tx_keyidx=1"}},
      {"peap", {{"wlan0_akm", "peap wpa2"}, {"wlan0_peap8021xuser", "alice"}, {"wlan0_peap8021xpasswd", "pw\nx=1"},
                {"wlan0_ccmp", "1"}},
       {"\teap=PEAP", "\tidentity=\"alice\"", "\tpassword=70770a783d31", "\tphase1=\"peapver=0\"", "\tkey_mgmt=WPA-EAP "}},
      {"tls", {{"wlan0_akm", "tls 802.1x"}, {"wlan0_tls8021xuser", "bob"}, {"wlan0_tls8021xca", "CA"},
               {"wlan0_tls8021xpem", "PEM"}, {"wlan0_tls8021xprv", "KEY"}, {"wlan0_tls8021xpasswd", "kp"}},
       {"\teap=TLS", "\tca_cert=\"/tmp/wlan0/ca.pem\"", "\tkey_mgmt=IEEE8021X "}},
      {"peap with its CA", {{"wlan0_akm", "peap wpa2"}, {"wlan0_peap8021xuser", "alice"},
                            {"wlan0_peap8021xpasswd", "pw"}, {"wlan0_peap8021xca", "CA"}},
       {"\teap=PEAP", "\tca_cert=\"/tmp/wlan0/ca.pem\""}},
      {"ttls", {{"wlan0_akm", "ttls wpa2"}, {"wlan0_ttls8021xuser", "carol"}, {"wlan0_ttls8021xpasswd", "pw"},
                {"wlan0_ttls8021xphase2", "auth=MSCHAPV2"}},
       {"\teap=TTLS", "\tphase2=\"auth=MSCHAPV2\""}},
      {"leap", {{"wlan0_akm", "leap"}, {"wlan0_leap8021xuser", "dave"}, {"wlan0_leap8021xpasswd", "pw"}},
       {"\teap=LEAP", "\tauth_alg=LEAP"}},
  };
  for (const mode_case &c : cases) {
    Radios r;
    r.set({{"wlan0_mode", "sta"}, {"wlan0_ssid", "upstream"}, {"wlan0_net_mode", "mixed"},
           {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"}});
    r.set(c.nv);
    ASSERT_EQ(r.configure().status, 0) << c.name;
    std::string conf = secret_file(r, "/tmp/wlan0_wpa_supplicant.conf", c.name);
    expect_lines(conf, c.lines, c.name);
    EXPECT_EQ(supplicant_start(r, c.name), (argv_t{"wpa_supplicant", "-P", "/var/run/wlan0_wpa_supplicant.pid", "-B",
                                                 "-Dnl80211", "-iwlan0", "-c", "/tmp/wlan0_wpa_supplicant.conf"}))
        << c.name;
  }
  Radios tls;
  tls.set({{"wlan0_mode", "sta"}, {"wlan0_ssid", "up"}, {"wlan0_akm", "tls"}, {"wlan0_tls8021xprv", "KEY"}});
  tls.configure();
  EXPECT_EQ(mode_of(tls.sb, "/tmp/wlan0"), "700");
  EXPECT_EQ(mode_of(tls.sb, "/tmp/wlan0/user.prv"), "600");
  EXPECT_EQ(tls.sb.read_file("/tmp/wlan0/user.prv"), "KEY");
  // A station whose file names a certificate that cannot be written is not started: without its CA
  // it would not check the server.
  Radios blocked;
  blocked.sb.sh("mkdir -p -m 700 /tmp/wlan0/ca.pem");
  blocked.set({{"wlan0_mode", "sta"}, {"wlan0_ssid", "up"}, {"wlan0_akm", "ttls wpa2"},
               {"wlan0_ttls8021xuser", "carol"}, {"wlan0_ttls8021xca", "CA"}});
  blocked.configure();
  EXPECT_EQ(blocked.sb.read_file("/tmp/wlan0_wpa_supplicant.conf"), "");
  EXPECT_TRUE(blocked.sb.logged("wlan0: /tmp/wlan0/ca.pem could not be written: not started"));
  EXPECT_TRUE(blocked.sb.commands_of("wpa_supplicant").empty());
}

// A valid passphrase holding a quote and later " #" (wpa_supplicant's comment mark after a second
// quote) is read unchanged on every station path: the key wpa_supplicant reads is the one
// wpa_passphrase derives, and where SAE needs the passphrase itself it reads those very bytes.
TEST(Supplicant, PassphraseWithQuoteAndHashIsReadUnchanged) {
  const std::string pass = "pa\"ss #word";
  struct Case {
    const char *name;
    std::map<std::string, std::string> nv;
    bool legacy, sae;
  } cases[] = {
      {"client", {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}}, false, false},
      {"client bridge with SAE", {{"wlan0_mode", "wet"}, {"wlan0_akm", "psk2 psk3"}}, false, true},
      {"mesh point", {{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2"}, {"wlan0_channel", "2437"}}, false, true},
      {"legacy client", {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk psk2"}}, true, false},
  };
  for (const Case &c : cases) {
    Radios r;
    r.set({{"wlan0_ssid", "upstream"}, {"wlan0_net_mode", "mixed"}, {"wlan0_wpa_psk", pass}, {"wlan0_crypto", "aes"}});
    r.set(c.nv);
    if (c.legacy) {
      r.sb.set_env("RC_BOARD_NOMAC80211", "wlan0");
      r.sb.add_standin("/usr/sbin/iwpriv");
      ASSERT_EQ(r.sb.rc({"supplicant", "main", "wlan0"}).status, 0) << c.name;
    } else {
      ASSERT_EQ(r.configure().status, 0) << c.name;
    }
    ASSERT_EQ(r.runs("wpa_supplicant", 1).size(), 1u) << c.name;
    std::string said =
        r.supplicant_reads("/tmp/wlan0_wpa_supplicant.conf", c.legacy ? "-dd -K -Dwext" : "-dd -K -Dnl80211");
    for (const char *bad : {"failed to parse", "Invalid "})
      EXPECT_EQ(said.find(bad), std::string::npos) << c.name << "\n" << said;
    std::string want = r.sb.run({"wpa_passphrase", "upstream", pass}).out;
    want = want.substr(want.find("\tpsk=") + 5, 64);
    std::string read;
    size_t at = said.find("PSK - hexdump(len=32): ");
    if (at != std::string::npos)
      for (char ch : said.substr(at + 23, 95))
        if (ch != ' ') read += ch;
    EXPECT_EQ(read, want) << c.name << "\n" << said;
    if (c.sae)
      EXPECT_NE(said.find("sae_password - hexdump_ascii(len=11):\n     70 61 22 73 73 20 23 77 6f 72 64 "),
                std::string::npos)
          << c.name << "\n" << said;
  }
}

TEST(Supplicant, MeshAndAdHocJoinTheirChannel) {
  {
    Radios r;
    r.set({{"wlan0_mode", "mesh"}, {"wlan0_ssid", "meshnet"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "mesh secret"},
           {"wlan0_net_mode", "mixed"}, {"wlan0_channel", "5240"}, {"wlan0_channelbw", "80"}});
    ASSERT_EQ(r.configure().status, 0);
    std::string conf = r.sb.read_file("/tmp/wlan0_wpa_supplicant.conf");
    expect_lines(conf,
                 {"\tmode=5", "\tkey_mgmt=SAE ", "\tproto=RSN", "\tfrequency=5240", "\tmax_oper_chwidth=1",
                  "\tvht_center_freq1=5210", "\tnoscan=1"},
                 "mesh");
    expect_peer_accepts(r.supplicant_reads("/tmp/wlan0_wpa_supplicant.conf"), "mesh");
    auto iw = r.sb.commands_of("iw");
    EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy0", "interface", "add", "wlan0", "type", "mp"}), iw.end());
    // The centre lies below 5240: the side of the secondary channels applies.
    EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "dev", "wlan0", "set", "freq", "5240", "80", "5210"}),
              iw.end());
  }
  {
    Radios r;
    r.set({{"wlan0_mode", "infra"}, {"wlan0_ssid", "adhocnet"}, {"wlan0_akm", "disabled"}, {"wlan0_net_mode", "mixed"},
           {"wlan0_channel", "2437"}, {"wlan0_channelbw", "40"}, {"wlan0_cellid", "02:00:00:00:00:01"}});
    ASSERT_EQ(r.configure().status, 0);
    std::string conf = r.sb.read_file("/tmp/wlan0_wpa_supplicant.conf");
    expect_lines(conf, {"ap_scan=2", "\tmode=1", "\tfixed_freq=1", "\tht40=1", "\tbssid=02:00:00:00:00:01"}, "ad-hoc");
    expect_peer_accepts(r.supplicant_reads("/tmp/wlan0_wpa_supplicant.conf"), "ad-hoc");
    auto iw = r.sb.commands_of("iw");
    EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "dev", "wlan0", "ibss", "join", "adhocnet", "2437", "HT40-"}),
              iw.end());
  }
}


// The interface commands of each mode, on a board with two radios: the second radio is configured
// first, each on its own phy.
TEST(Configure, InterfaceCommandsByModeOnTwoRadios) {
  struct Case {
    const char *mode;
    std::vector<argv_t> want;  // in this order among wlan1's iw commands
  } cases[] = {
      {"ap", {{"iw", "phy1", "interface", "add", "wlan1", "type", "managed"}}},
      {"sta", {{"iw", "phy1", "interface", "add", "wlan1", "type", "managed"}}},
      {"wdssta",
       {{"iw", "phy1", "interface", "add", "wlan1", "type", "managed", "4addr", "on", "mtikwds", "off"}}},
      {"wdssta_mtik",
       {{"iw", "phy1", "interface", "add", "wlan1", "type", "managed", "4addr", "on", "mtikwds", "on"}}},
      {"mesh",
       {{"iw", "phy1", "interface", "add", "wlan1", "type", "mp", "mesh_id", "net1"},
        {"iw", "dev", "wlan1", "set", "freq", "2437", "HT20"}}},
      {"adhoc",
       {{"iw", "phy1", "interface", "add", "wlan1", "type", "ibss"},
        {"iw", "dev", "wlan1", "ibss", "join", "net1", "2437", "HT20"}}},
  };
  for (const Case &c : cases) {
    Radios r(2);
    // Only wlan1 changes its mode. The remaining values each exercise a conversion checked below:
    // distance 0 becomes "auto", 20 dBm becomes 2000 because iw takes hundredths of a dBm, and
    // receive mask 7 is reduced to the 3 that the radio has.
    r.set({{"wlan0_ssid", "net0"}, {"wlan0_channel", "5180"}, {"wlan1_ssid", "net1"}, {"wlan1_mode", c.mode}, {"wlan1_net_mode", "mixed"},
           {"wlan1_channel", "2437"}, {"wlan1_distance", "0"}, {"wlan1_txpwrdbm", "20"}, {"wlan1_rxantenna", "7"},
           {"wlan1_txantenna", "1"}});
    ASSERT_EQ(r.configure().status, 0) << c.mode;
    std::vector<argv_t> iw = r.sb.commands_of("iw");
    std::vector<argv_t> wlan1;
    // Commands may name the radio by its interface or by its phy, so both are collected. Their
    // order is kept, which the search below depends on.
    for (const argv_t &a : iw)
      if (std::find(a.begin(), a.end(), "wlan1") != a.end() || std::find(a.begin(), a.end(), "phy1") != a.end())
        wlan1.push_back(a);
    size_t at = 0;
    for (const argv_t &w : c.want) {
      // The search starts at the position of the previous match, so the wanted commands must
      // appear in the given order, while others may lie between them.
      auto it = std::find(wlan1.begin() + at, wlan1.end(), w);
      ASSERT_NE(it, wlan1.end()) << c.mode << ": " << w[4];
      at = it - wlan1.begin();
    }
    // The antenna mask the radio lacks falls back to what it has and is stored.
    EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy", "phy1", "set", "antenna", "1", "3"}), iw.end())
        << c.mode;
    // The setting itself is corrected from 7 to 3, not only the command.
    EXPECT_EQ(r.sb.nvram_get("wlan1_rxantenna"), "3");
    EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy", "phy1", "set", "distance", "auto"}), iw.end());
    EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "dev", "wlan1", "set", "txpower", "fixed", "2000"}),
              iw.end());
    // wlan1 first, then wlan0.
    auto first = [&](const std::string &dev) {
      // Finds the position of the command that creates dev: in "iw phy1 interface add wlan1 ..."
      // the word at 2 is "interface" and the word at 4 is the device. Without a match the result
      // is the size of the list, so a missing wlan1 fails the comparison below.
      for (size_t i = 0; i < iw.size(); i++)
        if (iw[i].size() > 4 && iw[i][2] == "interface" && iw[i][4] == dev) return i;
      return iw.size();
    };
    EXPECT_LT(first("wlan1"), first("wlan0")) << c.mode;
    EXPECT_TRUE(r.sb.file_exists("/tmp/wlan0_configured"));
    EXPECT_TRUE(r.sb.file_exists("/tmp/wlan1_configured"));
  }
}

// In station mode with access-point vifs the first of them is hostapd's own interface, made here;
// wpa_supplicant then follows hostapd's control socket. One hostapd is started, once.
TEST(Configure, StationWithAccessPointVifs) {
  Radios r;
  // wlan0 is the upstream client, and both vifs are access points because no mode is set for them.
  r.set({{"wlan0_mode", "sta"}, {"wlan0_ssid", "upstream"}, {"wlan0_akm", "disabled"},
         {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_ssid", "one"}, {"wlan0.2_ssid", "two"}});
  ASSERT_EQ(r.configure().status, 0);
  auto iw = r.sb.commands_of("iw");
  EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy0", "interface", "add", "wlan0.1", "type", "managed"}),
            iw.end());
  // wlan0.2 must not be created by rc: as a "bss" section it is made by hostapd when that starts.
  EXPECT_EQ(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy0", "interface", "add", "wlan0.2", "type", "managed"}),
            iw.end());
  std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
  EXPECT_TRUE(has_line(conf, "interface=wlan0.1"));
  EXPECT_TRUE(has_line(conf, "bss=wlan0.2"));
  EXPECT_EQ(r.runs("hostapd", 1).size(), 1u);
  auto sup = r.runs("wpa_supplicant", 1);
  ASSERT_EQ(sup.size(), 1u);
  // -H names the control socket of the first access point, through which wpa_supplicant can tell
  // hostapd about the upstream channel.
  EXPECT_EQ(sup[0], (argv_t{"wpa_supplicant", "-P", "/var/run/wlan0_wpa_supplicant.pid", "-B", "-Dnl80211", "-iwlan0",
                            "-H", "/var/run/hostapd/wlan0.1", "-c", "/tmp/wlan0_wpa_supplicant.conf"}));
}

TEST(Configure, AdHocWithAnAccessPointStartsHostapdOnce) {
  Radios r;
  // Two daemons are needed here, wpa_supplicant for the cell on wlan0 and hostapd for wlan0.1.
  // Either of them could be the reason to start hostapd, hence the check that it happens once.
  r.set({{"wlan0_mode", "infra"}, {"wlan0_ssid", "cell"}, {"wlan0_akm", "disabled"}, {"wlan0_channel", "2437"},
         {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_ssid", "ap"}});
  ASSERT_EQ(r.configure().status, 0);
  EXPECT_EQ(r.runs("hostapd", 1).size(), 1u);
  EXPECT_EQ(r.runs("wpa_supplicant", 1).size(), 1u);
}

TEST(Configure, DisabledRadioGetsOnlyItsMarker) {
  Radios r;
  r.set({{"wlan0_net_mode", "disabled"}});
  ASSERT_EQ(r.configure().status, 0);
  // iw may still be run for other purposes, but nothing may be done to phy0, so no interface is
  // created on it.
  for (const argv_t &a : r.sb.commands_of("iw")) EXPECT_NE(a[1], "phy0") << a[1];
  EXPECT_TRUE(r.sb.commands_of("hostapd").empty());
  // The marker means that configuration has finished, not that the radio is on. The watchdog tests
  // show its use: without the marker a radio is passed over as still being configured.
  EXPECT_TRUE(r.sb.file_exists("/tmp/wlan0_configured"));
}

// The watchdog against stand-in daemons: one that lives, one that died, a pid taken by another
// program, a radio still being configured.
struct Watched : Radios {
  Watched() {
    set({{"wlan0_ssid", "home"}, {"wlan0_akm", "disabled"}, {"wlan0_channel", "2437"}});
    EXPECT_EQ(configure().status, 0);
    EXPECT_EQ(runs("hostapd", 1).size(), 1u);
    sb.add_standin("/usr/sbin/hostapd", {.stay_alive = true});
  }
  int start_hostapd() {
    sb.sh("hostapd -B");
    int pid = std::stoi("0" + trimmed(sb.sh("pidof hostapd").out));
    sb.write_file("/var/run/wlan0_hostapd.pid", std::to_string(pid) + "\n");
    return pid;
  }
  // rc's starts of hostapd (with its pid file), once there are at least `want` (bounded wait).
  size_t hostapd_starts(size_t want = 0) {
    size_t n = 0;
    wait_until(
        [&] {
          n = 0;
          for (const argv_t &a : sb.commands_of("hostapd"))
            if (a.size() > 2 && a[2] == "-P") n++;
          return n >= want;
        },
        5);
    return n;
  }
  // Runs the watchdog service svc: the starts of hostapd it made, once there are `want` (bounded wait).
  size_t starts_by(const std::string &svc, size_t want) {
    size_t before = hostapd_starts();
    EXPECT_EQ(sb.rc({svc, "start"}).status, 0) << svc;
    return hostapd_starts(before + want) - before;
  }
};

TEST(Watchdog, RestartsOnlyWhatDied) {
  Watched w;
  int pid = w.start_hostapd();
  ASSERT_GT(pid, 1);
  EXPECT_EQ(w.starts_by("checkhostapd", 0), 0u);
  EXPECT_FALSE(w.sb.logged("died, restarting"));

  w.sb.sh("kill -9 " + std::to_string(pid));
  ASSERT_TRUE(wait_until([&] { return q(w.sb, "pidof hostapd").empty(); }, 10));
  EXPECT_EQ(w.starts_by("checkhostapd", 1), 1u);
  EXPECT_TRUE(w.sb.logged("daemon on wlan0 with pid " + std::to_string(pid) + " died, restarting...."));
  auto last = w.sb.commands_of("hostapd").back();
  EXPECT_EQ(last, (argv_t{"hostapd", "-B", "-P", "/var/run/wlan0_hostapd.pid", "/tmp/wlan0_hostap.conf"}));
}

TEST(Watchdog, PidOfAnotherProgramCountsAsDied) {
  for (const char *svc : {"checkhostapd", "restarthostapd_ifneeded"}) {
    Watched w;
    int sh = w.sb.spawn("exec sleep 1000");
    ASSERT_GT(sh, 1);
    w.sb.write_file("/var/run/wlan0_hostapd.pid", std::to_string(sh) + "\n");
    EXPECT_EQ(w.starts_by(svc, 1), 1u) << svc;
    EXPECT_TRUE(w.sb.logged("died, restarting")) << svc;
    // The other program was not signalled.
    EXPECT_EQ(w.sb.sh("kill -0 " + std::to_string(sh)).status, 0) << svc;
  }
}

TEST(Watchdog, MissingPidFileByMode) {
  struct {
    const char *svc;
    size_t starts;
    const char *logged;
  } cases[] = {{"checkhostapd", 0, nullptr},
               {"restarthostapd_ifneeded", 1, "daemon on wlan0 with pid 0 is forced to be restarted...."}};
  for (const auto &c : cases) {
    Watched w;
    EXPECT_EQ(w.starts_by(c.svc, c.starts), c.starts) << c.svc;
    if (c.logged) EXPECT_TRUE(w.sb.logged(c.logged)) << c.svc;
  }
}

TEST(Watchdog, ForcedRestartKillsTheDaemonAndStartsItFromItsFile) {
  Watched w;
  int pid = w.start_hostapd();
  EXPECT_EQ(w.starts_by("restarthostapd", 1), 1u);
  EXPECT_TRUE(w.sb.logged("daemon on wlan0 with pid " + std::to_string(pid) + " is forced to be restarted...."));
  EXPECT_NE(w.sb.sh("kill -0 " + std::to_string(pid)).status, 0);
}

TEST(Watchdog, SkipsRadiosBeingConfiguredAndDisabledOnes) {
  for (bool configuring : {true, false}) {
    Watched w;
    if (configuring)
      w.sb.sh("rm /tmp/wlan0_configured");
    else
      w.sb.nvram_set("wlan0_net_mode", "disabled");
    EXPECT_EQ(w.starts_by("restarthostapd", 0), 0u) << configuring;
  }
}

// A client bridge is a station: its wpa_supplicant is watched, and a dead one brings the whole
// wireless side up again.
TEST(Watchdog, ClientBridgeIsWatchedAsAStation) {
  Radios r;
  r.set({{"wlan0_mode", "wet"}, {"wlan0_ssid", "up"}, {"wlan0_akm", "disabled"}});
  ASSERT_EQ(r.configure().status, 0);
  size_t sup = r.runs("wpa_supplicant", 1).size();
  // The same trick as with hostapd: the pid file points at a living process of another program, so
  // the station's daemon counts as dead.
  int other = r.sb.spawn("exec sleep 1000");
  r.sb.write_file("/var/run/wlan0_wpa_supplicant.pid", std::to_string(other) + "\n");
  ASSERT_EQ(r.sb.rc({"checkhostapd", "start"}).status, 0);
  EXPECT_TRUE(r.sb.logged("daemon on wlan0 with pid " + std::to_string(other) + " died, restarting...."));
  // The new start comes from configuring the wireless side again. It is counted against the
  // baseline because the first configure is in the same log.
  EXPECT_EQ(r.runs("wpa_supplicant", sup + 1).size(), sup + 1);
  EXPECT_TRUE(r.sb.commands_of("hostapd").empty());
}

// A board with one radio device of PCI device id, whose insmod and rmmod log their arguments to
// /tmp/modlog; insmod then runs the shell text on_insmod. (insmod and rmmod are links to one program:
// replaced, not written through.)
void radio_board(Sandbox &sb, const std::string &id, const std::string &on_insmod = "") {
  sb.set_env("RC_BOARD_RADIOS", "1");
  sb.set_env("RC_BOARD_HWDIR", "/tmp/hw");
  sb.write_file("/tmp/hw/sys/bus/pci/devices/0000:00:01.0/device", id + "\n");
  sb.sh("rm -f /usr/sbin/insmod /usr/sbin/rmmod");
  sb.write_file("/usr/sbin/insmod", "#!/bin/sh\necho \"insmod $*\" >> /tmp/modlog\n" + on_insmod, 0755);
  sb.write_file("/usr/sbin/rmmod", "#!/bin/sh\necho \"rmmod $*\" >> /tmp/modlog\n", 0755);
}

// Radio drivers by the PCI ids: phys are counted before and after each load, so a driver whose
// radio comes up as phy3 after a reload stays loaded; one that made no radio is unloaded.
TEST(Drivers, KeepsTheDriverThatMadeARadio) {
  Sandbox sb;
  radio_board(sb, "0x0029",
              "[ \"$1\" = ath9k ] && mkdir -p /tmp/hw/sys/class/ieee80211/phy3 && echo 3 > "
              "/tmp/hw/sys/class/ieee80211/phy3/index\nexit 0\n");
  sb.write_file("/tmp/hw/sys/class/ieee80211/phy0/index", "0\n");
  sb.nvram_set("power_overdrive", "2");
  ASSERT_EQ(sb.rc({"wifi_drivers", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/modlog"), "insmod ath9k overdrive=2\ninsmod ath9k_htc\nrmmod ath9k_htc\n");
  EXPECT_TRUE(sb.logged("load ATH9K 802.11n Driver"));
  EXPECT_EQ(sb.nvram_get("rate_control"), "minstrel");
}

TEST(Drivers, NoRadioDriverWithoutItsDeviceOrWhenSwitchedOff) {
  struct {
    const char *id, *no_ath9k;
    bool loads;
  } cases[] = {{"0x1237", "0", false}, {"0x0029", "1", false}, {"0x0029", "0", true}};
  for (const auto &c : cases) {
    Sandbox sb;
    radio_board(sb, c.id);
    sb.nvram_set("no_ath9k", c.no_ath9k);
    ASSERT_EQ(sb.rc({"wifi_drivers", "start"}).status, 0);
    // A driver that loads but makes no radio is unloaded at once.
    EXPECT_EQ(sb.read_file("/tmp/modlog"),
              c.loads ? "insmod ath9k overdrive=0\nrmmod ath9k\ninsmod ath9k_htc\nrmmod ath9k_htc\n" : "")
        << c.id << " " << c.no_ath9k;
  }
}

// Only the candidates a present device asks for are loaded, by the kernel's alias list: e1000e and
// igb claim the NIC, e1000 and tg3 claim devices this board lacks and are never tried.
TEST(Drivers, DetectionRemembersTheModulesThatMadeAnInterface) {
  Sandbox sb;
  sb.set_env("RC_BOARD_HWDIR", "/tmp/hw");
  sb.write_file("/tmp/hw/proc/bus/pci/devices", "0008\t80861237\t0\n0010\t808610d3\t11\n");
  sb.write_file("/tmp/hw/sys/bus/pci/devices/0000:00:00.0/modalias", "pci:v00008086d00001237sv00000000sd00000000bc06sc00i00\n");
  sb.write_file("/tmp/hw/sys/bus/pci/devices/0000:00:03.0/modalias", "pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00\n");
  std::string tree = "/tmp/hw/lib/modules/" + sb.sh("uname -r").out.substr(0, sb.sh("uname -r").out.size() - 1);
  sb.write_file(tree + "/modules.alias",
                "# Aliases extracted from modules themselves.\n"
                "alias pci:v00008086d0000100Esv*sd*bc*sc*i* e1000\n"
                "alias pci:v00008086d000010D3sv*sd*bc*sc*i* e1000e\n"
                "alias pci:v00008086d000010D3sv*sd*bc*sc*i* igb\n"
                "alias pci:v000014E4d00001644sv*sd*bc*sc*i* tg3\n"
                "alias usb:v0B95p1790d*dc*dsc*dp*ic*isc*ip*in* ax88179_178a\n");
  sb.write_file("/usr/sbin/modprobe",
                "#!/bin/sh\necho \"modprobe $*\" >> /tmp/modlog\n"
                "[ \"$1\" = e1000e ] && ip link add eth7 type veth peer name peer7\nexit 0\n",
                0755);
  ASSERT_EQ(sb.rc({"detectdrivers", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("pcidrivers"), "e1000e");
  EXPECT_NE(sb.nvram_get("pci_detected"), "0");
  EXPECT_EQ(sb.read_file("/tmp/modlog"), "modprobe e1000e\nmodprobe igb\nmodprobe -r igb\n");
  // A second detection probes again: the fingerprint is reset first.
  sb.sh("ip link del eth7; rm /tmp/modlog");
  ASSERT_EQ(sb.rc({"detectdrivers", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/modlog"), "modprobe e1000e\nmodprobe igb\nmodprobe -r igb\n");

  // Without the alias list nothing tells which candidates fit: every one is tried.
  sb.sh("ip link del eth7; rm /tmp/modlog " + tree + "/modules.alias");
  ASSERT_EQ(sb.rc({"detectdrivers", "start"}).status, 0);
  std::string log = sb.read_file("/tmp/modlog");
  EXPECT_NE(log.find("modprobe e1000\nmodprobe -r e1000\n"), std::string::npos);
  EXPECT_NE(log.find("modprobe tg3\nmodprobe -r tg3\n"), std::string::npos);
  EXPECT_EQ(sb.nvram_get("pcidrivers"), "e1000e");

  // Without modules for the running kernel no candidate can load, and none is tried.
  sb.sh("ip link del eth7; rm -r /tmp/modlog /tmp/hw/lib");
  ASSERT_EQ(sb.rc({"detectdrivers", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/modlog"));
  EXPECT_TRUE(sb.logged("no kernel modules for this kernel: no pci network driver to probe"));
}

// The radio wait (six seconds at most) is for a radio that is still coming up: a board that shows
// no radio device, or declares none, does not wait at all.
TEST(Drivers, NoRadioWaitWithoutARadioDevice) {
  struct {
    const char *what, *radios, *cls;
  } cases[] = {{"no wireless device", nullptr, "0x020000"}, {"the board declares no radio", "0", "0x028000"}};
  for (const auto &c : cases) {
    Sandbox sb;
    sb.set_env("RC_BOARD_HWDIR", "/tmp/hw");
    if (c.radios) sb.set_env("RC_BOARD_RADIOS", c.radios);
    sb.write_file("/tmp/hw/sys/bus/pci/devices/0000:00:03.0/class", std::string(c.cls) + "\n");
    sb.write_file("/tmp/hw/sys/bus/pci/devices/0000:00:03.0/device", "0x10d3\n");
    sb.add_standin("/usr/sbin/insmod");
    sb.add_standin("/usr/sbin/rmmod");
    // (the leak checker of a sanitizer build cannot run under ptrace)
    RunResult r = sb.sh("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                        "strace -f -qq -e trace=nanosleep,clock_nanosleep -o /tmp/sleeps rc wifi_drivers start");
    ASSERT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(sb.read_file("/tmp/sleeps"), "") << c.what;
  }
}

// Teardown: the daemons stopped, the radios' files and interfaces gone, whatever the radio type.
TEST(Deconfigure, StopsTheDaemonsAndRemovesEveryInterface) {
  Radios r(2);
  r.sb.set_env("RC_BOARD_NOMAC80211", "wlan1");
  r.sb.set_env("RC_BOARD_HWDIR", "/tmp/hw");
  r.sb.add_standin("/usr/sbin/hostapd", {.stay_alive = true});
  r.sb.add_standin("/usr/sbin/wpa_supplicant", {.stay_alive = true});
  r.sb.add_standin("/usr/sbin/wlanconfig");
  r.sb.sh("hostapd; wpa_supplicant");
  for (const char *f : {"/tmp/hw/sys/class/ieee80211/phy0/index", "/tmp/hw/sys/class/ieee80211/phy0/device/net/wlan0/x",
                        "/tmp/hw/sys/class/ieee80211/phy0/device/net/wlan0.1/x", "/tmp/wlan0_hostap.conf",
                        "/tmp/wlan0_wpa_supplicant.conf", "/tmp/wlan0_configured", "/tmp/wlan1_configured",
                        "/var/run/ath0.pid", "/var/run/other.pid"})
    r.sb.write_file(f, "0\n");
  ASSERT_EQ(r.sb.add_port("wlan1"), 0);
  ASSERT_EQ(r.sb.add_port("wlan1.2"), 0);
  ASSERT_EQ(r.sb.rc({"deconfigurewifi", "start"}).status, 0);
  EXPECT_LT(std::stoi("0" + trimmed(r.sb.sh("pidof hostapd wpa_supplicant | wc -w").out)), 1);
  for (const char *f : {"/tmp/wlan0_hostap.conf", "/tmp/wlan0_wpa_supplicant.conf", "/tmp/wlan0_configured",
                        "/tmp/wlan1_configured", "/var/run/ath0.pid"})
    EXPECT_FALSE(r.sb.file_exists(f)) << f;
  EXPECT_TRUE(r.sb.file_exists("/var/run/other.pid"));
  auto iw = r.sb.commands_of("iw");
  EXPECT_EQ(iw, (std::vector<argv_t>{{"iw", "wlan0", "del"}, {"iw", "wlan0.1", "del"}}));
  auto ifc = r.sb.commands_of("ifconfig");
  EXPECT_EQ(ifc, (std::vector<argv_t>{{"ifconfig", "wlan0", "down"}, {"ifconfig", "wlan0.1", "down"},
                                      {"ifconfig", "wlan1", "down"}, {"ifconfig", "wlan1.2", "down"}}));
  EXPECT_EQ(r.sb.commands_of("wlanconfig"),
            (std::vector<argv_t>{{"wlanconfig", "wlan1", "destroy"}, {"wlanconfig", "wlan1.2", "destroy"}}));
}

TEST(Configure, RegulatoryDomainOnlyWithAnNl80211Radio) {
  {
    Radios r;
    r.set({{"wlan0_regdomain", "JAPAN"}});
    ASSERT_EQ(r.configure().status, 0);
    auto iw = r.sb.commands_of("iw");
    // The country name is turned into its two-letter code, and the domain is set exactly twice
    // during one configuration.
    EXPECT_EQ(std::count(iw.begin(), iw.end(), argv_t{"iw", "reg", "set", "JP"}), 2);
  }
  {
    Radios r;
    // The only radio is outside nl80211 now, so no iw command may set a domain.
    r.sb.set_env("RC_BOARD_NOMAC80211", "wlan0");
    ASSERT_EQ(r.configure().status, 0);
    for (const argv_t &a : r.sb.commands_of("iw")) EXPECT_NE(a[1], "reg");
    // The radio outside nl80211 is configured the legacy way.
    auto iwc = r.sb.commands_of("iwconfig");
    EXPECT_TRUE(std::any_of(iwc.begin(), iwc.end(),
                            [](const argv_t &a) { return a.size() > 2 && a[1] == "wlan0" && a[2] == "essid"; }));
    EXPECT_TRUE(r.sb.file_exists("/tmp/wlan0_configured"));
  }
}

// Addressed WDS links and the second bridge, and the radio's own port by its bridging.
TEST(Configure, WdsLinksSecondBridgeAndPorts) {
  Radios r;
  r.set({{"wlan0_ssid", "home"}, {"wlan0_channel", "2437"}, {"wlan0_bridged", "0"}, {"wlan0_ipaddr", "10.9.0.1"},
         {"wlan0_netmask", "255.255.255.0"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_enable", "1"},
         {"wlan0_wds1_hwaddr", "00:aa:bb:cc:dd:ee"}, {"wlan0_wds1_ipaddr", "10.8.0.1"},
         {"wlan0_wds1_netmask", "255.255.255.252"}, {"wlan0_wds2_if", "wds0.2"}, {"wlan0_wds2_enable", "1"},
         {"wlan0_wds2_hwaddr", "not a mac"}, {"wlan0_br1_enable", "1"}, {"wlan0_br1_ipaddr", "10.7.0.1"},
         {"wlan0_br1_netmask", "255.255.0.0"}});
  ASSERT_EQ(r.sb.add_port("wds0.1"), 0);
  ASSERT_EQ(r.configure().status, 0);
  auto iw = r.sb.commands_of("iw");
  EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy0", "interface", "add", "wds0.1", "type", "wds"}), iw.end());
  EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "dev", "wds0.1", "set", "peer", "00:aa:bb:cc:dd:ee"}),
            iw.end());
  for (const argv_t &a : iw) EXPECT_EQ(std::find(a.begin(), a.end(), "wds0.2"), a.end());
  EXPECT_TRUE(r.sb.logged("is not a MAC address"));
  auto ifc = r.sb.commands_of("ifconfig");
  EXPECT_NE(std::find(ifc.begin(), ifc.end(), argv_t{"ifconfig", "wlan0", "10.9.0.1", "netmask", "255.255.255.0", "up"}),
            ifc.end());
  EXPECT_NE(std::find(ifc.begin(), ifc.end(),
                      argv_t{"ifconfig", "wds0.1", "10.8.0.1", "broadcast", "10.8.0.3", "netmask", "255.255.255.252", "up"}),
            ifc.end());
  EXPECT_EQ(trimmed(r.sb.sh("ip -j -4 addr show dev br1 | jq -r '.[0].addr_info[0].local'").out), "10.7.0.1");
  EXPECT_EQ(r.sb.nvram_get("wlan0_wds3_enable"), "0");
}

// A station on a radio outside nl80211: the file wpa_supplicant reads, started with the wext driver.
TEST(Supplicant, LegacyStationFileAndStart) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> nv;
    std::vector<std::string> args, lines, start;
  };
  const Case cases[] = {
      {"psk2 bridged",
       {{"wlan0_akm", "psk2"}, {"wlan0_mode", "wdssta"}, {"wlan0_bridged", "1"}},
       {"wlan0", "given"},
       {"\tssid=\"given\"", "\tkey_mgmt=WPA-PSK ", "\tproto=RSN"},
       {"wpa_supplicant", "-P", "/var/run/wlan0_wpa_supplicant.pid", "-b", "br0", "-B", "-Dwext", "-iwlan0", "-c",
        "/tmp/wlan0_wpa_supplicant.conf"}},
      {"peap", {{"wlan0_akm", "peap"}, {"wlan0_peap8021xuser", "u"}, {"wlan0_peap8021xpasswd", "p"}}, {"wlan0"},
       {"\tssid=\"stored\"", "\teap=PEAP"},
       {"wpa_supplicant", "-P", "/var/run/wlan0_wpa_supplicant.pid", "-B", "-Dwext", "-iwlan0", "-c",
        "/tmp/wlan0_wpa_supplicant.conf"}},
      {"wep", {{"wlan0_akm", "wep"}, {"wlan0_key2", "0123456789"}, {"wlan0_key", "2"}, {"wlan0_wpa_debug", "2"}},
       {"wlan0"},
       {"\twep_key1=0123456789", "\twep_tx_keyidx=1"},
       {"wpa_supplicant", "-P", "/var/run/wlan0_wpa_supplicant.pid", "-Bdds", "-Dwext", "-iwlan0", "-c",
        "/tmp/wlan0_wpa_supplicant.conf"}},
  };
  for (const Case &c : cases) {
    Radios r;
    r.sb.set_env("RC_BOARD_NOMAC80211", "wlan0");
    r.sb.add_standin("/usr/sbin/iwpriv");
    r.set({{"wlan0_ssid", "stored"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"}});
    r.set(c.nv);
    std::vector<std::string> args = {"supplicant", "main"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(r.sb.rc(args).status, 0) << c.name;
    std::string conf = r.sb.read_file("/tmp/wlan0_wpa_supplicant.conf");
    expect_lines(conf, c.lines, c.name);
    EXPECT_EQ(supplicant_start(r, c.name), c.start) << c.name;
  }
  Radios bad;
  bad.set({{"wlan0_akm", "psk2"}, {"wlan0_ssid", "x"}, {"wlan0_wpa_psk", "short"}});
  EXPECT_NE(bad.sb.rc({"supplicant", "main", "wlan0"}).status, 0);
  EXPECT_TRUE(bad.sb.commands_of("wpa_supplicant").empty());
}

// A kernel without nl80211: the radio queries say so once and know nothing, and the radio is still
// configured from its settings. The board's hardware view stands in for the host's kernel, which may
// have the wireless stack: its sysfs lists classes, none of them the wireless one.
TEST(Configure, KernelWithoutNl80211) {
  Radios r;
  r.sb.unset_env("RC_BOARD_WIFI");
  r.sb.set_env("RC_BOARD_HWDIR", "/tmp/hw");
  r.sb.write_file("/tmp/hw/sys/class/net/wlan0/ifindex", "3\n");
  r.set({{"wlan0_ssid", "home"}, {"wlan0_channel", "2437"}, {"wlan0_rxantenna", "3"}, {"wlan0_txantenna", "3"}});
  ASSERT_EQ(r.configure().status, 0);
  EXPECT_TRUE(r.sb.logged("no nl80211 (the kernel has no nl80211 family): radio capabilities and channels are unknown"));
  std::vector<std::string> log = r.sb.syslog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string &l) { return l.find("no nl80211") != std::string::npos; }),
            1);
  auto iw = r.sb.commands_of("iw");
  for (const argv_t &a : iw) EXPECT_NE(a[3], "antenna");
  EXPECT_EQ(r.sb.nvram_get("wlan0_rxantenna"), "3");
  expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), "no nl80211");
}

// The radio header by what the radio offers and how it is set: bands, 802.11ac/ax, widths, the
// automatic channel, rates by cell density, a repeater's header.
TEST(Hostapd, RadioHeaderByCapabilitiesAndWidth) {
  const std::string ax5 = "wlan0:2ghz,5ghz,ht,vht,he,uapsd,smps_static,ht_capa=0x19ef,vht_capa=0x339b79b2";
  const std::string ax2 = "wlan0:2ghz,ht,he,qam256,vht,ht_capa=0x19ef,vht_capa=0x0";
  const std::string g = "wlan0:2ghz,ht,ht_capa=0x016e";
  struct Case {
    const char *name;
    std::string caps;
    std::map<std::string, std::string> nv;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ax 80 MHz at 5240", ax5, {{"wlan0_channel", "5240"}, {"wlan0_channelbw", "80"}, {"wlan0_net_mode", "mixed"}},
       {"ieee80211ax=1", "vht_oper_chwidth=1", "vht_oper_centr_freq_seg0_idx_freq=5210", "he_oper_chwidth=1",
        "ht_capab=[HT40-][LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]",
        "he_bss_color=128", "uapsd_advertisement_enabled=0"}},
      {"ax 160 MHz", ax5, {{"wlan0_channel", "5180"}, {"wlan0_channelbw", "160"}, {"wlan0_net_mode", "ax-only"}},
       {"vht_oper_chwidth=2", "vht_oper_centr_freq_seg0_idx_freq=5250", "require_he=1", "require_vht=1"}},
      {"ac 40 MHz upper", ax5, {{"wlan0_channel", "5200"}, {"wlan0_channelbw", "40"}, {"wlan0_net_mode", "ac-only"}},
       {"vht_oper_centr_freq_seg0_idx_freq=5190", "require_vht=1", "ieee80211ax=0"}},
      {"80+80", ax5, {{"wlan0_channel", "5180"}, {"wlan0_channel2", "5775"}, {"wlan0_channelbw", "80+80"},
                      {"wlan0_net_mode", "acn-mixed"}},
       {"vht_oper_chwidth=3", "vht_oper_centr_freq_seg1_idx_freq=5775", "require_ht=1"}},
      {"automatic channel on 5 GHz", ax5, {{"wlan0_channel", "0"}, {"wlan0_channelbw", "80"}},
       {"frequency=5500", "channel=100", "vht_oper_centr_freq_seg0_idx_freq=5530"}},
      {"ax on 2.4 GHz", ax2, {{"wlan0_channel", "2437"}, {"wlan0_net_mode", "mixed"}, {"wlan0_turbo_qam", "1"}},
       {"hw_mode=g", "ieee80211ax=1", "he_default_pe_duration=4", "ieee80211ac=1", "channel=6"}},
      {"smps and dense cell", ax5, {{"wlan0_channel", "2412"}, {"wlan0_smps", "1"}, {"wlan0_cell_density", "2"},
                                    {"wlan0_legacy", "0"}},
       {"ht_capab=[LDPC][SHORT-GI-20][TX-STBC][RX-STBC1][MAX-AMSDU-7935][SMPS-STATIC]",
        "supported_rates=120 180 240 360 480 540", "basic_rates=120 240"}},
      {"b only", g, {{"wlan0_channel", "2412"}, {"wlan0_net_mode", "b-only"}, {"wlan0_cell_density", "1"}},
       {"hw_mode=b", "supported_rates=55 110"}},
      {"5 GHz rates", ax5, {{"wlan0_channel", "5745"}, {"wlan0_cell_density", "3"}, {"wlan0_net_mode", "na-only"}},
       {"hw_mode=a", "basic_rates=240", "channel=149"}},
      {"wep keeps HT off", g, {{"wlan0_channel", "2412"}, {"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}},
       {"wep_key0=0123456789"}},
  };
  for (const Case &c : cases) {
    Radios r(1, c.caps);
    r.set({{"wlan0_ssid", "home"}, {"wlan0_net_mode", "mixed"}, {"wlan0_akm", "psk2"},
           {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"}, {"wlan0_hwaddr", "00:11:22:33:44:55"}});
    r.set(c.nv);
    ASSERT_EQ(r.configure().status, 0) << c.name;
    std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
    expect_lines(conf, c.lines, c.name);
    // Every width the radio can be set to is read as one, by every step that reads it.
    EXPECT_FALSE(r.sb.logged("is not a number")) << c.name;
    expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), c.name);
  }
  // A station's access point: the upstream station decides the channel.
  Radios rep(1, ax5);
  rep.set({{"wlan0_mode", "sta"}, {"wlan0_ssid", "up"}, {"wlan0_akm", "disabled"}, {"wlan0_channelbw", "80"},
           {"wlan0_net_mode", "mixed"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_ssid", "ap"}});
  ASSERT_EQ(rep.configure().status, 0);
  std::string conf = rep.sb.read_file("/tmp/wlan0_hostap.conf");
  EXPECT_TRUE(has_line(conf, "frequency=5500")) << conf;
  EXPECT_TRUE(has_line(conf, "interface=wlan0.1")) << conf;
  expect_peer_accepts(rep.hostapd_reads("/tmp/wlan0_hostap.conf"), "repeater");
}

// A station whose first vif is a mesh point: the access point after it still starts the file.
TEST(Configure, StationWithAMeshVifBeforeItsAccessPoint) {
  Radios r;
  // The mesh vif comes first but is not hostapd's business, so being first in the list of vifs and
  // being first in hostapd's file are two different things here.
  r.set({{"wlan0_mode", "sta"}, {"wlan0_ssid", "upstream"}, {"wlan0_akm", "disabled"},
         {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_mode", "mesh"}, {"wlan0.1_ssid", "m"},
         {"wlan0.1_akm", "disabled"}, {"wlan0.2_ssid", "ap"}});
  ASSERT_EQ(r.configure().status, 0);
  std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
  EXPECT_TRUE(conf.rfind("driver=nl80211\n", 0) == 0) << conf;
  EXPECT_TRUE(has_line(conf, "interface=wlan0.2")) << conf;
  auto iw = r.sb.commands_of("iw");
  EXPECT_NE(std::find(iw.begin(), iw.end(), argv_t{"iw", "phy0", "interface", "add", "wlan0.2", "type", "managed"}),
            iw.end());
  // The mesh is open, so its name is given to iw when the interface is made.
  EXPECT_NE(std::find(iw.begin(), iw.end(),
                      argv_t{"iw", "phy0", "interface", "add", "wlan0.1", "type", "mp", "mesh_id", "m"}),
            iw.end());
  expect_peer_accepts(r.hostapd_reads("/tmp/wlan0_hostap.conf"), "mesh vif first");
  // A mesh vif gets a file named after itself, separate from the one for wlan0, the station.
  expect_peer_accepts(r.supplicant_reads("/tmp/wlan0.1_wpa_supplicant.conf"), "mesh vif");
  // The mesh vif's own wpa_supplicant, on the bridge, without a pid file.
  auto sup = r.runs("wpa_supplicant", 2);
  // Two starts are awaited, one for the station and one for the mesh vif. They run in the
  // background and may be recorded in either order, so the wanted one is searched for.
  EXPECT_NE(std::find(sup.begin(), sup.end(),
                      argv_t{"wpa_supplicant", "-b", "br0", "-B", "-Dnl80211", "-iwlan0.1", "-c",
                             "/tmp/wlan0.1_wpa_supplicant.conf"}),
            sup.end());
}

// The radio's own port by mode: a station is routed, every other mode is bridged; unbridged, it is
// addressed.
TEST(Configure, RadioPortByModeAndBridging) {
  struct {
    const char *mode, *bridged;
    bool in_bridge, addressed;
  } cases[] = {{"ap", "1", true, false}, {"sta", "1", false, false}, {"sta", "0", false, true},
               {"wet", "1", true, false}, {"ap", "0", false, true}};
  for (const auto &c : cases) {
    Radios r;
    ASSERT_EQ(r.sb.add_port("wlan0"), 0);
    r.sb.sh("ip link add br0 type bridge");
    r.set({{"wlan0_mode", c.mode}, {"wlan0_bridged", c.bridged}, {"wlan0_ssid", "n"}, {"wlan0_akm", "disabled"},
           {"wlan0_ipaddr", "10.1.0.1"}, {"wlan0_netmask", "255.255.255.0"}, {"wlan0_mtu", "1400"}});
    ASSERT_EQ(r.configure().status, 0) << c.mode;
    EXPECT_EQ(trimmed(r.sb.sh("cat /sys/class/net/wlan0/master/uevent 2>/dev/null | grep INTERFACE=").out),
              c.in_bridge ? "INTERFACE=br0" : "")
        << c.mode << " " << c.bridged;
    auto ifc = r.sb.commands_of("ifconfig");
    bool addressed = std::find(ifc.begin(), ifc.end(),
                               argv_t{"ifconfig", "wlan0", "10.1.0.1", "netmask", "255.255.255.0", "up"}) != ifc.end();
    EXPECT_EQ(addressed, c.addressed) << c.mode << " " << c.bridged;
    if (c.addressed)
      EXPECT_NE(std::find(ifc.begin(), ifc.end(), argv_t{"ifconfig", "wlan0", "mtu", "1400"}), ifc.end());
  }
}

}  // namespace

// The debug log hostapd appends to lies in /tmp under a name anyone can take first: a link planted
// there is not followed by the daemon, which gets a file of root's alone.
TEST(Watchdog, DebugLogIsNoPlantedLink) {
  Watched w;
  w.sb.nvram_set("wlan0_wpa_debug", "1");
  w.sb.sh("echo keep > /tmp/victim && ln -s /tmp/victim /tmp/wlan0_debug");
  EXPECT_EQ(w.starts_by("restarthostapd", 1), 1u);
  EXPECT_EQ(w.sb.commands_of("hostapd").back(),
            (argv_t{"hostapd", "-B", "-P", "/var/run/wlan0_hostapd.pid", "-d", "-f", "/tmp/wlan0_debug",
                    "/tmp/wlan0_hostap.conf"}));
  EXPECT_EQ(trimmed(w.sb.sh("test -L /tmp/wlan0_debug || stat -c %a:%u /tmp/wlan0_debug").out), "600:0");
  EXPECT_EQ(w.sb.read_file("/tmp/victim"), "keep\n");
}

// The authenticators' control folders in /var/run are taken as found: one another user made first
// is set aside, and the daemon gets a folder of root's.
TEST(Watchdog, ControlFoldersAreRootsOwn) {
  struct Case {
    const char *folder;
    std::vector<std::string> run;
  };
  const Case cases[] = {{"/var/run/hostapd", {"restarthostapd", "start"}},
                        {"/var/run/wpa_supplicant", {"supplicant", "main", "wlan0"}}};
  for (const Case &c : cases) {
    Watched w;
    w.sb.set_env("RC_BOARD_NOMAC80211", "wlan0");
    w.sb.add_standin("/usr/sbin/iwpriv");
    w.set({{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "correct horse"}, {"wlan0_crypto", "aes"}});
    std::string f = c.folder;
    w.sb.sh("rm -rf " + f + " && mkdir -m 777 " + f + " && chown 65534:65534 " + f);
    ASSERT_EQ(w.sb.rc(c.run).status, 0) << f;
    EXPECT_EQ(trimmed(w.sb.sh("stat -c %u:%a " + f).out), "0:770") << f;
  }
}
