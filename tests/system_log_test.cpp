// The syslog start, run by the real rc in the sandbox with busybox's syslogd: rc's own messages reach
// a log host in a peer namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using argv_list = std::vector<std::vector<std::string>>;

// busybox's syslogd as the router's: the image's build has -Z and -b, Debian's does not, so they are
// noted and dropped. The daemon runs under the name syslogd (pidof finds it by that name).
void install_syslogd(Sandbox &sb) {
  sb.sh("mkdir -p /opt/bb && ln -sf /bin/busybox /opt/bb/syslogd");
  sb.write_file("/usr/sbin/syslogd",
                "#!/bin/sh\n"
                "echo \"$*\" >> /tmp/syslogd.args\n"
                "set -- $(echo \" $* \" | sed 's/ -Z / /; s/ -b 5 / /')\n"
                "exec /opt/bb/syslogd \"$@\"\n",
                0755);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(SyslogStart, RcsMessagesReachTheRemoteLogHost) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0", "loghost"), 0);
  sb.sh("ip addr add 10.0.1.1/24 dev ixp0 && ip link set ixp0 up");
  sb.in_ns("loghost", "ip addr add 10.0.1.2/24 dev eth0");
  ASSERT_GT(
      sb.spawn("ip netns exec loghost perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(LocalPort => "
               "514, Proto => \"udp\") or die; open(F, \">>\", \"/tmp/remote.log\"); F->autoflush(1); "
               "while ($s->recv($m, 4096)) { print F \"$m\\n\" }'"),
      0);
  install_syslogd(sb);
  sb.add_standin("/usr/sbin/klogd", {.stay_alive = true});
  sb.nvram_set_all(
      {{"syslogd_enable", "1"}, {"syslogd_rem_ip", "10.0.1.2"}, {"klogd_enable", "1"}, {"console_debug", "1"}});

  ASSERT_EQ(sb.rc({"syslog", "start"}).status, 0);
  EXPECT_EQ(lines(sb.read_file("/tmp/syslogd.args")), std::vector<std::string>{"-t -Z -L -R 10.0.1.2"});
  EXPECT_EQ(sb.commands_of("klogd"), (argv_list{{"klogd"}}));
  // Until the daemon has its socket rc's lines go nowhere: send until one arrives.
  EXPECT_TRUE(wait_until([&] {
    sb.rc({"notifier", "stop"});
    return sb.read_file("/tmp/remote.log").find("notifier trying to stop") != std::string::npos;
  })) << sb.read_file("/tmp/remote.log");
  // -L: kept locally as well.
  EXPECT_NE(sb.read_file("/var/log/messages").find("notifier trying to stop"), std::string::npos);

  // Nothing changed and it runs: the change check skips the start.
  ASSERT_EQ(sb.rc({"syslog", "start"}).status, 0);
  EXPECT_EQ(lines(sb.read_file("/tmp/syslogd.args")).size(), 1u);
  // The stop ends both daemons; the next start runs.
  ASSERT_EQ(sb.rc({"syslog", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof syslogd klogd").status, 1);
}

TEST(SyslogStart, ArgumentsByCase) {
  struct {
    const char *what;
    bool jffs;
    const char *jffs2, *flash_active, *remote, *want;
  } cases[] = {
      {"jffs log and remote host", true, "1", "0", "loghost.lan:5514",
       "-t -Z -b 5 -L -R loghost.lan:5514 -O /jffs/log/messages"},
      {"jffs log", true, "1", "0", "", "-t -Z -b 5 -L -O /jffs/log/messages"},
      {"flash busy", true, "1", "1", "10.0.1.2", "-t -Z -L -R 10.0.1.2"},
      {"no /jffs to keep it on", false, "1", "0", "", "-t -Z -L"},
      {"a remote host with an option in it", false, "0", "0", "10.0.1.2 -O /etc/passwd", "-t -Z -L"},
      {"a remote host with a new line", false, "0", "0", "10.0.1.2\n-O", "-t -Z -L"},
  };
  for (const auto &c : cases) {
    Sandbox sb;
    sb.add_standin("/usr/sbin/syslogd");
    sb.add_standin("/usr/sbin/klogd");
    if (c.jffs) sb.sh("mkdir -p /jffs && mount -t tmpfs jffs /jffs");
    sb.nvram_set_all({{"syslogd_enable", "1"}, {"syslogd_jffs2", c.jffs2}, {"flash_active", c.flash_active},
                      {"syslogd_rem_ip", c.remote}});
    ASSERT_EQ(sb.rc({"syslog", "start"}).status, 0);
    argv_list got = sb.commands_of("syslogd");
    ASSERT_EQ(got.size(), 1u) << c.what;
    std::string joined;
    for (size_t i = 1; i < got[0].size(); i++) joined += (i > 1 ? " " : "") + got[0][i];
    EXPECT_EQ(joined, c.want) << c.what;
    EXPECT_TRUE(sb.commands_of("klogd").empty()) << c.what;  // klogd_enable unset: off
  }
}

TEST(SyslogStart, TheJffsLogKeepsTwoGenerations) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/syslogd");
  sb.sh("mkdir -p /jffs && mount -t tmpfs jffs /jffs");
  sb.write_file("/jffs/log/messages", "third\n");
  sb.write_file("/jffs/log/messages.old", "second\n");
  sb.write_file("/jffs/log/messages.old.old", "first\n");
  sb.nvram_set_all({{"syslogd_enable", "1"}, {"syslogd_jffs2", "1"}});
  ASSERT_EQ(sb.rc({"syslog", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/jffs/log/messages.old.old"), "second\n");
  EXPECT_EQ(sb.read_file("/jffs/log/messages.old"), "third\n");
  EXPECT_EQ(sb.read_file("/jffs/log/messages"), "");
  EXPECT_TRUE(sb.file_exists("/jffs/log/messages"));
}

TEST(SyslogStart, SwitchedOffStartsNeitherDaemon) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/syslogd");
  sb.add_standin("/usr/sbin/klogd");
  sb.nvram_set_all({{"syslogd_enable", "0"}, {"klogd_enable", "1"}});
  ASSERT_EQ(sb.rc({"syslog", "start"}).status, 0);
  EXPECT_TRUE(sb.commands().empty());
}

}  // namespace
