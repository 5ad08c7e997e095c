// The remote shells and the web server, run by the real rc in the sandbox. SSH logins are real:
// Debian's dropbear serves them, and a LAN client in a peer namespace logs in with OpenSSH's client.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/build_settings.h"
#include "platform/system.h"
#include "kernel_view.h"
#include "sandbox.h"

namespace {

// The router's LAN port at 10.0.0.1, a LAN client at 10.0.0.2, and the accounts as the firmware
// image has them: /etc/passwd is the file rc writes, no shadow file.
struct Router {
  Sandbox sb;
  explicit Router(const std::string &password = "s3cret") {
    EXPECT_EQ(sb.add_port("ixp0", "lan"), 0);
    sb.sh("ip addr add 10.0.0.1/24 dev ixp0 && ip link set ixp0 up");
    sb.in_ns("lan", "ip addr add 10.0.0.2/24 dev eth0");
    // (the client's tools want an account: before the router's own accounts replace the host's)
    sb.in_ns("lan", "ssh-keygen -q -t ed25519 -N '' -C client -f /tmp/clientkey");
    sb.sh(
        "ln -sf /tmp/etc/passwd /etc/passwd && rm -f /etc/shadow && "
        "printf 'passwd: files\\ngroup: files\\nshadow: files\\nhosts: files\\n' > /etc/nsswitch.conf");
    sb.write_file("/tmp/loginprompt", "router\n");
    sb.nvram_set_all({{"http_username", zencrypt("alice")}, {"http_passwd", zencrypt(password.c_str())},
                      {"sshd_enable", "1"}, {"sshd_port", "22"}, {"sshd_rw", "24576"}, {"sshd_passwd_auth", "1"}});
    sb.write_file("/tmp/askpass", "#!/bin/sh\ncat /tmp/askpass.word\n", 0755);
    EXPECT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  }
  // The public host key the server offers on port, once it listens; "" when it never does.
  std::string host_key(int port = 22) {
    std::string key;
    wait_until([&] {
      RunResult r = sb.in_ns("lan", "k=$(ssh-keyscan -p " + std::to_string(port) +
                                        " -t ed25519 10.0.0.1 2>/dev/null) && [ -n \"$k\" ] && echo \"$k\" | cut -d' ' -f2-3");
      key = r.status == 0 ? trimmed(r.out) : "";
      return !key.empty();
    });
    return key;
  }
  // The public half of the key NVRAM holds.
  std::string stored_host_key() {
    sb.write_file("/tmp/stored_key", sb.nvram_get("sshd_ed25519_host_key") + "\n", 0600);
    return trimmed(sb.sh("ssh-keygen -y -f /tmp/stored_key | cut -d' ' -f1-2").out);
  }
  const char *ssh_opts = " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=10 ";
  RunResult key_login(int port = 22) {
    return sb.in_ns("lan", std::string("ssh -p ") + std::to_string(port) + ssh_opts +
                               "-o BatchMode=yes -i /tmp/clientkey root@10.0.0.1 'echo in as $(id -u)'");
  }
  // The LAN client's public key as the one authorized key.
  void trust_client_key() { sb.nvram_set("sshd_authorized_keys", sb.in_ns("lan", "cat /tmp/clientkey.pub").out); }
  RunResult password_login(const std::string &word) {
    sb.write_file("/tmp/askpass.word", word + "\n");
    return sb.in_ns(
        "lan", std::string("SSH_ASKPASS=/tmp/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=none setsid -w ssh") +
                   ssh_opts +
                   "-o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1 root@10.0.0.1 "
                   "'echo in as $(id -u)' </dev/null");
  }
};

TEST(Sshd, LoginWithKeyAndPasswordAndTheHostKeyKeptAcrossStarts) {
  Router r;
  r.trust_client_key();
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);

  std::string offered = r.host_key();
  ASSERT_NE(offered, "");
  EXPECT_EQ(offered, r.stored_host_key());
  // The new key was committed: the persistent image holds it.
  std::string image = r.sb.read_file("/etc/nvram/nvram.img");
  EXPECT_NE(image.find(r.sb.nvram_get("sshd_ed25519_host_key")), std::string::npos);

  RunResult key = r.key_login();
  EXPECT_EQ(key.out, "in as 0\n") << key.err;
  RunResult pw = r.password_login("s3cret");
  EXPECT_EQ(pw.out, "in as 0\n") << pw.err;
  EXPECT_NE(r.password_login("admin").status, 0);

  // Key files: root's alone, and nothing left from making the key.
  EXPECT_EQ(mode_of(r.sb, "/tmp/root/.ssh"), "700");
  EXPECT_EQ(mode_of(r.sb, "/tmp/root/.ssh/ssh_host_ed25519_key"), "600");
  EXPECT_EQ(mode_of(r.sb, "/tmp/root/.ssh/authorized_keys"), "600");
  EXPECT_EQ(trimmed(r.sb.sh("ls -A /tmp/root/.ssh").out), "authorized_keys\nssh_host_ed25519_key");

  // A second start uses the stored key and commits nothing.
  std::string stored = r.sb.nvram_get("sshd_ed25519_host_key");
  r.sb.nvram_set("marker_not_committed", "1");
  ASSERT_EQ(r.sb.rc({"sshd", "stop"}).status, 0);
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  EXPECT_EQ(r.host_key(), offered);
  EXPECT_EQ(r.sb.nvram_get("sshd_ed25519_host_key"), stored);
  EXPECT_EQ(r.sb.read_file("/etc/nvram/nvram.img").find("marker_not_committed"), std::string::npos);
  EXPECT_EQ(r.key_login().out, "in as 0\n");
}

TEST(Sshd, KeyLoginsOnlyAndTheSettingsTheDaemonWouldRefuse) {
  Router r;
  r.trust_client_key();
  r.sb.nvram_set("sshd_passwd_auth", "0");
  r.sb.nvram_set("sshd_port", "");  // would make the daemon crash
  r.sb.nvram_set("sshd_rw", "lots");
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  ASSERT_NE(r.host_key(22), "");
  EXPECT_EQ(r.key_login(22).out, "in as 0\n");
  EXPECT_NE(r.password_login("s3cret").status, 0);
  EXPECT_TRUE(r.sb.logged("sshd_rw: 'lots' is not a number"));

  r.sb.nvram_set("sshd_port", "2222");
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  ASSERT_NE(r.host_key(2222), "");
  EXPECT_EQ(r.key_login(2222).out, "in as 0\n");
}

TEST(Sshd, RemovedKeysLoseTheirAccess) {
  Router r;
  r.trust_client_key();
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  ASSERT_NE(r.host_key(), "");
  ASSERT_EQ(r.key_login().out, "in as 0\n");

  r.sb.nvram_set("sshd_authorized_keys", "");
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  ASSERT_NE(r.host_key(), "");
  EXPECT_FALSE(r.sb.file_exists("/tmp/root/.ssh/authorized_keys"));
  EXPECT_NE(r.key_login().status, 0);
}

TEST(Sshd, AClearedHostKeyGivesANewOneEvenWithTheOldFileThere) {
  Router r;
  // Someone else's folder where root's key folder belongs, and a link where an old design put the
  // key while converting it.
  r.sb.sh(
      "rm -rf /tmp/root/.ssh && mkdir -m 777 /tmp/root/.ssh && chown nobody /tmp/root/.ssh && "
      "ln -s /tmp/leak /tmp/tmp_host_key");
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  std::string first = r.host_key();
  ASSERT_NE(first, "");
  EXPECT_EQ(mode_of(r.sb, "/tmp/root/.ssh"), "700");
  EXPECT_EQ(trimmed(r.sb.sh("stat -c %U /tmp/root/.ssh").out), "root");

  r.sb.nvram_unset("sshd_ed25519_host_key");
  ASSERT_TRUE(r.sb.file_exists("/tmp/root/.ssh/ssh_host_ed25519_key"));
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  std::string second = r.host_key();
  ASSERT_NE(second, "");
  EXPECT_NE(second, first);
  EXPECT_EQ(second, r.stored_host_key());
  EXPECT_FALSE(r.sb.file_exists("/tmp/leak"));
}

// A stored key that is not a key (a broken restore, a bad paste) is replaced, so SSH comes back.
TEST(Sshd, ACorruptStoredHostKeyIsReplaced) {
  Router r;
  r.trust_client_key();
  r.sb.nvram_set("sshd_ed25519_host_key", "garbage");
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  EXPECT_TRUE(r.sb.logged("sshd: the stored host key cannot be read, a new one is made"));
  std::string offered = r.host_key();
  ASSERT_NE(offered, "");
  EXPECT_EQ(offered, r.stored_host_key());
  EXPECT_EQ(r.key_login().out, "in as 0\n");
  EXPECT_NE(r.sb.read_file("/etc/nvram/nvram.img").find(r.sb.nvram_get("sshd_ed25519_host_key")), std::string::npos);
}

TEST(Sshd, AStoredKeyEndingInALineFeedIsWrittenAsItIs) {
  Router r;
  r.sb.sh(
      "dropbearkey -t ed25519 -f /tmp/k >/dev/null 2>&1 && dropbearconvert dropbear openssh /tmp/k /tmp/k.o "
      ">/dev/null 2>&1");
  std::string key = r.sb.read_file("/tmp/k.o");
  ASSERT_EQ(key.back(), '\n');
  r.sb.nvram_set("sshd_ed25519_host_key", key);
  r.sb.add_standin("/usr/bin/dropbearconvert");  // keep the written file as it is
  r.sb.add_standin("/usr/sbin/dropbear");
  ASSERT_EQ(r.sb.rc({"sshd", "start"}).status, 0);
  EXPECT_EQ(r.sb.read_file("/tmp/root/.ssh/ssh_host_ed25519_key"), key);
  EXPECT_EQ(r.sb.nvram_get("sshd_ed25519_host_key"), key);
}

// The factory password keeps both shells off, whatever the user name and however it was hashed.
TEST(RemoteShells, FactoryPasswordKeepsThemOff) {
  struct {
    const char *what;
    std::string user, pass;
  } cases[] = {
      {"factory credentials", RC_FACTORY_USER_HASH, RC_FACTORY_PASS_HASH},
      {"only the user name changed", zencrypt("alice"), RC_FACTORY_PASS_HASH},
      {"the factory password set again", zencrypt("alice"), zencrypt(RC_FACTORY_PASSWORD)},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    for (const char *p :
         {"/usr/sbin/dropbear", "/usr/bin/dropbearkey", "/usr/bin/dropbearconvert", "/usr/sbin/telnetd"})
      sb.add_standin(p);
    sb.nvram_set_all({{"http_username", c.user}, {"http_passwd", c.pass}, {"sshd_enable", "1"},
                      {"sshd_ed25519_host_key", "a stored key"}, {"telnetd_enable", "1"}});
    ASSERT_EQ(sb.rc({"sshd", "start"}).status, 0);
    ASSERT_EQ(sb.rc({"telnetd", "start"}).status, 0);
    EXPECT_TRUE(sb.commands().empty()) << c.what;
    EXPECT_TRUE(sb.logged("the factory password is still set")) << c.what;

    // Leaving the factory password starts them.
    ASSERT_EQ(sb.rc({"setuserpasswd", "main", "alice", "s3cret"}).status, 0);
    EXPECT_EQ(sb.commands_of("telnetd"), (std::vector<std::vector<std::string>>{{"telnetd"}})) << c.what;
    EXPECT_EQ(sb.commands_of("dropbear").size(), 1u) << c.what;
  }
}

TEST(Telnetd, StartsWithoutArgumentsUnlessSwitchedOff) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/telnetd", {.stay_alive = true});
  sb.nvram_set_all({{"http_passwd", zencrypt("s3cret")}, {"telnetd_enable", "0"}});
  ASSERT_EQ(sb.rc({"telnetd", "start"}).status, 0);
  EXPECT_TRUE(sb.commands_of("telnetd").empty());
  sb.nvram_set("telnetd_enable", "1");
  ASSERT_EQ(sb.rc({"telnetd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("telnetd"), (std::vector<std::vector<std::string>>{{"telnetd"}}));
  // Nothing changed and it runs: the change check skips the start.
  ASSERT_EQ(sb.rc({"telnetd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("telnetd").size(), 1u);
  ASSERT_EQ(sb.rc({"telnetd", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof telnetd").status, 1);
}

TEST(Httpd, ArgumentsPidFileAndStop) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/httpd");
  sb.sh("mkdir -p /www");
  sb.nvram_set_all({{"http_enable", "1"}, {"http_lanport", ""}, {"https_enable", "0"}});
  ASSERT_EQ(sb.rc({"httpd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("httpd"), (std::vector<std::vector<std::string>>{{"httpd", "-n"}}));

  sb.nvram_set_all({{"http_lanport", "8080\n-x"}, {"https_enable", "1"}, {"https_lanport", "8443"}});
  ASSERT_EQ(sb.rc({"httpd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("httpd").back(), (std::vector<std::string>{"httpd", "-n", "-S", "-m", "8443"}));

  // The start's own stop removes a pid file left behind, so the server starts again.
  sb.write_file("/var/run/httpd.pid", "1\n");
  ASSERT_EQ(sb.rc({"httpd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("httpd").size(), 3u);
  EXPECT_FALSE(sb.file_exists("/var/run/httpd.pid"));
  sb.write_file("/var/run/httpd.pid", "1\n");
  ASSERT_EQ(sb.rc({"httpd", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/var/run/httpd.pid"));
}

}  // namespace
