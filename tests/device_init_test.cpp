// Device and board initialisation by the real rc in the sandbox: mounts, device nodes, folders,
// MAC addresses from flash partitions, the oops logger, kernel settings and the login banner.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/build_settings.h"
#include "kernel_view.h"
#include "sandbox.h"
#include "sandbox_host.h"

namespace {

using Cmd = std::vector<std::string>;

// Looks for one line of /proc/mounts, whose fields are device, folder, type and options, with one
// space between them. The spaces around the folder and type make both match whole: asking for /dev
// as tmpfs is not answered by a /dev/pts line of type devpts.
bool mounted(const std::string &mounts, const std::string &dir, const std::string &type) {
  return mounts.find(" " + dir + " " + type + " ") != std::string::npos;
}

// Settings devinit reads must be in the persistent image: it mounts a fresh /tmp, where the working
// copy lived.
void commit(Sandbox &sb) { ASSERT_EQ(sb.sh("nvram commit").status, 0); }

// Runs devinit once, then checks what it left behind: its messages, the mount table, the device
// nodes and the folders.
TEST(Devinit, MountsNodesAndFolders) {
  Sandbox sb;
  sb.add_standin("/etc/hotplug2.startup");
  RunResult r = sb.rc({"devinit", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("starting hotplug\n"), std::string::npos);
  EXPECT_NE(r.err.find("done\n"), std::string::npos);

  std::string mounts = sb.read_file("/proc/mounts");
  EXPECT_TRUE(mounted(mounts, "/tmp", "ramfs")) << mounts;
  EXPECT_TRUE(mounted(mounts, "/dev", "tmpfs")) << mounts;
  EXPECT_TRUE(mounted(mounts, "/dev/pts", "devpts")) << mounts;
  EXPECT_TRUE(mounted(mounts, "/sys", "sysfs")) << mounts;
  EXPECT_TRUE(mounted(mounts, "/proc", "proc")) << mounts;

  // Modes as every Linux system has them for null and console; major:minor in hex.
  EXPECT_EQ(stat_of(sb, "/dev/null"), "character special file 666 1:3");
  EXPECT_EQ(stat_of(sb, "/dev/console"), "character special file 600 5:1");
  EXPECT_EQ(stat_of(sb, "/dev/nvram"), "character special file 644 e5:0");
  // a:82 is major 10, minor 130, the numbers Linux reserves for the watchdog; e5:0 above is major
  // 229, minor 0.
  EXPECT_EQ(stat_of(sb, "/dev/watchdog"), "character special file 644 a:82");
  // These two are for root alone, while the shared folders below are 1777: everyone may create
  // files there, but the sticky bit keeps users from removing each other's.
  for (const char *d : {"/tmp/www", "/tmp/nvram"}) EXPECT_EQ(stat_of(sb, d), "directory 700 0:0") << d;
  for (const char *d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock/subsys", "/var/log",
                        "/var/run", "/var/tmp"})
    EXPECT_EQ(stat_of(sb, d), "directory 1777 0:0") << d;
  EXPECT_EQ(sb.commands_of("hotplug2.startup").size(), 1u);
}

// The kernel's protections of sticky folders are asked for; they are global to the machine, so the
// sandbox keeps the request from the host (it is refused there, and logged: the boot's fresh /dev
// has no log socket, so the lines are read where RC_DEBUG shows them).
TEST(Devinit, LinkProtectionsAreAskedForButNeverReachTheHost) {
  const char *knobs[] = {"protected_symlinks", "protected_hardlinks", "protected_fifos", "protected_regular"};
  // Joins the four values into one string, so a single comparison before and after covers them
  // all. They are read outside the sandbox, through host_read.
  auto host_values = [&] {
    std::string all;
    for (const char *k : knobs) all += host_read(std::string("/proc/sys/fs/") + k);
    return all;
  };
  // Must be taken before devinit runs, or a change that reached the host would be in both
  // readings.
  std::string before = host_values();
  Sandbox sb;
  sb.add_standin("/etc/hotplug2.startup");
  sb.set_env("RC_DEBUG", "16");
  RunResult r = sb.rc({"devinit", "start"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(host_values(), before);
  // A kernel without one of these settings has no file for it, so its message is expected only
  // where the file exists. The fifos and regular ones came to Linux later than the two for links.
  for (const char *k : knobs)
    if (access((std::string("/proc/sys/fs/") + k).c_str(), F_OK) == 0)
      EXPECT_NE(r.err.find(std::string("init: cannot set fs/") + k + ": Read-only file system\n"), std::string::npos)
          << r.err;
}

TEST(Devinit, OopsLoggerOnTheOopsPartitionOrTheConfiguredOne) {
  struct Case {
    // A null mtdoops or dev leaves that setting unset. mtd is joined to a string below, so it must
    // not be null; a case without partitions gives "".
    const char *mtd, *mtdoops, *dev;
    std::vector<Cmd> want;
  } cases[] = {
      {"mtd2: 00020000 00020000 \"oops\"\n", nullptr, nullptr, {{"insmod", "mtdoops", "mtddev=2"}}},
      // Index 0 counts as no partition.
      {"mtd0: 00020000 00020000 \"oops\"\n", "1", "3", {{"insmod", "mtdoops", "mtddev=3"}}},
      {"", "1", "5", {{"insmod", "mtdoops", "mtddev=5"}}},
      {"", "0", "5", {}},
      // A value is one argument and one parameter, never more.
      {"", "1", "3 record_size=1", {}},
      {"", "1", "3;reboot", {}},
  };
  // Each case gets a sandbox of its own, so neither settings nor recorded commands carry over to
  // the next.
  for (const Case &c : cases) {
    Sandbox sb;
    sb.add_standin("/etc/hotplug2.startup");
    sb.add_standin("/sbin/insmod");
    sb.write_file("/etc/test-mtd", std::string("dev:    size   erasesize  name\n") + c.mtd);
    sb.set_env("RC_BOARD_MTD", "/etc/test-mtd");
    if (c.mtdoops) sb.nvram_set("mtdoops", c.mtdoops);
    if (c.dev) sb.nvram_set("mtdoops_dev", c.dev);
    commit(sb);
    ASSERT_EQ(sb.rc({"devinit", "start"}).status, 0);
    // Keeps only the insmod calls that load mtdoops, since devinit may load other modules too. A
    // recorded command starts with the program's name, so cmd[1] is its first argument, and the
    // size check covers a call without one.
    std::vector<Cmd> oops;
    for (const Cmd &cmd : sb.commands_of("insmod"))
      if (cmd.size() > 1 && cmd[1] == "mtdoops") oops.push_back(cmd);
    EXPECT_EQ(oops, c.want) << c.mtd << " " << (c.dev ? c.dev : "");
  }
}

// Six bytes of a MAC at offset off of a flash image.
void put_mac(std::string &img, size_t off, const unsigned char (&mac)[6]) {
  // Grows the image only when the MAC does not fit and fills the gap with 0xff, as erased flash
  // reads. From an empty image, offset 0x422 gives 0x428 bytes; offset 0x43B then grows it to
  // 0x441 and leaves the first MAC in place.
  if (img.size() < off + 6) img.resize(off + 6, '\xff');
  for (int i = 0; i < 6; i++) img[off + i] = static_cast<char>(mac[i]);
}

// The kernel writes the address in lower case with a newline at its end, so the expected port
// values have both, while the NVRAM ones are upper case without a newline.
std::string mac_of(Sandbox &sb, const std::string &ifname) {
  return sb.read_file("/sys/class/net/" + ifname + "/address");
}

// Puts recorders in place of the programs sysinit calls on the board, so that a test can read the
// calls back with commands_of. Call it before running sysinit.
void board_standins(Sandbox &sb) {
  for (const char *p : {"/sbin/insmod", "/usr/sbin/ledtool", "/usr/sbin/setmac", "/usr/sbin/convertnvram",
                        "/sbin/mtd", "/bin/tar", "/usr/bin/mount"})
    sb.add_standin(p);
}

// Both partitions hold a pair of MACs, a and b in the configuration, c and d in the boot loader.
// The word at 0x1F800 decides whether the boot loader's pair replaces the other.
TEST(Sysinit, PortMacsFromTheBootLoaderPartitions) {
  const unsigned char a[6] = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0c}, b[6] = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0d};
  const unsigned char c[6] = {0x02, 0xc0, 0xff, 0xee, 0x00, 0x01}, d[6] = {0x02, 0xc0, 0xff, 0xee, 0x00, 0x02};
  struct Case {
    // The bytes in flash order. Read big-endian, the first case is 0x03110220 and the second
    // 0x20021103; a reader using a little-endian host's own order would see them swapped and fail
    // both cases.
    unsigned char magic[4];
    std::string ixp0, ixp1, et0;
  } cases[] = {
      // Another word at 0x1F800: the configuration partition's MACs stay.
      {{0x03, 0x11, 0x02, 0x20}, "00:1b:21:0a:0b:0c\n", "00:1b:21:0a:0b:0d\n", "00:1B:21:0A:0B:0C"},
      // The word as the flash holds it, big-endian.
      {{0x20, 0x02, 0x11, 0x03}, "02:c0:ff:ee:00:01\n", "02:c0:ff:ee:00:02\n", "02:C0:FF:EE:00:01"},
  };
  for (const Case &cs : cases) {
    Sandbox sb;
    board_standins(sb);
    ASSERT_EQ(sb.add_port("ixp0"), 0);
    ASSERT_EQ(sb.add_port("ixp1"), 0);
    std::string config, redboot;
    put_mac(config, 0x422, a);
    put_mac(config, 0x43B, b);
    // The order of these steps matters: the filler ends exactly at 0x1F800, so the appended word
    // lands there and ends at 0x1F804. put_mac then pads up to 0x1F810 with 0xff and writes the
    // two MACs behind it.
    redboot.assign(0x1F800, '\xff');
    redboot.append(reinterpret_cast<const char *>(cs.magic), 4);
    put_mac(redboot, 0x1F810, c);
    put_mac(redboot, 0x1F818, d);
    // The block device numbers must agree with the table written below: mtd0 is RedBoot, mtd3 its
    // configuration.
    sb.write_file("/dev/mtdblock/0", redboot);
    sb.write_file("/dev/mtdblock/3", config);
    sb.write_file("/etc/test-mtd", "mtd0: 00040000 00020000 \"RedBoot\"\n"
                                   "mtd3: 00001000 00020000 \"RedBoot config\"\n");
    sb.set_env("RC_BOARD_MTD", "/etc/test-mtd");
    time_t before = time(nullptr);
    RunResult r = sb.rc({"sysinit", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mac_of(sb, "ixp0"), cs.ixp0);
    EXPECT_EQ(mac_of(sb, "ixp1"), cs.ixp1);
    EXPECT_EQ(sb.nvram_get("et0macaddr"), cs.et0);
    EXPECT_EQ(sb.nvram_get("et0macaddr_safe"), cs.et0);
    // Expected in both cases, even where the port ends up with the boot loader's MAC.
    EXPECT_NE(r.err.find("configure IXP0 to 00:1B:21:0A:0B:0C\n"), std::string::npos);
    // Both ports end up.
    EXPECT_EQ(sb.sh("ip link show ixp0 | grep -c ',UP'").out, "1\n");
    EXPECT_EQ(sb.sh("ip link show ixp1 | grep -c ',UP'").out, "1\n");
    EXPECT_TRUE(sb.nvram_holds({{"wl0_ifname", "wlan0"}, {"use_crypto", "0"}, {"intel_eth", "0"}}));
    EXPECT_EQ(sb.commands_of("ledtool"), (std::vector<Cmd>{{"ledtool", "4", "1"}}));
    EXPECT_EQ(sb.commands_of("mount"), (std::vector<Cmd>{{"mount", "-o", "remount,rw", "/"}}));
    EXPECT_EQ(sb.commands_of("tar"), (std::vector<Cmd>{{"tar", "-xzf", "/dev/mtdblock/4", "-C", "/"}}));
    // The watchdog step's clock reset stays inside: the host's clock did not move.
    EXPECT_GE(time(nullptr), before);
  }
}

TEST(Sysinit, OldStoreErasedOnlyAfterItWasConverted) {
  for (int status : {0, 1}) {
    Sandbox sb;
    board_standins(sb);
    // Comes after board_standins, which adds the same program without an exit status.
    sb.add_standin("/usr/sbin/convertnvram", {.status = status});
    // This file is what makes sysinit convert; the last sandbox below has none, and there the
    // converter is not called.
    sb.write_file("/tmp/nvram/nvram.db", "old store");
    ASSERT_EQ(sb.rc({"sysinit", "start"}).status, 0);
    EXPECT_EQ(sb.commands_of("convertnvram").size(), 1u);
    // Stays empty when the converter fails: the old store may be erased only once its settings
    // have been carried over.
    std::vector<Cmd> want;
    if (status == 0) want = {{"mtd", "erase", "nvram"}};
    EXPECT_EQ(sb.commands_of("mtd"), want) << "convertnvram exit " << status;
  }
  Sandbox none;
  board_standins(none);
  ASSERT_EQ(none.rc({"sysinit", "start"}).status, 0);
  EXPECT_TRUE(none.commands_of("convertnvram").empty());
}

TEST(Sysinit, BoardSpecificSteps) {
  Sandbox sb;
  board_standins(sb);
  sb.nvram_set("ZO_BOARD", "ADI Engineering Pronghorn Metro");
  RunResult r = sb.rc({"sysinit", "start"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Pronghorn Metro detected\n"), std::string::npos);
  // One call for each port, in this order: index 0 goes with npe_eth0_esa and index 1 with
  // npe_eth1_esa.
  EXPECT_EQ(sb.commands_of("setmac"),
            (std::vector<Cmd>{{"setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "0", "-r", "npe_eth0_esa"},
                              {"setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "1", "-r", "npe_eth1_esa"}}));
}

TEST(PostSysinit, ForwardingTuningAccountsNameAndBanner) {
  Sandbox sb;
  sb.add_standin("/etc/preinit");
  // Reno is built into every Linux kernel's TCP, so selecting it needs no module.
  sb.nvram_set_all({{"router_name", "edge1"}, {"tcp_congestion_control", "reno"}, {"ip_conntrack_tcp_timeouts", "1234"},
                    {"ZO_BOARD", "Gateworks Avila GW2348-4"}, {"http_username", "$1$abcdefgh$0123456789abcdefghijkm"},
                    {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"}});
  RunResult r = sb.rc({"post_sysinit", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv4/ip_forward"), "1\n");
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv4/tcp_congestion_control"), "reno\n");
  EXPECT_EQ(sb.read_file("/proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established"), "1234\n");
  EXPECT_EQ(sb.nvram_get("ntp_done"), "0");
  EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "edge1\n");
  EXPECT_NE(sb.read_file("/tmp/etc/passwd").find("root:$1$abcdefgh$"), std::string::npos);
  // The preinit script ran as part of the early tuning.
  EXPECT_EQ(sb.commands_of("preinit").size(), 1u);

  std::string first = std::string(RC_PRODUCT_NAME) + " " + RC_PRODUCT_VERSION;
  std::string banner = sb.read_file("/tmp/loginprompt");
  // With a start position of 0, rfind can match only at the very beginning, so a result of 0 means
  // the banner starts with the product name and version.
  EXPECT_EQ(banner.rfind(first, 0), 0u) << banner;
  EXPECT_NE(banner.find("\nRelease: " RC_BUILD_DATE "\nBoard: Gateworks Avila GW2348-4\n"), std::string::npos);

  // The alternate name takes the place of the board's in the banner, though ZO_BOARD is still set.
  sb.nvram_set("alternate_name", "Office router");
  ASSERT_EQ(sb.rc({"post_sysinit", "start"}).status, 0);
  EXPECT_NE(sb.read_file("/tmp/loginprompt").find("\nBoard: Office router\n"), std::string::npos);
}

TEST(Sysctl, ConfigWritesStoredSettingsButNoHelperProgram) {
  Sandbox sb;
  std::string core = sb.read_file("/proc/sys/kernel/core_pattern");
  std::string cur = sb.read_file("/proc/sys/net/ipv4/tcp_syncookies");
  // Picks a value other than the current one, so that the write shows: 1 becomes 0, and anything
  // else becomes 1.
  std::string want = cur == "1\n" ? "0" : "1";
  sb.nvram_set("net.ipv4.tcp_syncookies", want);
  sb.nvram_set("net.ipv4.tcp_fin_timeout", "");  // empty: not written
  // A core_pattern that starts with a pipe makes the kernel run the named program whenever a
  // process dumps core, so the stored value must not reach /proc.
  sb.nvram_set("kernel.core_pattern", "|/tmp/evil %p");
  // Read before the run: the empty setting must leave exactly this value behind.
  std::string fin = sb.read_file("/proc/sys/net/ipv4/tcp_fin_timeout");
  ASSERT_EQ(sb.rc({"sysctl_config", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv4/tcp_syncookies"), want + "\n");
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv4/tcp_fin_timeout"), fin);
  EXPECT_EQ(sb.read_file("/proc/sys/kernel/core_pattern"), core);
}

TEST(Sysctl, CleanupForgetsEveryKnownSetting) {
  Sandbox sb;
  sb.nvram_set("net.ipv4.tcp_syncookies", "1");
  sb.nvram_set("net.ipv4.conf.all.forwarding", "1");  // per-interface: not a stored setting
  sb.nvram_set_all({{"kernel.core_pattern", "core"}, {"lan_ipaddr", "192.168.1.1"}});
  ASSERT_EQ(sb.rc({"sysctl_cleanup", "start"}).status, 0);
  EXPECT_FALSE(sb.nvram_exists("net.ipv4.tcp_syncookies"));
  EXPECT_TRUE(sb.nvram_exists("net.ipv4.conf.all.forwarding"));
  // The cleanup keeps this one, just as sysctl_config above does not write it.
  EXPECT_TRUE(sb.nvram_exists("kernel.core_pattern"));
  EXPECT_EQ(sb.nvram_get("lan_ipaddr"), "192.168.1.1");
}

}  // namespace
