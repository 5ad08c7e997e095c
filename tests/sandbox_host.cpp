/*
 * Collects host state as plain values, from files, folder listings and the output of a few
 * commands, so that a test can take it twice and compare. host_snapshot fills a host_state and
 * expect_host_unchanged checks two of them field by field. Apart from that, pid_ns_of names the
 * PID namespace of a live process, and pids_in_pid_ns later looks for processes with that name.
 * Sources that cannot be read mostly give empty values instead of errors, and so compare equal if
 * they fail both times.
 */
#include "sandbox_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

const char *const k_host_knobs[] = {"/proc/sys/vm/dirty_writeback_centisecs", "/proc/sys/kernel/printk",
                                    "/proc/sys/vm/swappiness",                "/proc/sys/kernel/core_pattern",
                                    "/proc/sys/vm/min_free_kbytes",           "/proc/sys/kernel/panic",
                                    "/proc/sys/kernel/hotplug",               "/proc/sys/kernel/modprobe",
                                    "/proc/sys/kernel/sysrq",                 "/proc/sys/vm/overcommit_memory",
                                    "/proc/sys/net/ipv4/ip_forward"};

// The exit status is dropped: a tool that is not installed gives the same text, or none, in both
// snapshots.
std::string command_output(const char *cmd) {
  std::string out;
  FILE *p = popen(cmd, "r");
  char line[1024];
  while (p && fgets(line, sizeof line, p)) out += line;
  if (p) pclose(p);
  return out;
}

}  // namespace

std::string host_read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // Reads to the end of the stream without asking for a size, which matters for /proc files, as
  // they report a size of 0.
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> host_dir(const std::string &dir) {
  // The set sorts the names, so the order in which readdir gives them does not affect comparisons.
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

std::vector<int> host_pids(const std::function<bool(int)> &keep) {
  std::vector<int> pids;
  for (const std::string &name : host_dir("/proc")) {
    int pid = atoi(name.c_str());
    // Names such as "self" turn into 0 and are dropped. A process may end between the listing and
    // this call, so keep has to cope with a pid that is gone.
    if (pid > 0 && keep(pid)) pids.push_back(pid);
  }
  return pids;
}

std::map<std::string, std::string> host_knobs() {
  std::map<std::string, std::string> v;
  for (const char *k : k_host_knobs) v[k] = host_read(k);
  return v;
}

host_state host_snapshot() {
  host_state s;
  std::set<std::string> etc = host_dir("/etc");
  int n = 0;
  for (const std::string &e : etc) {
    std::string p = "/etc/" + e;
    struct stat st;
    // lstat leaves symbolic links out. n counts regular files alone, as the tests before it stop
    // the expression early; values 0 to 80 pass, so the first 81 by name are taken.
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || n++ > 80) continue;
    // The time in nanoseconds (5 s and 7 ns give 5000000007) also reveals a file rewritten with
    // the same content.
    s.files[p] = {host_read(p), st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
  }
  for (const char *p : {"/etc/passwd", "/etc/group", "/etc/hosts", "/etc/resolv.conf", "/etc/hostname"}) {
    struct stat st;
    // stat follows links, so these files are covered even when they are links or lie past the
    // limit above.
    if (stat(p, &st) == 0) s.files[p] = {host_read(p), st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
  }
  // What the boot makes in its /tmp; the host's /tmp is shared with other work, so only these.
  for (const char *p : {"www", "nvram", "var", "services", "eap_identities", "loginprompt", "etc", "down",
                        ".ipt", "dnsmasq.conf", "resolv.conf", "dhcpc", "udhcpc.expires"})
    if (access((std::string("/tmp/") + p).c_str(), F_OK) == 0) s.tmp.insert(p);
  char buf[256] = "";
  gethostname(buf, sizeof buf);
  s.host = buf;
  getdomainname(buf, sizeof buf);
  s.domain = buf;
  s.knobs = host_knobs();
  // With -o each link is one line, and the cut drops everything from " state " on, so a link going
  // up or down does not count as a change.
  s.addrs = command_output("ip -o addr show 2>&1; ip -o link show 2>&1 | sed 's/ state .*//'; ip route show 2>&1");
  // Comment lines and the packet and byte counters, such as [12:3456], change without any change
  // of rules.
  s.rules = command_output("iptables-save 2>/dev/null | grep -v '^#' | sed 's/\\[[0-9]*:[0-9]*\\]//'");
  // The test process's own mount table would show a mount that had spread out of the sandbox.
  s.mounts = host_read("/proc/self/mountinfo");
  s.clock = time(nullptr);
  return s;
}

void expect_host_unchanged(const host_state &before, const host_state &after) {
  // The size catches added files; the loop then catches missing and changed ones.
  EXPECT_EQ(after.files.size(), before.files.size());
  for (const auto &[path, f] : before.files) {
    auto it = after.files.find(path);
    // A missing file returns from this function at once, so the fields below are not compared
    // then.
    ASSERT_NE(it, after.files.end()) << path;
    EXPECT_EQ(it->second.first, f.first) << path;
    EXPECT_EQ(it->second.second, f.second) << path;
  }
  EXPECT_EQ(after.tmp, before.tmp);
  EXPECT_EQ(after.host, before.host);
  EXPECT_EQ(after.domain, before.domain);
  EXPECT_EQ(after.knobs, before.knobs);
  EXPECT_EQ(after.addrs, before.addrs);
  EXPECT_EQ(after.rules, before.rules);
  EXPECT_EQ(after.mounts, before.mounts);
  EXPECT_GE(after.clock, before.clock);
  // The clock moves on by itself, so it is held to a range: the snapshots must lie less than 600
  // seconds apart.
  EXPECT_LT(after.clock - before.clock, 600);
}

std::string pid_ns_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/pid";
  // The namespace stays open for the rest of the test: once it is gone the kernel gives its number
  // to the next new one, maybe a sandbox of a test running beside this one, whose processes would
  // then be taken for processes left in this one.
  static std::vector<int> held;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  held.push_back(fd);
  char link[128] = "";
  // Reading the link through the held descriptor names the very namespace that is kept open, even
  // if the pid has since passed to another process.
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, size_t(n)) : std::string();
}

std::vector<int> pids_in_pid_ns(const std::string &ns) {
  return host_pids([&](int pid) {
    char link[128] = "";
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/ns/pid").c_str(), link, sizeof link - 1);
    // A process that has ended, or whose link may not be read, counts as outside. An empty ns
    // matches nothing, since n > 0 means the link has text.
    return n > 0 && std::string(link, size_t(n)) == ns;
  });
}
