// A user with an account on the router (daemons run as nobody, /tmp is everyone's) plants files,
// folders, links and programs where rc runs, reads and writes its own: nothing of it runs, is read or
// is written as root.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

// A shell command line run as nobody.
RunResult as_nobody(Sandbox &sb, const std::string &cmdline) {
  return sb.run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", cmdline});
}

std::string owner_mode(Sandbox &sb, const std::string &path) { return stat_of(sb, path, "%U %a %F"); }

// A script that leaves a mark of who ran it.
const std::string mark = "#!/bin/sh\nid -u > /tmp/ran.$$\n";

std::string who_ran(Sandbox &sb) { return sb.sh("cat /tmp/ran.* 2>/dev/null").out; }

TEST(UntrustedFiles, RouteScriptsSomeoneElseWroteDoNotRun) {
  Sandbox sb;
  for (const char *f : {"/tmp/tvrouting", "/tmp/udhcpstaticroutes"}) {
    ASSERT_EQ(as_nobody(sb, "printf '" + mark + "' > " + std::string(f)).status, 0);
  }
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_EQ(who_ran(sb), "");
  EXPECT_TRUE(sb.logged("refusing /tmp/tvrouting: not owned by root"));
  EXPECT_TRUE(sb.logged("refusing /tmp/udhcpstaticroutes: not owned by root"));

  // A link to a root script, a root script others may write, one with a second name: refused.
  sb.sh("rm -f /tmp/tvrouting /tmp/udhcpstaticroutes");
  sb.write_file("/tmp/rootscript", mark, 0755);
  ASSERT_EQ(as_nobody(sb, "ln -s /tmp/rootscript /tmp/tvrouting").status, 0);
  sb.write_file("/tmp/udhcpstaticroutes", mark, 0666);
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_EQ(who_ran(sb), "");
  EXPECT_TRUE(sb.logged("refusing /tmp/tvrouting: a symbolic link"));
  EXPECT_TRUE(sb.logged("refusing /tmp/udhcpstaticroutes: writable by others"));
  sb.sh("rm -f /tmp/tvrouting /tmp/udhcpstaticroutes && chmod 644 /tmp/rootscript && "
        "ln /tmp/rootscript /tmp/tvrouting");
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_EQ(who_ran(sb), "");
  EXPECT_TRUE(sb.logged("refusing /tmp/tvrouting: has more than one name"));

  // rc's own (root's, not executable: it runs through sh) runs.
  sb.sh("rm -f /tmp/tvrouting /tmp/rootscript");
  sb.write_file("/tmp/tvrouting", mark, 0644);
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_EQ(who_ran(sb), "0\n");
}

TEST(UntrustedFiles, PlantedRuleListDeletesNothing) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.sh("ip addr add 192.168.1.1/24 dev ixp0 && ip link set ixp0 up && "
                  "ip rule add from 192.168.2.0/24 table 100 priority 82").status, 0);
  ASSERT_EQ(as_nobody(sb, "printf '82:192.168.2.0/24::::::100' > /tmp/pbr_old").status, 0);
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_EQ(sb.sh("ip -j rule show | jq '[.[] | select(.src == \"192.168.2.0\")] | length'").out, "1\n");
  EXPECT_TRUE(sb.logged("refusing /tmp/pbr_old: not owned by root"));
  EXPECT_FALSE(sb.file_exists("/tmp/pbr_old"));
}

// An emptied rc_startup removes its script; a user who puts one back at the name in between must
// not get it run as root.
TEST(UntrustedFiles, StartupScriptRecreatedByAUserDoesNotRun) {
  Sandbox sb;
  // The user keeps putting a script back at the name, as fast as it goes (perl: no fork per try).
  sb.write_file("/tmp/attack.pl",
                "while (1) { open(my $f, '>', '/tmp/.x') or next; print $f \"" + std::string("#!/bin/sh\\nid -u > /tmp/ran.\\$\\$\\n") +
                    "\"; close $f; chmod 0755, '/tmp/.x'; rename '/tmp/.x', '/tmp/.rc_startup'; }\n");
  ASSERT_GT(sb.spawn("exec setpriv --reuid=65534 --regid=65534 --clear-groups perl /tmp/attack.pl"), 0);
  ASSERT_EQ(sb.sh("until [ -e /tmp/.rc_startup ]; do sleep 0.01; done").status, 0);
  ASSERT_EQ(sb.sh("i=0; while [ $i -lt 300 ]; do rc run_rc_startup start; i=$((i+1)); done").status, 0);
  EXPECT_EQ(sb.sh("cat /tmp/ran.* 2>/dev/null | grep -c '^0$'").out, "0\n");

  // The script of the key runs.
  sb.nvram_set("rc_startup", mark);
  ASSERT_EQ(sb.rc({"run_rc_startup", "start"}).status, 0);
  EXPECT_NE(sb.sh("cat /tmp/ran.*").out.find("0\n"), std::string::npos);
}

TEST(UntrustedFiles, FoldersSomeoneElseMadeAreNotUsed) {
  Sandbox sb;
  sb.nvram_set("http_passwd", "$1$abcdefgh$0123456789abcdefghijkl");
  ASSERT_EQ(as_nobody(sb, "mkdir -m 777 /tmp/mine && ln -s /tmp/mine /tmp/etc && mkdir -m 755 /tmp/root").status, 0);
  sb.sh("mkdir -p /var/lib && chmod 777 /var/lib");  // root's, but anyone may write it
  // The system log's file in the shared /var/log, planted where syslogd would write into it.
  ASSERT_EQ(sb.sh("mkdir -p /var/log && chmod 1777 /var/log").status, 0);
  ASSERT_EQ(as_nobody(sb, "touch /var/log/messages && chmod 666 /var/log/messages").status, 0);
  ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  EXPECT_EQ(sb.sh("ls -A /tmp/mine").out, "");
  EXPECT_EQ(owner_mode(sb, "/tmp/etc"), "root 700 directory");
  EXPECT_EQ(owner_mode(sb, "/tmp/etc/passwd"), "root 600 regular file");
  EXPECT_EQ(owner_mode(sb, "/tmp/root"), "root 700 directory");
  EXPECT_EQ(owner_mode(sb, "/tmp/root/.ssh"), "root 700 directory");
  EXPECT_EQ(owner_mode(sb, "/var/lib"), "root 700 directory");
  EXPECT_EQ(owner_mode(sb, "/var/log/messages"), "root 644 regular empty file");
  EXPECT_EQ(owner_mode(sb, "/tmp/etc.untrusted.0"), "nobody 777 symbolic link");
  EXPECT_EQ(owner_mode(sb, "/tmp/root.untrusted.0"), "nobody 755 directory");
  EXPECT_TRUE(sb.logged("/tmp/etc was a symbolic link: moved aside to /tmp/etc.untrusted.0"));
  EXPECT_TRUE(sb.logged("/tmp/root was not owned by root: moved aside to /tmp/root.untrusted.0"));
  EXPECT_TRUE(sb.logged("/var/lib was writable by others: moved aside"));

  // The next run finds its own folders and leaves them as they are.
  ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  EXPECT_EQ(sb.sh("ls -d /tmp/*.untrusted.* | wc -l").out, "2\n");
}

TEST(UntrustedFiles, AUsersProgramNamedLikeADaemonIsNotTheDaemon) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/watchdog", {.stay_alive = true});
  // A copy the user owns, and a link named watchdog to a system program.
  ASSERT_EQ(as_nobody(sb, "cp /bin/sleep /tmp/watchdog && mkdir /tmp/l && ln -s /bin/sleep /tmp/l/watchdog").status, 0);
  int copy = sb.spawn("exec setpriv --reuid=65534 --regid=65534 --clear-groups /tmp/watchdog 1000");
  int link = sb.spawn("exec setpriv --reuid=65534 --regid=65534 --clear-groups /tmp/l/watchdog 1000");
  ASSERT_GT(copy, 0);
  ASSERT_GT(link, 0);
  ASSERT_EQ(sb.sh("until [ $(pgrep -xc watchdog) = 2 ]; do sleep 0.01; done").status, 0);
  ASSERT_EQ(sb.rc({"watchdog", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("watchdog").size(), 1u);  // the real one started all the same
  ASSERT_EQ(sb.rc({"watchdog", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pgrep -x watchdog | sort -n | tr '\\n' ' '").out,
            std::to_string(std::min(copy, link)) + " " + std::to_string(std::max(copy, link)) + " ");
  EXPECT_TRUE(sb.logged("watchdog: watchdog timer successfully stopped"));
}

TEST(UntrustedFiles, ADaemonThatDroppedItsPrivilegesIsStillFound) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/relayd", {.stay_alive = true});
  ASSERT_EQ(as_nobody(sb, "relayd").status, 0);
  ASSERT_EQ(sb.sh("pgrep -x -u nobody relayd").status, 0);
  ASSERT_EQ(sb.rc({"stabridge", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pgrep -x relayd").status, 1);
  EXPECT_TRUE(sb.logged("relayd: Client Bridge Relay Daemon successfully stopped"));
}

}  // namespace

namespace {

// The store's folder in /tmp, planted before the first open of a boot, holds nothing of the store.
TEST(UntrustedFiles, PlantedStoreFolderIsNotUsed) {
  Sandbox sb;
  ASSERT_EQ(sb.sh("rm -rf /tmp/.nvram").status, 0);
  ASSERT_EQ(as_nobody(sb, "mkdir -m 777 /tmp/mine && ln -s /tmp/mine /tmp/.nvram").status, 0);
  ASSERT_EQ(sb.sh("nvram set k=v").status, 0);
  EXPECT_EQ(sb.nvram_get("k"), "v");
  EXPECT_EQ(sb.sh("ls -A /tmp/mine").out, "");
  EXPECT_EQ(owner_mode(sb, "/tmp/.nvram"), "root 700 directory");
  EXPECT_EQ(owner_mode(sb, "/tmp/.nvram.untrusted.0"), "nobody 777 symbolic link");
}

}  // namespace

namespace {

// /var/run is everyone's, as the device's init makes it, and the kernel's link protections may be
// off: a pid file's name a user took before a root daemon starts must not lead its write elsewhere,
// nor stall it.
class PlantedPidFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sb.sh("chmod 1777 /var/run").status, 0); }
  Sandbox sb;
};

TEST_F(PlantedPidFile, ALinkToTheStoreImageLeavesTheImageIntact) {
  sb.nvram_set_all({{"sshd_enable", "1"}, {"sshd_port", "22"}, {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"}});
  ASSERT_EQ(sb.sh("nvram commit").status, 0);
  ASSERT_EQ(as_nobody(sb, "ln -s /etc/nvram/nvram.img /var/run/dropbear.pid").status, 0);
  ASSERT_EQ(sb.rc({"sshd", "start"}).status, 0);
  std::string pid;
  ASSERT_TRUE(wait_until([&] {
    pid = trimmed(sb.read_file("/var/run/dropbear.pid"));
    return !pid.empty() && trimmed(sb.sh("pidof dropbear").out) == pid;
  }, 20));
  EXPECT_EQ(owner_mode(sb, "/var/run/dropbear.pid"), "root 644 regular file");
  EXPECT_EQ(sb.read_file("/etc/nvram/nvram.img").substr(0, 4), "NVIM");
  // What the next boot reads: the image as committed.
  ASSERT_EQ(sb.sh("rm -rf /tmp/.nvram").status, 0);
  EXPECT_TRUE(sb.nvram_holds({{"sshd_enable", "1"}, {"sshd_port", "22"}}));
  EXPECT_TRUE(sb.logged("rc: removed /var/run/dropbear.pid before starting dropbear: a symbolic link"));
}

TEST_F(PlantedPidFile, AFifoDoesNotStallTheDhcpClient) {
  ASSERT_EQ(sb.add_port("ixp1"), 0);
  sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}});
  ASSERT_EQ(as_nobody(sb, "mkfifo -m 666 /var/run/udhcpc.pid").status, 0);
  sb.set_timeout(30000);
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  // The client got past writing its pid file: it is rc's own, and names the client. (Read only as
  // a regular file: a FIFO would stall the reader too.)
  ASSERT_TRUE(wait_until([&] {
    std::string pid = q(sb, "[ -f /var/run/udhcpc.pid ] && cat /var/run/udhcpc.pid");
    return !pid.empty() && q(sb, "pidof udhcpc") == pid;
  }, 20));
  EXPECT_EQ(owner_mode(sb, "/var/run/udhcpc.pid"), "root 644 regular file");
  EXPECT_TRUE(sb.logged("rc: removed /var/run/udhcpc.pid before starting udhcpc: a FIFO"));
}

// A name that cannot be taken back (a folder with the user's files in it) stops the start.
TEST_F(PlantedPidFile, ANameThatCannotBeRemovedRefusesTheStart) {
  sb.add_standin("/usr/local/sbin/dropbear", {.stay_alive = true});
  sb.nvram_set_all({{"sshd_enable", "1"}, {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"}});
  ASSERT_EQ(as_nobody(sb, "mkdir /var/run/dropbear.pid && touch /var/run/dropbear.pid/x").status, 0);
  ASSERT_EQ(sb.rc({"sshd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("dropbear").size(), 0u);
  EXPECT_TRUE(sb.logged("rc: cannot run dropbear: its pid file /var/run/dropbear.pid is a folder and cannot be "
                        "removed: Directory not empty"));
  EXPECT_FALSE(sb.logged("dropbear: starting"));
}

// A user fills the small /tmp the store's working copy lives in: a write that finds no space is
// refused with its reason, nothing dies of SIGBUS, and every reader still sees the whole store.
TEST(FullTmp, AStoreWriteWithoutSpaceFailsAndLeavesTheStoreAsItWas) {
  Sandbox sb;
  ASSERT_EQ(sb.sh("mount -t tmpfs -o size=3m,mode=1777 tmpfs /tmp").status, 0);
  ASSERT_EQ(sb.sh("for i in $(seq 45); do nvram set key$i=value$i || exit 1; done").status, 0);
  ASSERT_EQ(sb.sh("nvram set lan_ipaddr=192.168.1.1 && nvram commit").status, 0);
  ASSERT_NE(as_nobody(sb, "dd if=/dev/zero of=/tmp/fill bs=4k 2>/dev/null").status, 0);  // ends when full

  const std::string big = "$(head -c 20000 /dev/zero | tr '\\0' x)";
  for (const std::string &set : {"nvram set newkey=" + big, "nvram set key1=" + big, std::string("nvram commit")}) {
    SCOPED_TRACE(set);
    RunResult r = sb.sh(set);
    if (set == "nvram commit") {
      EXPECT_EQ(r.status, 0) << r.err;  // the image is not in /tmp
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
  }
  // Writes that may or may not fit, many of them (the working copy is rebuilt when its log is full):
  // each succeeds or fails, none dies.
  RunResult many = sb.sh("for i in $(seq 40); do nvram set grow$i=" + big + "; s=$?; [ $s -le 1 ] || exit $s; done");
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_TRUE(sb.nvram_holds({{"lan_ipaddr", "192.168.1.1"}, {"key1", "value1"}, {"key45", "value45"}}));
  EXPECT_FALSE(sb.nvram_exists("newkey"));
  // What the reader of the next boot gets: the image as committed.
  ASSERT_EQ(sb.sh("rm -f /tmp/fill && rm -rf /tmp/.nvram").status, 0);
  EXPECT_EQ(sb.nvram_get("key45"), "value45");
}

}  // namespace
