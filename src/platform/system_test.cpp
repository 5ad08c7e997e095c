// Flash partition lookup, the kernel-settings walk and the password hash.
#include "platform/system.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace {

// The indexes are out of order and have a gap, so returning a line's position would fail. "mtdx"
// has no number and is skipped although its name matches, and "Redboot" shows that case counts.
TEST(SystemPlatform, MtdIndexByExactName) {
  const char *table =
      "dev:    size   erasesize  name\n"
      "mtd0: 00040000 00020000 \"RedBoot\"\n"
      "mtd1: 00100000 00020000 \"linux\"\n"
      "mtd12: 00001000 00020000 \"RedBoot config\"\n"
      "mtd3: 00020000 00020000 \"FIS directory\"\n"
      "mtdx: 00020000 00020000 \"oops\"\n"
      "mtd4: 00020000 00020000 \"RedBoot configuration\"";  // last line without newline
  struct Case {
    const char *name;
    int index;
  } cases[] = {{"RedBoot", 0},     {"RedBoot config", 12}, {"linux", 1},  {"FIS directory", 3},
               {"oops", -1},       {"RedBoot configuration", 4},          {"Redboot", -1},
               {"RedBoot conf", -1}, {"", -1}};
  for (const Case &c : cases) EXPECT_EQ(mtd_index_in(table, c.name), c.index) << c.name;
  EXPECT_EQ(mtd_index_in("", "RedBoot"), -1);
}

TEST(SystemPlatform, GetMtdReadsTheBoardTable) {
  TempDir dir("rc-mtd");
  std::string path = dir.file("mtd");
  ASSERT_EQ(write_file(path.c_str(), "mtd5: 00020000 00020000 \"oops\"\n"), 0);
  // getMTD reads the variable on each call, so it can be changed between the checks.
  setenv("RC_BOARD_MTD", path.c_str(), 1);
  EXPECT_EQ(getMTD("oops"), 5);
  EXPECT_EQ(getMTD("RedBoot"), -1);
  // A table that cannot be read must give -1, not the index found before.
  setenv("RC_BOARD_MTD", dir.file("missing").c_str(), 1);
  EXPECT_EQ(getMTD("oops"), -1);
  // The environment belongs to the whole process, so later tests would see the variable too.
  unsetenv("RC_BOARD_MTD");
}

TEST(SystemPlatform, ZencryptIsSaltedMd5Crypt) {
  std::string a = zencrypt("admin");
  std::string b = zencrypt("admin");
  // rfind with position 0 tests only the start of the string.
  ASSERT_EQ(a.rfind("$1$", 0), 0u) << a;
  // $1$ + 8 salt characters + $ + 22 hash characters
  EXPECT_EQ(a.size(), 34u);
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_TRUE(crypt_matches("admin", a.c_str()));
  EXPECT_TRUE(crypt_matches("admin", b.c_str()));
  // The trailing blank is part of the word, so it must change the hash.
  EXPECT_FALSE(crypt_matches("admin ", a.c_str()));
  // Neither this nor the plain word below starts with "$1$", so both are refused before any
  // hashing.
  EXPECT_FALSE(crypt_matches("admin", ""));
  EXPECT_FALSE(crypt_matches("admin", "admin"));
  // A known MD5-crypt value from another implementation.
  EXPECT_TRUE(crypt_matches("root", "$1$5VEX3cg1$bcPFNSI0c5eeN5jjgeIgz/"));
  // An empty word is hashed like any other; "" is returned only on failure.
  EXPECT_EQ(zencrypt("").rfind("$1$", 0), 0u);
}

// Global because sysctl_cb is a plain function pointer with no argument for caller data. Being a
// set, it makes the comparison independent of the walk's order.
std::set<std::string> seen;
void record(const char *dir, const char *key, const char *file, const char *unused, int cleanup) {
  EXPECT_EQ(unused, nullptr);
  EXPECT_EQ(cleanup, 1);
  // Copies all three strings into one entry, since they are valid only during the call.
  seen.insert(std::string(key) + "=" + dir + "|" + file);
}

// Each file left out of want meets a different rule: the four helper knobs, osrelease without
// write permission, drop_caches without read permission, the conf and neigh folders, and fs, which
// is not among the walked trees. The netfilter file shows that deeper folders are still entered.
TEST(SystemPlatform, SysctlWalkKnowsSettingsButNotHelperPrograms) {
  TempDir dir("rc-sysctl");
  std::string root = dir.str();
  struct File {
    const char *path;
    mode_t mode;
  } files[] = {
      {"kernel/core_pattern", 0644},    {"kernel/modprobe", 0644},
      {"kernel/hotplug", 0644},         {"kernel/poweroff_cmd", 0644},
      {"kernel/panic", 0644},           {"kernel/osrelease", 0444},
      {"vm/drop_caches", 0200},         {"vm/swappiness", 0644},
      {"net/ipv4/tcp_syncookies", 0644}, {"net/ipv4/conf/eth0/forwarding", 0644},
      {"net/ipv4/neigh/default/gc_thresh1", 0644}, {"net/ipv4/netfilter/ip_conntrack_max", 0644},
      {"fs/file-max", 0644},
  };
  for (const File &f : files) {
    std::string p = root + "/" + f.path;
    // The parent folders must exist before the file can be written.
    ASSERT_EQ(mkdir_p(p.substr(0, p.rfind('/')).c_str(), 0755), 0);
    ASSERT_EQ(write_file(p.c_str(), "1\n", f.mode), 0) << p;
  }
  // The set outlives a test run, so entries from an earlier repeat are dropped.
  seen.clear();
  sysctl_walk(root.c_str(), 1, record);
  std::set<std::string> want = {
      "kernel.panic=" + root + "/kernel|panic",
      "vm.swappiness=" + root + "/vm|swappiness",
      "net.ipv4.tcp_syncookies=" + root + "/net/ipv4|tcp_syncookies",
      "net.ipv4.netfilter.ip_conntrack_max=" + root + "/net/ipv4/netfilter|ip_conntrack_max",
  };
  EXPECT_EQ(seen, want);
}

// Refused before the kernel is asked (a valid name is never set here: that would be the host's).
TEST(System, KernelNamesOnlyAsTheHostsFileTakesThem) {
  // The last name has 65 characters, one more than kernel_name accepts.
  for (std::string bad : std::vector<std::string>{"gw\nevil", "gw;reboot", "$(reboot)", "gw name", "-gw", "gw..lan", "", std::string(65, 'a')}) {
    // Reset so that an EINVAL left by the previous call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(set_hostname(bad.c_str()), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
    errno = 0;
    EXPECT_EQ(set_domainname(bad.c_str()), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  // Null is refused before its length is taken.
  EXPECT_EQ(set_hostname(nullptr), -1);
}

}  // namespace
