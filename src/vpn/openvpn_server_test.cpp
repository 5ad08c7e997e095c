// The server's configuration and scripts from the settings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "openvpn_settings.h"
#include "platform/nvram.h"
#include "store_settings.h"
#include "temp_store.h"
#include "text_lines.h"
#include "vpn/internal.h"

namespace {

using settings = std::map<std::string, std::string>;
using text_lines::has_line;
using text_lines::lines_of;

// The factory settings of the server that matter here.
const settings base = openvpn_server_base({{"openvpn_redirgate", "1"},
                                           {"openvpn_ca", "CA"},
                                           {"openvpn_crt", "CRT"},
                                           {"openvpn_key", "KEY"},
                                           {"openvpn_tlsauth", "TA"},
                                           {"lan_ipaddr", "192.168.1.1"},
                                           {"lan_netmask", "255.255.255.0"}});

// A line shorter than the prefix just compares unequal. The blank at the end of a prefix such as
// "up " matters: without it an option that merely starts with those letters would match too.
bool has_prefix(const std::string &text, const std::string &prefix) {
  for (const std::string &l : lines_of(text))
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// The factory values go in first, so an entry of extra with the same key wins. Keys are only set,
// never removed: one that is in neither map keeps what was set before. An empty string in extra is
// stored as an empty value.
std::string conf_with(const settings &extra, bool jffs = false) {
  for (auto &[k, v] : base) nvram_set(k.c_str(), v.c_str());
  for (auto &[k, v] : extra) nvram_set(k.c_str(), v.c_str());
  return openvpnserver_conf(jffs);
}

TEST(OpenvpnServerConf, FactorySettings) {
  TempStore store;
  std::string c = conf_with({});
  // The whole configuration is printed with a missing line, because the cause is often a
  // neighbouring option. The data-ciphers line also fixes the order: dc1, dc2, dc3, joined by
  // colons.
  for (const char *l : {"ca /tmp/openvpn/ca.crt", "cert /tmp/openvpn/cert.pem", "key /tmp/openvpn/key.pem", "port 1194",
                        "proto udp4", "auth sha256", "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305",
                        "tls-server", "push \"redirect-gateway def1\"", "fast-io", "tun-mtu 1400", "mtu-disc yes",
                        "server 10.8.0.0 255.255.255.0", "dev tun2", "tls-crypt /tmp/openvpn/ta.key", "dh none",
                        "client-config-dir /tmp/openvpn/ccd", "route-up /tmp/openvpn/route-up.sh"})
    EXPECT_TRUE(has_line(c, l)) << l << "\n" << c;
  // The factory value "0" of openvpn_tlscip means no list, so no tls-cipher line may appear, not
  // even one with "0" as its argument.
  EXPECT_FALSE(has_prefix(c, "tls-cipher"));
  // The flag moves the client directory from /tmp to /jffs while the settings stay the same.
  EXPECT_TRUE(has_line(conf_with({}, true), "client-config-dir /jffs/etc/openvpn/ccd"));
}

TEST(OpenvpnServerConf, EdgeCases) {
  struct {
    const char *what;
    settings extra;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"switch off: key lines and the free text only",
       {{"openvpn_switch", "0"}, {"openvpn_config", "verb 4"}},
       {"ca /tmp/openvpn/ca.crt", "verb 4"},
       {"port 1194", "dev tun2", "keepalive 10 120"}},
      {"static key chosen but empty: the certificates",
       {{"openvpn_tls_btn", "2"}},
       {"ca /tmp/openvpn/ca.crt", "server 10.8.0.0 255.255.255.0"},
       {"secret /tmp/openvpn/static.key"}},
      {"static key: a point-to-point link, no server, TLS or push lines",
       {{"openvpn_tls_btn", "2"}, {"openvpn_static", "STATIC"}, {"openvpn_cipher", "AES-256-CBC"}},
       {"secret /tmp/openvpn/static.key", "dev tun2", "cipher AES-256-CBC"},
       {"ca /tmp/openvpn/ca.crt", "server 10.8.0.0 255.255.255.0", "tls-server", "push \"redirect-gateway def1\"",
        "tls-crypt /tmp/openvpn/ta.key", "dh none", "client-connect /tmp/openvpn/clcon.sh", "topology subnet",
        "client-to-client", "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400"}},
      {"an empty data cipher leaves no empty item",
       {{"openvpn_dc2", ""}},
       {"data-ciphers AES-256-GCM:CHACHA20-POLY1305"},
       {}},
      {"a cipher outside the data ciphers is added to them",
       {{"openvpn_cipher", "AES-128-CBC"}, {"openvpn_dc2", ""}, {"openvpn_dc3", ""}},
       {"cipher AES-128-CBC", "data-ciphers AES-256-GCM:AES-128-CBC"},
       {}},
      {"a cipher in the list is not repeated",
       {{"openvpn_cipher", "AES-128-GCM"}},
       {"data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305"},
       {}},
      {"the LAN route of a /24",
       {{"openvpn_redirgate", "2"}},
       {"push \"route 192.168.1.0 255.255.255.0 vpn_gateway\""},
       {"push \"redirect-gateway def1\""}},
      {"the LAN route of a /16 is the /16",
       {{"openvpn_redirgate", "2"}, {"lan_ipaddr", "10.20.1.1"}, {"lan_netmask", "255.255.0.0"}},
       {"push \"route 10.20.0.0 255.255.0.0 vpn_gateway\""},
       {}},
      {"TCP: no fragment, no fast-io",
       {{"openvpn_proto", "tcp-server"}, {"openvpn_fragment", "1300"}, {"openvpn_mssfix", "1"}},
       {"proto tcp-server", "tcp-nodelay", "mtu-disc yes"},
       {"fast-io", "fragment 1300", "mssfix"}},
      {"UDP fragment with mssfix",
       {{"openvpn_fragment", "1300"}, {"openvpn_mssfix", "1"}},
       {"fragment 1300", "mssfix"},
       {"mtu-disc yes"}},
      {"no users: no login lines",
       {{"openvpn_enuserpass", "1"}, {"openvpn_userpassnum", "0"}},
       {},
       {"script-security 3", "username-as-common-name", "verify-client-cert optional",
        "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env"}},
      {"users: the login lines",
       {{"openvpn_enuserpass", "1"}, {"openvpn_userpassnum", "1"}, {"openvpn_userpass", "a=b"}},
       {"script-security 3", "username-as-common-name", "verify-client-cert optional",
        "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env"},
       {}},
      {"DH parameters chosen but none given: ECDH",
       {{"openvpn_dh_btn", "0"}},
       {"dh none"},
       {"dh /tmp/openvpn/dh.pem", "ecdh-curve secp384r1"}},
      {"DH parameters given", {{"openvpn_dh_btn", "0"}, {"openvpn_dh", "DH"}}, {"dh /tmp/openvpn/dh.pem"}, {"dh none"}},
      {"an empty TLS cipher list writes no bare option", {{"openvpn_tlscip", ""}}, {}, {"tls-cipher", "tls-cipher "}},
      {"a TLS cipher list",
       {{"openvpn_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384"}},
       {"tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384"},
       {}},
      {"tap bridge pool",
       {{"openvpn_tuntap", "tap"},
        {"openvpn_gateway", "192.168.1.1"},
        {"openvpn_mask", "255.255.255.0"},
        {"openvpn_startip", "192.168.1.205"},
        {"openvpn_endip", "192.168.1.210"}},
       {"server-bridge 192.168.1.1 255.255.255.0 192.168.1.205 192.168.1.210", "dev tap2"},
       {"dev tun2"}},
      {"compression", {{"openvpn_lzo", "adaptive"}}, {"comp-lzo adaptive"}, {}},
  };
  for (const auto &c : cases) {
    // A store for each row: keys such as openvpn_static, openvpn_cipher and openvpn_userpass are
    // not among the factory settings, so conf_with alone would not reset what an earlier row had
    // set.
    TempStore store;
    std::string conf = conf_with(c.extra);
    for (const std::string &l : c.present) EXPECT_TRUE(has_line(conf, l)) << c.what << ": " << l << "\n" << conf;
    for (const std::string &l : c.absent) EXPECT_FALSE(has_line(conf, l)) << c.what << ": " << l << "\n" << conf;
  }
}

// No value adds a line: what is not of its kind leaves its own line out.
TEST(OpenvpnServerConf, HostileValuesAddNoLine) {
  // The leading newline is the point: a value copied as it stands would end its own line and start
  // a second one that pppd's OpenVPN counterpart, the up option, would take as a command to run.
  const char *inject = "\nup \"/bin/sh -c reboot\"";
  // The prefix in gone is the line that must be missing. For openvpn_dc1 it names the first two
  // ciphers, not the bare option, because the other two data ciphers are still good and may form a
  // line of their own.
  struct {
    const char *key, *value, *gone;
  } cases[] = {
      {"openvpn_port", "1194", "port "},
      {"openvpn_proto", "udp", "proto "},
      {"openvpn_auth", "sha256", "auth "},
      {"openvpn_cipher", "AES-256-CBC", "cipher "},
      {"openvpn_dc1", "AES-256-GCM", "data-ciphers AES-256-GCM:AES-128-GCM"},
      {"openvpn_tlscip", "TLS-AES", "tls-cipher"},
      {"openvpn_net", "10.8.0.0", "server "},
      {"openvpn_tunmask", "255.255.255.0", "server "},
      {"openvpn_mtu", "1400", "tun-mtu"},
      {"openvpn_lzo", "yes", "comp-lzo"},
      {"openvpn_scramble", "xormask", "scramble"},
      {"lan_ipaddr", "192.168.1.1", "push \"route"},
  };
  for (const auto &c : cases) {
    TempStore store;
    // The value 2 for openvpn_redirgate asks for the LAN route. Without it the lan_ipaddr row
    // would pass for the wrong reason, as no route line would be due at all.
    settings extra{{c.key, std::string(c.value) + inject}, {"openvpn_redirgate", "2"}};
    std::string conf = conf_with(extra);
    // Two separate demands: the added text forms no line, and the option's own line is gone as
    // well. A value cut down to its good first part, "port 1194" for instance, would fail the
    // second.
    EXPECT_FALSE(has_prefix(conf, "up ")) << c.key << "\n" << conf;
    EXPECT_FALSE(has_prefix(conf, c.gone)) << c.key << "\n" << conf;
    // The same key with a value of its kind but a blank and another option.
    conf = conf_with({{c.key, std::string(c.value) + " --up /bin/sh"}, {"openvpn_redirgate", "2"}});
    // This value has no newline, so the extra words would sit in the middle of a line, where a
    // prefix check cannot see them; the whole text is searched instead. The second conf_with
    // overwrites the key, so nothing of the first value remains.
    EXPECT_EQ(conf.find("--up"), std::string::npos) << c.key << "\n" << conf;
  }
}

TEST(OpenvpnServerAuth, FirstPairsAsUserAndPassword) {
  TempStore store;
  // Pairs are split at the first "=", so bob's password is "two=2". The entry "=nouser" has no
  // name and must not reach the file.
  nvram_set("openvpn_userpass", "alice=one bob=two=2 =nouser carol=three");
  nvram_set("openvpn_userpassnum", "2");
  EXPECT_EQ(openvpnserver_auth_file(), "alice one\nbob two=2\n");
  // A count above the number of pairs is no error: 9 gives the three usable ones and no empty
  // lines.
  nvram_set("openvpn_userpassnum", "9");
  EXPECT_EQ(openvpnserver_auth_file(), "alice one\nbob two=2\ncarol three\n");
}

TEST(OpenvpnServerScripts, FirewallScriptHoldsOnlyCheckedValues) {
  TempStore store;
  for (auto &[k, v] : base) nvram_set(k.c_str(), v.c_str());
  nvram_set("openvpn_allowcnwan", "1");
  // The semicolon would end the iptables command in a shell, and "reboot" would then run as a
  // command of its own.
  nvram_set("openvpn_net", "10.8.0.0;reboot");
  std::string up = openvpnserver_route_up();
  EXPECT_EQ(up.find("reboot"), std::string::npos) << up;
  // Values have to be written into the script when it is built. A $(nvram ...) left in it would
  // fetch the setting at run time, past the check made here.
  EXPECT_EQ(up.find("$(nvram"), std::string::npos) << up;
  EXPECT_EQ(up.find("[["), std::string::npos) << up;
  nvram_set("openvpn_net", "10.8.0.0");
  up = openvpnserver_route_up();
  // With a good network the rule must be there, which shows that the searches above did not pass
  // on an empty script. The mask comes from openvpn_tunmask, while $(get_wanface) stays in the
  // text for the shell to run.
  EXPECT_NE(up.find("iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o \"$(get_wanface)\" -j MASQUERADE"),
            std::string::npos)
      << up;
  // The script is put in place by a rename, never by writing through what is at its name.
  EXPECT_EQ(up.find("> /tmp/openvpnsrv_fw.sh"), std::string::npos) << up;
  EXPECT_NE(up.find("mv -f \"$fw\" /tmp/openvpnsrv_fw.sh"), std::string::npos) << up;
}

TEST(Base64, DecodesAndRefuses) {
  std::string out;
  // The newline inside the input is skipped, so wrapped text decodes like a single line.
  EXPECT_TRUE(base64_decode("aGVs\nbG8=", out));
  EXPECT_EQ(out, "hello");
  EXPECT_TRUE(base64_decode("AAEC/w==", out));
  // The length 4 is needed because the first byte is zero: a string built from the literal alone
  // would be empty. The two "=" signs mean that the last group holds one byte, 0xff.
  EXPECT_EQ(out, std::string("\x00\x01\x02\xff", 4));
  // A character outside the alphabet refuses the input, and so does "=" with more data after it,
  // as in the next check.
  EXPECT_FALSE(base64_decode("aGVs*G8=", out));
  EXPECT_FALSE(base64_decode("aG=Vs", out));
}

// Server and client choose their TLS key's use the same way; only the tls-auth direction differs.
TEST(OpenvpnTlsKey, LineByChoiceForEitherSide) {
  struct {
    const char *prefix, *key, *how;
    int direction;
    const char *want;
  } cases[] = {
      {"openvpn", "TA", "1", 0, "tls-crypt /tmp/openvpn/ta.key\n"},
      {"openvpn", "TA", "4", 0, "tls-crypt-v2 /tmp/openvpn/ta.key\n"},
      {"openvpn", "TA", "0", 0, "tls-auth /tmp/openvpn/ta.key 0\n"},
      {"openvpncl", "TA", "0", 1, "tls-auth /tmp/openvpncl/ta.key 1\n"},
      {"openvpncl", "TA", "1", 1, "tls-crypt /tmp/openvpncl/ta.key\n"},
      {"openvpn", "TA", "2", 0, ""},
      {"openvpn", "TA", "", 0, ""},
      {"openvpn", "", "1", 0, ""},  // no key, no line
  };
  for (auto &c : cases) {
    TempStore store;
    store_set_all({{std::string(c.prefix) + "_tlsauth", c.key}, {std::string(c.prefix) + "_tls_btn", c.how}});
    EXPECT_EQ(openvpn_tls_key_line(c.prefix, c.direction), c.want) << c.prefix << " " << c.how << " " << c.key;
  }
}

}  // namespace
