// Dynamic DNS run by the real rc in the sandbox: every generated configuration is read by Debian's
// inadyn, and a real update reaches a stand-in provider on the ISP side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using text_lines::has;

// One row of the table test. Rows are filled by position, so a new field belongs at the end with a
// default, as written and log have; otherwise the existing rows shift.
struct Case {
  const char *name;
  std::vector<std::pair<std::string, std::string>> nvram;
  std::vector<std::string> want;     // lines or parts the file holds
  std::vector<std::string> absent;   // parts it must not hold
  bool written = true;               // a configuration is written and the client started
  const char *log = nullptr;         // a log line part
};

const std::vector<Case> kCases = {
    {"provider 1 with quotes, dollars and backslashes",
     {{"ddns_enable", "1"}, {"ddns_username", "bob\"}"}, {"ddns_passwd", "p$HOME\\x\""},
      {"ddns_hostname", "a.example.com b.example.com"}, {"ddns_wildcard", "1"}, {"ddns_wan_ip", "1"},
      {"ddns_force", "10"}},
     {"period = 600\n", "forced-update = 864000\n", "provider default@dyndns.org {\n",
      "username = \"bob\\\"}\"\n", "password = \"p\\$HOME\\\\x\\\"\"\n",
      "hostname = {\"a.example.com\", \"b.example.com\"}\n", "ssl = false\n", "wildcard = true\n",
      "checkip-command = \"/sbin/service checkwanip main\"\n"},
     {}},
    {"provider 12 reads its suffixed keys",
     {{"ddns_enable", "12"}, {"ddns_username", "wrong"}, {"ddns_username_12", "right"},
      {"ddns_passwd_12", "pw"}, {"ddns_hostname_12", "h.example.com"}, {"ddns_ssl", "1"}},
     {"provider default@loopia.com {\n", "username = \"right\"\n", "ssl = true\n"},
     {"wrong", "checkip-command"}},
    {"a line break in the password adds no command",
     {{"ddns_enable", "1"}, {"ddns_username", "bob"},
      {"ddns_passwd", "x\"\ncheckip-command = \"/bin/touch /tmp/pwned"}, {"ddns_hostname", "h.example.com"}},
     {}, {}, false, "ddns_passwd: '********' is not a text without control characters, skipped"},
    {"a hostile host name is left out, the others stay",
     {{"ddns_enable", "1"}, {"ddns_username", "bob"}, {"ddns_passwd", "pw"},
      {"ddns_hostname", "good.example.com evil\"}\ncheckip-command=\"/bin/sh -c id\" ../../etc/x"}},
     {"hostname = {\"good.example.com\"}\n"},
     {"evil", "/bin/sh", "etc/x"}, true, "ddns_hostname entry 2"},
    {"an over-long host name is refused, not cut",
     {{"ddns_enable", "1"}, {"ddns_username", "bob"}, {"ddns_passwd", "pw"},
      {"ddns_hostname", std::string(60, 'a') + "." + std::string(60, 'b') + ".example.com"}},
     {}, {}, false, "no host name to update"},
    {"the custom provider",
     {{"ddns_enable", "5"}, {"ddns_username_5", "u"}, {"ddns_passwd_5", "p"}, {"ddns_hostname_5", "c.example.org"},
      {"ddns_custom_5", "members.example.org"}, {"ddns_path_5", "/nic/update?hostname=%h&myip=%i"}},
     {"custom namecheap {\n", "ddns-server = \"members.example.org\"\n",
      "ddns-path = \"/nic/update?hostname=%h&myip=%i\"\n"},
     {}},
    // The user's own provider without its server has no one to ask.
    {"the custom provider without its server",
     {{"ddns_enable", "5"}, {"ddns_username_5", "u"}, {"ddns_passwd_5", "p"}, {"ddns_hostname_5", "c.example.org"},
      {"ddns_custom_5", ""}, {"ddns_path_5", "/nic/update"}},
     {}, {}, false, "ddns_custom_5: '' is not a server name"},
    {"a custom server that is not a host",
     {{"ddns_enable", "5"}, {"ddns_username_5", "u"}, {"ddns_passwd_5", "p"}, {"ddns_hostname_5", "c.example.org"},
      {"ddns_custom_5", "x\" y"}, {"ddns_path_5", "/nic/update"}},
     {}, {}, false, "ddns_custom_5: '"},
    // A line break in the contact would be a header of the request: the default contact is sent.
    {"a contact address with a line break",
     {{"ddns_enable", "1"}, {"ddns_username", "u"}, {"ddns_passwd", "p"}, {"ddns_hostname", "h.example.com"},
      {"ddns_contact", "me@example.net\r\nX-Injected: yes"}},
     {" admin@localhost\"\n"}, {"X-Injected"}, true, "ddns_contact: '"},
    {"a token-only provider",
     {{"ddns_enable", "11"}, {"ddns_username_11", "nobody"}, {"ddns_passwd_11", "tok"},
      {"ddns_hostname_11", "d.duckdns.org"}},
     {"provider default@duckdns.org {\npassword = \"tok\"\nhostname"},
     {"username"}},
    {"an interval the client cannot hold is left to its default",
     {{"ddns_enable", "1"}, {"ddns_username", "u"}, {"ddns_passwd", "p"}, {"ddns_hostname", "h.example.com"},
      {"ddns_force", "30000"}},
     {"period = 600\n"}, {"forced-update"}, true, "ddns_force: '30000'"},
};

void set_all(Sandbox &sb, const Case &c) {
  sb.nvram_set_all(c.nvram);
  sb.nvram_set("ddns_once", "1");
}

TEST(Ddns, EveryConfigurationIsReadByTheRealClient) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/inadyn");
    set_all(sb, c);
    // A file of earlier settings: a refused configuration must not leave it to be used.
    sb.write_file("/tmp/ddns/inadyn.conf", "period = 600\n", 0600);
    ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/ddns/inadyn.conf");
    if (c.log) EXPECT_TRUE(sb.logged(c.log));
    EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
    if (!c.written) {
      EXPECT_EQ(conf, "");
      EXPECT_TRUE(sb.commands_of("inadyn").empty());
      continue;
    }
    for (const std::string &w : c.want) EXPECT_TRUE(has(conf, w)) << w << "\n" << conf;
    for (const std::string &a : c.absent) EXPECT_FALSE(has(conf, a)) << a << "\n" << conf;
    EXPECT_EQ(mode_of(sb, "/tmp/ddns/inadyn.conf"), "600");
    RunResult check = sb.sh("/usr/sbin/inadyn --check-config -f /tmp/ddns/inadyn.conf 2>&1");
    EXPECT_EQ(check.status, 0) << check.out << conf;
    // The account's secrets are on no command line.
    for (const auto &cmd : sb.commands_of("inadyn"))
      for (const std::string &a : cmd) EXPECT_FALSE(has(a, "pw")) << a;
  }
}

TEST(Ddns, TheStartArgumentsAndTheFirstStartDelay) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/inadyn");
  sb.nvram_set_all({{"ddns_enable", "1"}, {"ddns_username", "u"}, {"ddns_passwd", "p"},
                    {"ddns_hostname", "h.example.com"}, {"ddns_once", "0"}, {"ddns_loglevel", "debug"}});
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  std::vector<std::string> want = {"inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success", "--exec-mode=compat",
                                   "-f", "/tmp/ddns/inadyn.conf", "-P", "/var/run/inadyn.pid", "-l", "debug",
                                   "-t", "30", "-C"};
  ASSERT_EQ(sb.commands_of("inadyn").size(), 1u);
  EXPECT_EQ(sb.commands_of("inadyn")[0], want);
  EXPECT_EQ(sb.nvram_get("ddns_once"), "1");
  EXPECT_TRUE(sb.logged("log level debug: the client's log shows the account's credentials"));
  EXPECT_TRUE(sb.logged("ddns successfully started"));

  // A client that cannot start is logged as such.
  sb.add_standin("/usr/local/sbin/inadyn", {.status = 1});
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("ddns failed to start (status 1)"));
  EXPECT_EQ(sb.commands_of("inadyn")[1].size(), want.size() - 2);  // no delay after the first start
}

TEST(Ddns, IPv6SectionsByProvider) {
  struct {
    const char *index;
    bool only, want_v4, want_v6;
  } cases[] = {
      {"16", false, false, true},  // this provider takes one section
      {"2", true, false, true},    // IPv6 only
      {"2", false, true, true},
      {"1", true, true, false},  // no IPv6 at this provider: the IPv4 section still
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/inadyn");
    std::string sfx = std::string(c.index) == "1" ? "" : std::string("_") + c.index;
    sb.nvram_set_all({{"ddns_enable", c.index}, {"ddns_username" + sfx, "u"}, {"ddns_passwd" + sfx, "p"},
                      {"ddns_hostname" + sfx, "h.example.com"}, {"ipv6_enable", "1"}, {"ddns_ipv6", "1"},
                      {"ddns_ipv6_only", c.only ? "1" : "0"}});
    ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/ddns/inadyn.conf");
    EXPECT_EQ(has(conf, "provider default@"), c.want_v4) << conf;
    EXPECT_EQ(has(conf, "provider ipv6@"), c.want_v6) << conf;
    EXPECT_EQ(has(conf, "allow-ipv6 = true\n"), c.want_v6) << conf;
    if (c.want_v6) EXPECT_TRUE(has(conf, "checkip-path = /cdn-cgi/trace\n")) << conf;
  }
}

// The provider on the ISP side: every request's head lines go to /tmp/provider.log, then a line "."
// once the head is complete; the answer is the one a DynDNS-style server gives.
const char *kProvider =
    "#!/bin/sh\n"
    "while IFS= read -r line; do\n"
    "  line=$(printf %s \"$line\" | tr -d '\\r')\n"
    "  [ -z \"$line\" ] && break\n"
    "  printf '%s\\n' \"$line\" >> /tmp/provider.log\n"
    "done\n"
    "echo . >> /tmp/provider.log\n"
    "printf 'HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\nContent-Length: 18\\r\\nConnection: close"
    "\\r\\n\\r\\ngood 198.51.100.2\\n'\n";

TEST(Ddns, AnUpdateReachesTheProviderAndTheCacheIsKept) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  sb.sh("ip addr add 198.51.100.2/24 dev ixp1 && ip link set ixp1 up");
  sb.in_ns("isp", "ip addr add 198.51.100.1/24 dev eth0");
  sb.write_file("/tmp/provider.sh", kProvider, 0755);
  sb.in_ns("isp", "setsid socat TCP-LISTEN:80,bind=198.51.100.1,reuseaddr,fork EXEC:/tmp/provider.sh "
                  ">/tmp/socat.out 2>&1 </dev/null &");
  ASSERT_TRUE(wait_until([&] { return sb.in_ns("isp", "ss -ltn | grep -q 198.51.100.1:80").status == 0; }, 10));
  // The firmware's links: the service tool and the client's success hook.
  sb.sh("ln -sf /sbin/rc /sbin/service && ln -sf /sbin/rc /usr/sbin/ddns_success");
  sb.nvram_set_all({{"wan_proto", "static"}, {"wan_ifname", "ixp1"}, {"wan_ipaddr", "198.51.100.2"},
                    {"ddns_enable", "5"}, {"ddns_username_5", "alice"}, {"ddns_passwd_5", "s3cret"},
                    {"ddns_hostname_5", "home.example.org"}, {"ddns_custom_5", "198.51.100.1"},
                    {"ddns_path_5", "/nic/update?hostname=%h&myip=%i"}, {"ddns_wan_ip", "1"}, {"ddns_once", "1"},
                    {"ddns_contact", "me@example.net\nX-Injected: yes"}});
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);

  // The head is written line by line as it comes: read it once it is complete.
  ASSERT_TRUE(wait_until([&] { return sb.sh("grep -qx '\\.' /tmp/provider.log 2>/dev/null").status == 0; }))
      << sb.read_file("/tmp/socat.out") << sb.read_file("/tmp/provider.log");
  std::string req = sb.read_file("/tmp/provider.log");
  EXPECT_TRUE(has(req, "GET /nic/update?hostname=home.example.org&myip=198.51.100.2 HTTP/1.")) << req;
  EXPECT_TRUE(has(req, "Authorization: Basic YWxpY2U6czNjcmV0")) << req;  // alice:s3cret
  EXPECT_FALSE(has(req, "X-Injected")) << req;

  // The client's cache holds the published address, and its success hook kept the settings.
  ASSERT_TRUE(wait_until([&] { return sb.nvram_get("ddns_enable_buf") == "5"; }, 20));
  EXPECT_TRUE(has(sb.read_file("/tmp/ddns/home.example.org.cache"), "198.51.100.2"));
  EXPECT_TRUE(sb.nvram_holds({{"ddns_hostname_buf", "home.example.org"}, {"ddns_passwd_buf", "s3cret"},
                              {"ddns_path_buf", "/nic/update?hostname=%h&myip=%i"}}));
  EXPECT_FALSE(sb.logged("s3cret"));
  ASSERT_EQ(sb.rc({"ddns", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof inadyn").out, "");
}

// Provider 1 with an account and one host name, started before.
void provider_one(Sandbox &sb) {
  sb.nvram_set_all({{"ddns_enable", "1"}, {"ddns_username", "u"}, {"ddns_passwd", "p"},
                    {"ddns_hostname", "h.example.com"}, {"ddns_once", "1"}});
}

// Starts overlap: the WAN coming up, the web page, the boot. However many, one client runs.
TEST(Ddns, OverlappingStartsLeaveOneClient) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/inadyn", {.stay_alive = true});
  provider_one(sb);
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  EXPECT_EQ(words_of(q(sb, "pidof inadyn")).size(), 1u);
  ASSERT_EQ(sb.sh("for i in 1 2 3 4 5 6 7 8; do rc ddns start & done; wait").status, 0);
  EXPECT_EQ(words_of(q(sb, "pidof inadyn")).size(), 1u) << q(sb, "pidof inadyn");
  EXPECT_EQ(sb.commands_of("inadyn").size(), 10u);
  // A refused configuration leaves no client of the former one running.
  sb.nvram_set("ddns_passwd", "p\n");
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  EXPECT_EQ(q(sb, "pidof inadyn"), "");
  EXPECT_TRUE(sb.logged("ddns: configuration refused, the client is not started"));
}

TEST(Ddns, TheCacheRoundTripAndItsDiscardOnAChange) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/inadyn");
  provider_one(sb);
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  const std::string cache = "/tmp/ddns/default@dyndns.org-h.example.com.cache";
  sb.write_file(cache, "198.51.100.7\nmore\n", 0644);
  ASSERT_EQ(sb.rc({"ddns_success", "main"}).status, 0);
  EXPECT_EQ(sb.nvram_get("ddns_cache"), "198.51.100.7\n");  // the line as the client wrote it
  EXPECT_EQ(sb.nvram_get("ddns_enable_buf"), "1");

  // Unchanged settings: the next start writes the cache back.
  sb.sh("rm -f " + cache);
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  EXPECT_EQ(sb.read_file(cache), "198.51.100.7\n");
  // Only the wildcard changed: the cache is gone.
  sb.nvram_set("ddns_wildcard", "1");
  ASSERT_EQ(sb.rc({"ddns", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists(cache));
  EXPECT_EQ(sb.nvram_get("ddns_cache"), "");

  // The stop removes the caches and the log; with the client off also the configuration.
  sb.write_file("/tmp/ddns/ddns.log", "x");
  sb.nvram_set("ddns_enable", "0");
  ASSERT_EQ(sb.rc({"ddns", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/ddns/inadyn.conf"));
  EXPECT_FALSE(sb.file_exists("/tmp/ddns/ddns.log"));
}

}  // namespace
