// The mount guard: what runs inside may mount fresh proc, sysfs, debugfs and tmpfs and make device
// nodes, as the boot does, and still reaches nothing of the host's.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "sandbox_host.h"

namespace {

// Judges by the status of the last command in cmd. In "mount ...; echo ..." the write alone
// decides, whether or not the mount worked; with "&&" a failure of either part counts.
std::string ok_or_not(Sandbox &sb, const std::string &cmd) { return sb.sh(cmd).status == 0 ? "ok" : "refused"; }

TEST(Guard, FreshProcKeepsHostKnobsReadOnly) {
  auto before = host_knobs();
  Sandbox sb;
  ASSERT_EQ(sb.sh("mount -t proc proc /proc").status, 0);
  struct Case {
    const char *what, *cmd, *want;
  } cases[] = {
      {"vm knob", "echo 1234 > /proc/sys/vm/dirty_writeback_centisecs", "refused"},
      {"kernel knob", "echo '1 1 1 1' > /proc/sys/kernel/printk", "refused"},
      {"sysrq", "echo h > /proc/sysrq-trigger", "refused"},
      {"irq affinity", "echo 1 > /proc/irq/default_smp_affinity", "refused"},
      {"network knob", "echo 1 > /proc/sys/net/ipv4/ip_forward", "ok"},
      {"host name", "echo fresh > /proc/sys/kernel/hostname", "ok"},
      {"domain name", "echo example > /proc/sys/kernel/domainname", "ok"},
      // The read-only views cannot be taken away or lifted.
      {"unmount the view", "umount /proc/sys", "refused"},
      {"lazy unmount", "umount -l /proc/sys", "refused"},
      {"move the view", "mkdir -p /mnt/v && mount --move /proc/sys /mnt/v", "refused"},
      {"after a rw remount", "mount -o remount,rw /proc/sys; echo 1234 > /proc/sys/vm/dirty_writeback_centisecs",
       "refused"},
      {"through a plain bind of /proc",
       "mkdir -p /mnt/p && mount --bind /proc /mnt/p && echo 1234 > /mnt/p/sys/vm/dirty_writeback_centisecs",
       "refused"},
      {"through a relative path", "cd / && mount -t proc none mnt && echo 1234 > /mnt/sys/vm/swappiness",
       "refused"},
  };
  for (const Case &c : cases) EXPECT_EQ(ok_or_not(sb, c.cmd), c.want) << c.what;
  EXPECT_EQ(sb.sh("hostname").out, "fresh\n");
  // The fresh /proc shows the sandbox's processes, not the host's: its init, the shell and ps, and
  // not this test's own process.
  EXPECT_EQ(sb.sh("ps -e -o comm=").out, "init\nsh\nps\n");
  EXPECT_NE(sb.sh("test -e /proc/" + std::to_string(getpid())).status, 0);
  EXPECT_EQ(sb.read_file("/proc/1/comm"), "init\n");
  EXPECT_EQ(host_knobs(), before);
}

TEST(Guard, FreshSysfsReadOnlyExceptNetworkDevices) {
  Sandbox sb;
  // The bridge has to exist before the checks: it gives sysfs a network device with a writable
  // attribute, and a name to look for beside lo.
  ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
  // The kernel refuses a second sysfs of one network namespace on the same mount point (EBUSY).
  ASSERT_EQ(sb.sh("mkdir -p /mnt/sys && mount -t sysfs fresh /mnt/sys").status, 0);
  // grep -c prints the number of matching lines, so anything but "0" means that the mount is
  // listed as a read-only sysfs.
  EXPECT_NE(sb.sh("grep -c ' /mnt/sys sysfs ro,' /proc/mounts").out, "0\n");
  // A sysfs of the host's network namespace would list the host's interfaces here.
  EXPECT_EQ(sb.sh("ls /mnt/sys/class/net").out, "br0\nlo\n");
  EXPECT_EQ(ok_or_not(sb, "echo 1 > /mnt/sys/kernel/mm/ksm/run"), "refused");
  EXPECT_EQ(ok_or_not(sb, "echo 1 > /mnt/sys/module/printk/parameters/time"), "refused");
  EXPECT_EQ(ok_or_not(sb, "echo 1 > /mnt/sys/class/net/br0/bridge/stp_state"), "ok");
  // Reading the value back shows that the write reached the bridge.
  EXPECT_EQ(sb.read_file("/mnt/sys/class/net/br0/bridge/stp_state"), "1\n");
  EXPECT_EQ(ok_or_not(sb, "mount -o remount,rw /mnt/sys; echo 1 > /mnt/sys/kernel/mm/ksm/run"), "refused");
  EXPECT_EQ(ok_or_not(sb, "umount /mnt/sys/devices/virtual/net"), "refused");
  // A peer namespace's own sysfs (ip netns exec mounts one) shows that namespace's devices.
  sb.add_port("ixp0");
  // add_port was given the port name alone, so the namespace is "peer-ixp0" and the device in it
  // "eth0", by the defaults.
  EXPECT_EQ(sb.in_ns("peer-ixp0", "ls /sys/class/net").out, "eth0\nlo\n");
}

// Mounting these kinds has to succeed, as a boot script expects, yet the result must show nothing
// and take no files.
TEST(Guard, HostWideFileSystemsComeUpEmptyAndReadOnly) {
  Sandbox sb;
  for (const char *fs : {"debugfs", "tracefs", "securityfs", "cgroup2", "bpf", "configfs", "pstore", "devtmpfs"}) {
    std::string dir = std::string("/mnt/") + fs;
    RunResult r = sb.sh("mkdir -p " + dir + " && mount -t " + fs + " none " + dir);
    // This must stop the test on failure: a folder where nothing was mounted is empty as well and
    // would pass the listing check.
    ASSERT_EQ(r.status, 0) << fs << ": " << r.err;
    EXPECT_EQ(sb.sh("ls -A " + dir).out, "") << fs;
    EXPECT_NE(sb.sh("touch " + dir + "/x").status, 0) << fs;
  }
}

TEST(Guard, DeviceNodesLookAsAskedAndOpenOnlyWhenHarmless) {
  // args goes to mknod as it stands, stat is the expected description with major and minor in
  // hexadecimal (10 130 becomes a:82), and opens tells whether reading from the node must work.
  struct Case {
    const char *args, *stat;
    bool opens;
  } cases[] = {
      {"-m 644 /dev/watchdog c 10 130", "character special file 644 a:82", false},
      {"-m 600 /tmp/console c 5 1", "character special file 600 5:1", false},
      {"-m 644 /dev/rtc c 254 0", "character special file 644 fe:0", false},
      {"-m 640 /tmp/mem c 1 1", "character special file 640 1:1", false},
      {"-m 660 /tmp/sda b 8 0", "block special file 660 8:0", false},
      {"-m 666 /tmp/null c 1 3", "character special file 666 1:3", true},
      {"-m 666 /tmp/zero c 1 5", "character special file 666 1:5", true},
      {"-m 644 /tmp/urandom c 1 9", "character special file 644 1:9", true},
  };
  Sandbox sb;
  for (const Case &c : cases) {
    // Each args begins with a mode option of seven characters, such as "-m 644 ", so the path
    // starts at index 7 and runs to the next blank. For the watchdog that blank is at 20, which
    // gives 13 characters.
    std::string path = std::string(c.args).substr(7, std::string(c.args).find(' ', 7) - 7);
    ASSERT_EQ(sb.sh(std::string("mknod ") + c.args).status, 0) << c.args;
    EXPECT_EQ(stat_of(sb, path), c.stat) << c.args;
    // head succeeds on a null device although it gets no bytes, so the status shows whether the
    // node opened, not whether data came.
    EXPECT_EQ(sb.sh("head -c 4 " + path + " > /dev/null").status == 0, c.opens) << c.args;
  }
  // A plain file in the node's place would give "hi" back.
  EXPECT_EQ(sb.sh("echo hi > /tmp/null && cat /tmp/null").out, "");
  EXPECT_EQ(sb.sh("head -c 3 /tmp/zero | od -An -tx1").out, " 00 00 00\n");
  // As mknod(2) behaves: the umask applies, a taken name is refused, fifos are plain fifos.
  EXPECT_EQ(sb.sh("umask 027 && mknod /tmp/u c 10 130").status, 0);
  // mknod asks for 666 by default; umask 027 takes away group write and all rights of others,
  // which leaves 640.
  EXPECT_EQ(stat_of(sb, "/tmp/u"), "character special file 640 a:82");
  // The name is taken since the loop above made /tmp/null.
  RunResult again = sb.sh("mknod /tmp/null c 1 3");
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
  EXPECT_EQ(sb.sh("mkfifo /tmp/f && stat -c %F /tmp/f").out, "fifo\n");
  // chmod reaches the node.
  EXPECT_EQ(sb.sh("chmod 600 /dev/rtc").status, 0);
  // The loop made this node with mode 644, so 600 can come from the chmod alone.
  EXPECT_EQ(stat_of(sb, "/dev/rtc"), "character special file 600 fe:0");
}

TEST(Guard, FreshTmpfsAndRamfsAreNodev) {
  Sandbox sb;
  ASSERT_EQ(sb.sh("mount -t tmpfs -o size=512K none /dev && mkdir -p /mnt/r && mount -t ramfs ramfs /mnt/r").status,
            0);
  std::string mounts = sb.read_file("/proc/mounts");
  // Neither mount command asked for nodev, so finding it here shows that it was added; "rw" shows
  // that the mount stayed writable.
  EXPECT_NE(mounts.find("none /dev tmpfs rw,nodev,"), std::string::npos) << mounts;
  EXPECT_NE(mounts.find("ramfs /mnt/r ramfs rw,nodev,"), std::string::npos) << mounts;
  // A remount that leaves nodev out keeps it; nodes made in the fresh /dev still do not open.
  ASSERT_EQ(sb.sh("mount -o remount,dev,size=1M /dev").status, 0);
  // The remount asked for "dev" outright, which would normally clear nodev.
  EXPECT_NE(sb.read_file("/proc/mounts").find("none /dev tmpfs rw,nodev,"), std::string::npos);
  ASSERT_EQ(sb.sh("mknod /dev/watchdog c 10 130").status, 0);
  // The node exists by now, so the redirection has to open it; without the assertion above, echo
  // could create a plain file and succeed.
  EXPECT_NE(sb.sh("echo V > /dev/watchdog").status, 0);
  ASSERT_EQ(sb.sh("mknod -m 666 /dev/null c 1 3").status, 0);
  EXPECT_EQ(sb.sh("echo x > /dev/null").status, 0);
}

TEST(Guard, NewMountInterfaceIsNotThere) {
  Sandbox sb;
  // fsopen, open_tree, mount_setattr; a second listener filter would take the calls over.
  RunResult r = sb.run({"python3", "-c",
                        "import ctypes\n"
                        "libc = ctypes.CDLL(None, use_errno=True)\n"
                        "for nr, args in ((430, (b'tmpfs', 0)), (428, (-100, b'/', 1)), (442, (-100, b'/', 0, 0, 0))):\n"
                        "    print(libc.syscall(nr, *args), ctypes.get_errno())\n"});
  // 127 means that the program could not be run, which says nothing about the guard.
  if (r.status == 127) GTEST_SKIP() << "no python3";
  // Each call must return -1 with errno 38, ENOSYS on Linux.
  EXPECT_EQ(r.out, "-1 38\n-1 38\n-1 38\n") << r.err;
}

// ---- the whole boot, and the host before and after ----

TEST(WholeBoot, LeavesTheHostAsItWas) {
  host_state before = host_snapshot();
  std::string ns;
  {
    Sandbox sb;
    ns = pid_ns_of(sb.holder_pid());
    ASSERT_FALSE(ns.empty());
    for (const char *p : {"/etc/hotplug2.startup", "/sbin/insmod", "/usr/sbin/ledtool", "/usr/sbin/setmac",
                          "/usr/sbin/convertnvram", "/sbin/mtd", "/bin/tar", "/etc/preinit", "/etc/postinit",
                          "/sbin/startservices", "/sbin/startservice_f", "/sbin/stopservices"})
      sb.add_standin(p);
    sb.add_standin("/usr/sbin/some-daemon", {.stay_alive = true, .ignore_term = true});
    ASSERT_EQ(sb.add_port("ixp0"), 0);
    ASSERT_EQ(sb.add_port("ixp1"), 0);
    sb.nvram_set_all({{"router_name", "boot-test"}, {"wan_domain", "boot.example"},
                      {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"}});
    ASSERT_EQ(sb.sh("nvram commit").status, 0);
    for (const char *step : {"devinit", "sysinit", "post_sysinit", "init_start", "init_stop"}) {
      RunResult r = sb.rc({step, "start"});
      EXPECT_EQ(r.status, 0) << step << ": " << r.err;
    }
    sb.sh("/usr/sbin/some-daemon");
    // The boot's own mounts took, the way they were meant, and stayed harmless.
    std::string mounts = sb.read_file("/proc/mounts");
    for (const char *m : {" /proc proc ", " /sys sysfs ro,", " /sys/kernel/debug tmpfs ro,", " /tmp ramfs rw,nodev",
                          " /dev tmpfs rw,nodev"})
      EXPECT_NE(mounts.find(m), std::string::npos) << m << "\n" << mounts;
    EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "boot-test\n");
    EXPECT_NE(sb.sh("echo 1 > /proc/sys/vm/dirty_writeback_centisecs").status, 0);
    EXPECT_NE(sb.sh("echo V > /dev/watchdog").status, 0);
    EXPECT_EQ(sb.sh("echo x > /dev/null").status, 0);
    EXPECT_FALSE(pids_in_pid_ns(ns).empty());
  }
  host_state after = host_snapshot();
  expect_host_unchanged(before, after);
  EXPECT_TRUE(pids_in_pid_ns(ns).empty());
}

}  // namespace
