// The sandbox itself: what runs inside stays inside, and the fixture reports what happened.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "sandbox_host.h"
#include "test_paths.h"

namespace {

// Checks a sandbox from inside and outside: a case builds a Sandbox, runs shell commands in it,
// then compares their output and exit status, or the commands, signals and log lines it recorded,
// with exact values. Where isolation matters, host files, interfaces, processes and knobs are read
// directly, before and after, by the small helpers that come first. A Sandbox lives for its C++
// scope, so cases that also cover its teardown put it in an inner block and look at the host
// afterwards. The datagram parser is called without a sandbox, and the last case drives the
// launcher program through a pipe.
struct host_file {
  std::string content;
  timespec mtime{};
  bool exists = false;
};

// A path that cannot be statted gives exists false, empty content and a zero mtime, so a file that
// is absent both before and after compares equal. stat follows links: the result describes the
// target.
host_file host_stat(const std::string &path) {
  host_file f;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.mtime = st.st_mtim;
  f.content = host_read(path);
  return f;
}

// host_dir includes the two dot entries, which are no interfaces.
std::set<std::string> host_interfaces() {
  std::set<std::string> names = host_dir("/sys/class/net");
  names.erase(".");
  names.erase("..");
  return names;
}

// Host processes whose name (as pidof sees it) is `name`.
std::vector<int> host_pids_named(const std::string &name) {
  // comm ends in a newline, hence the one added here. The kernel keeps only 15 characters of a
  // name, so a longer one would never match.
  return host_pids([&](int pid) { return host_read("/proc/" + std::to_string(pid) + "/comm") == name + "\n"; });
}

std::string host_name() {
  // The zeroed buffer and the size less one keep the string terminated even if a long name is cut;
  // a failed call gives "".
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST(Sandbox, RunResultCarriesOutputAndStatus) {
  Sandbox sb;
  RunResult r = sb.sh("echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  // The shell kills itself. Death by a signal is reported the way a shell does it, as 128 plus the
  // signal number: 137 here.
  EXPECT_EQ(sb.sh("kill -9 $$").status, 128 + 9);
  EXPECT_EQ(sb.run({"no-such-program"}).status, 127);
  EXPECT_EQ(sb.run({"cat"}, "line 1\nline 2\n").out, "line 1\nline 2\n");
  // a clean environment plus what the test set
  sb.set_env("RC_DEBUG", "all");
  // The second value replaces the first: the listing below has a single RC_DEBUG line.
  sb.set_env("RC_DEBUG", "4");
  // The whole environment is compared, so any variable that leaked in from the tester's own would
  // fail this.
  EXPECT_EQ(sb.sh("env | sort").out,
            "HOME=/root\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nPWD=/\nRC_DEBUG=4\n");
}

TEST(Sandbox, FreshRootOfItsOwn) {
  Sandbox sb;
  EXPECT_EQ(sb.sh("hostname").out, "sandbox\n");
  EXPECT_EQ(sb.sh("ls /sys/class/net").out, "lo\n");
  // Given two folders, ls prints a heading for each, so headings with nothing under them mean both
  // are empty.
  EXPECT_EQ(sb.sh("ls -A /tmp /var/run").out, "/tmp:\n\n/var/run:\n");
  EXPECT_EQ(sb.sh("ps -e -o pid=,comm= | head -1").out, "      1 init\n");
  EXPECT_EQ(sb.sh("test -x /sbin/rc && test -x /usr/sbin/nvram && test -S /dev/log").status, 0);
  // /run and /var/run are one folder
  sb.write_file("/var/run/x.pid", "42\n");
  // Written under one name and read under the other.
  EXPECT_EQ(sb.read_file("/run/x.pid"), "42\n");
}

// One run writes system paths, sets the host name, tries to set the clock, makes interfaces,
// writes a global kernel knob and makes a device node: the host sees none of it.
TEST(Sandbox, RunInsideLeavesTheHostAsItWas) {
  // The process ID in the name keeps test processes running at the same time from sharing a probe
  // file.
  const std::string probe = "/tmp/rc-sandbox-probe-" + std::to_string(getpid());
  const std::vector<std::string> files = {"/etc/passwd", "/etc/hosts", "/usr/lib/os-release", "/etc/hostname"};
  std::vector<host_file> before;
  for (const std::string &f : files) before.push_back(host_stat(f));
  const std::string name = host_name();
  const std::set<std::string> ifaces = host_interfaces();
  const std::string swappiness = host_read("/proc/sys/vm/swappiness");
  const std::string forwarding = host_read("/proc/sys/net/ipv4/ip_forward");
  const time_t t0 = time(nullptr);
  {
    // The inner block ends the sandbox before the host is compared, so its teardown is covered
    // too.
    Sandbox sb;
    // The commands are joined with ";", so the status is that of hostname alone; the file writes
    // are proved by reading them back further down.
    RunResult r = sb.sh(
        "echo 'evil:x:0:0::/:/bin/sh' >> /etc/passwd; echo '6.6.6.6 evil' >> /etc/hosts; "
        "echo changed > /usr/lib/os-release; echo probe > " + probe + "; echo evil > /etc/hostname; "
        "hostname evil-host");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(sb.sh("date -s '2001-02-03 04:05:06'").status, 0);
    sb.run({"busybox", "date", "-s", "2001-02-03 04:05:06"});  // says so, but exits 0
    // The exit status of busybox date proves nothing here, so the year is read back.
    EXPECT_NE(sb.sh("date +%Y").out, "2001\n");
    EXPECT_NE(sb.sh("busybox hwclock -w").status, 0);
    EXPECT_EQ(sb.sh("ip link add sbx0 type veth peer name sbx1 && ip link set sbx0 up && "
                    "ip addr add 192.0.2.1/24 dev sbx0 && ip link add br0 type bridge").status, 0);
    // ip_forward belongs to the network namespace, so this write may succeed and still leave the
    // host's value alone. swappiness is one value for the whole kernel, so the next write has to
    // be refused.
    EXPECT_EQ(sb.sh("echo 1 > /proc/sys/net/ipv4/ip_forward").status, 0);
    EXPECT_NE(sb.sh("echo 7 > /proc/sys/vm/swappiness").status, 0);
    EXPECT_NE(sb.sh("echo 1 > /sys/kernel/mm/ksm/run").status, 0);
    EXPECT_NE(sb.sh("busybox insmod /nonexistent.ko; busybox rmmod nosuchmodule").status, 0);
    // a node made inside does not open, whatever it names
    EXPECT_EQ(sb.sh("mknod /dev/mem c 1 1 && mknod /tmp/kmsg c 1 11").status, 0);
    // Making the nodes succeeded above; it is opening them that must fail.
    EXPECT_NE(sb.sh("head -c1 /dev/mem").status, 0);
    EXPECT_NE(sb.sh("echo hi > /tmp/kmsg").status, 0);
    EXPECT_NE(sb.sh("dmesg -c").status, 0);
    EXPECT_NE(sb.sh("echo hi > /dev/tty").status, 0);  // no way to the tester's terminal
    // inside, every change took
    EXPECT_EQ(sb.sh("hostname").out, "evil-host\n");
    // These reads matter as much as the host checks: if the writes had silently failed inside, the
    // host would look unchanged for the wrong reason.
    EXPECT_NE(sb.read_file("/etc/passwd").find("evil:x:0:0"), std::string::npos);
    EXPECT_EQ(sb.read_file("/usr/lib/os-release"), "changed\n");
    EXPECT_EQ(sb.read_file(probe), "probe\n");
    EXPECT_EQ(sb.read_file("/proc/sys/net/ipv4/ip_forward"), "1\n");
    EXPECT_EQ(sb.sh("ls /sys/class/net").out, "br0\nlo\nsbx0\nsbx1\n");
  }
  for (size_t i = 0; i < files.size(); i++) {
    host_file now = host_stat(files[i]);
    EXPECT_EQ(now.exists, before[i].exists) << files[i];
    EXPECT_EQ(now.content, before[i].content) << files[i];
    // Times are compared to the nanosecond, so even a rewrite with identical content shows.
    EXPECT_EQ(now.mtime.tv_sec, before[i].mtime.tv_sec) << files[i];
    EXPECT_EQ(now.mtime.tv_nsec, before[i].mtime.tv_nsec) << files[i];
  }
  EXPECT_FALSE(host_stat(probe).exists);
  EXPECT_EQ(host_name(), name);
  EXPECT_EQ(host_interfaces(), ifaces);
  EXPECT_EQ(host_read("/proc/sys/vm/swappiness"), swappiness);
  EXPECT_EQ(host_read("/proc/sys/net/ipv4/ip_forward"), forwarding);
  const time_t t1 = time(nullptr);
  // A clock set to 2001 would make t1 smaller than t0; a jump forward would break the bound below.
  // That bound also means the whole test has to finish within 60 seconds.
  EXPECT_GE(t1, t0);
  EXPECT_LT(t1 - t0, 60);
}

// Where / cannot be the lower layer of an overlay (a root that is itself a deep overlay), each
// top-level folder gets its own; the sandbox must behave the same.
TEST(Sandbox, SplitRootFallbackBehavesTheSame) {
  const host_file passwd = host_stat("/etc/passwd");
  // Set before the constructor and dropped right after it: the layout has to be chosen during
  // construction.
  setenv("RC_SANDBOX_SPLIT_ROOT", "1", 1);
  {
    Sandbox sb;
    unsetenv("RC_SANDBOX_SPLIT_ROOT");
    // Exactly one overlay mounted on /etc itself shows that the split layout is really in use;
    // without this the rest could pass on the normal one.
    EXPECT_EQ(sb.sh("mount | grep -c ' on /etc type overlay'").out, "1\n");
    EXPECT_EQ(sb.sh("echo 'evil:x:0:0::/:/bin/sh' >> /etc/passwd && grep -c evil /etc/passwd").out, "1\n");
    sb.add_standin("/usr/sbin/wl");
    EXPECT_EQ(sb.sh("wl up && test -x /sbin/rc && ls /sys/class/net").out, "lo\n");
    EXPECT_EQ(sb.commands().size(), 1u);
  }
  unsetenv("RC_SANDBOX_SPLIT_ROOT");
  const host_file now = host_stat("/etc/passwd");
  EXPECT_EQ(now.content, passwd.content);
  EXPECT_EQ(now.mtime.tv_nsec, passwd.mtime.tv_nsec);
}

TEST(Sandbox, FilesStayInsideThroughLinks) {
  const std::string probe = "/etc/rc-sandbox-link-" + std::to_string(getpid());
  Sandbox sb;
  // The relative link climbs more levels than /tmp has. ".." at the root stays at the root, so it
  // ends at the probe path under whichever root resolves it, which must be the sandbox's.
  ASSERT_EQ(sb.sh("ln -s " + probe + " /tmp/abs && ln -s ../../../../../.." + probe + " /tmp/rel").status, 0);
  // The write goes through the link to its target, and so does the mode: stat on the probe gives
  // 600.
  sb.write_file("/tmp/abs", "through an absolute link\n", 0600);
  EXPECT_EQ(sb.sh("cat " + probe + "; stat -c %a " + probe).out, "through an absolute link\n600\n");
  sb.write_file("/tmp/rel", "through a relative link\n");
  EXPECT_EQ(sb.read_file(probe), "through a relative link\n");
  // Checked on the host after both writes: a link resolved against the host's root would have left
  // the file here.
  EXPECT_EQ(access(probe.c_str(), F_OK), -1);
  // parents are made; missing files read as ""
  sb.write_file("/jffs/etc/config/x.startup", "#!/bin/sh\n", 0755);
  EXPECT_EQ(sb.sh("stat -c %a /jffs/etc/config/x.startup").out, "755\n");
  EXPECT_TRUE(sb.file_exists("/jffs/etc/config"));
  EXPECT_FALSE(sb.file_exists("/jffs/nothing"));
  EXPECT_EQ(sb.read_file("/jffs/nothing"), "");
  EXPECT_TRUE(sb.file_exists("/proc/self/status"));
}

TEST(Sandbox, FakeKnobTakesWritesTheHostNeverSees) {
  const std::string host = host_read("/proc/sys/vm/min_free_kbytes");
  Sandbox sb;
  // Before it is faked, the knob refuses the write; this shows that the later success comes from
  // fake_file.
  EXPECT_NE(sb.sh("echo 2048 > /proc/sys/vm/min_free_kbytes").status, 0);
  // Seeded with the host's own value, so a reader inside sees what it would have seen without the
  // fake.
  sb.fake_file("/proc/sys/vm/min_free_kbytes", host);
  EXPECT_EQ(sb.read_file("/proc/sys/vm/min_free_kbytes"), host);
  EXPECT_EQ(sb.sh("echo 2048 > /proc/sys/vm/min_free_kbytes").status, 0);
  EXPECT_EQ(sb.read_file("/proc/sys/vm/min_free_kbytes"), "2048\n");
  EXPECT_EQ(host_read("/proc/sys/vm/min_free_kbytes"), host);
}

TEST(Sandbox, StandinRecordsArgumentsExactly) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/wl", {.out = "wl answer\n", .status = 3});
  sb.add_standin("/sbin/insmod");
  sb.add_standin("/tmp/bin/vendortool", {.out = "x"});  // a tmpfs of its own: copied, not linked
  // Arguments that would break a record split at blanks or lines, or one that goes through shell
  // quoting: an embedded newline, an empty string, a lone blank, a tab and both kinds of quote.
  // run takes them as a list.
  const std::vector<std::string> odd = {"wl", "a b", "two\nlines", "", " ", "tab\there", "quote'\"", "-", "--"};
  RunResult r = sb.run(odd);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "wl answer\n");
  // insmod has no output set and adds nothing, so wl's line is followed directly by the "x" of
  // vendortool.
  EXPECT_EQ(sb.sh("insmod ipt_ECN; /usr/sbin/wl -i wlan0 up; /tmp/bin/vendortool").out, "wl answer\nx");
  std::vector<std::vector<std::string>> expected = {
      odd, {"insmod", "ipt_ECN"}, {"wl", "-i", "wlan0", "up"}, {"vendortool"}};
  EXPECT_EQ(sb.commands(), expected);
  EXPECT_EQ(sb.commands_of("wl"), (std::vector<std::vector<std::string>>{odd, {"wl", "-i", "wlan0", "up"}}));
  EXPECT_TRUE(sb.commands_of("rmmod").empty());
  // a script given again replaces the first; a real program is replaced by the stand-in
  sb.add_standin("/usr/sbin/wl", {.out = "", .status = 0});
  EXPECT_EQ(sb.sh("wl").status, 0);
  sb.add_standin("/usr/sbin/ip", {.out = "", .status = 1});
  EXPECT_EQ(sb.sh("ip link").status, 1);
  EXPECT_EQ(sb.commands().back(), (std::vector<std::string>{"ip", "link"}));
}

TEST(Sandbox, StayAliveStandinLivesUnderItsNameUntilTheSandboxGoes) {
  // At most nine characters, as process ID 1234567 gives "sbxd34567". That fits the kernel's
  // 15-character limit, so the lookup by comm on the host can find it.
  const std::string name = "sbxd" + std::to_string(getpid() % 100000);
  {
    Sandbox sb;
    sb.add_standin("/usr/sbin/" + name, {.out = "", .stay_alive = true});
    sb.add_standin("/usr/sbin/stubborn", {.out = "", .stay_alive = true, .ignore_term = true});
    RunResult r = sb.sh(name + " -f /tmp/x.conf; stubborn");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sb.commands_of(name), (std::vector<std::vector<std::string>>{{name, "-f", "/tmp/x.conf"}}));
    RunResult p = sb.sh("pidof " + name);
    ASSERT_EQ(p.status, 0);
    // Drops the newline so that the number can be put inside the commands below. The assertion
    // before it makes sure pidof found something, as pop_back on an empty string is undefined.
    p.out.pop_back();
    EXPECT_EQ(sb.sh("busybox pidof " + name).out, p.out + "\n");
    EXPECT_EQ(sb.sh("ps -o ppid= -p " + p.out).out, "      1\n");  // detached: a child of init
    // A process in a nested PID namespace is visible from the parent one, so the host sees it too,
    // exactly once.
    EXPECT_EQ(host_pids_named(name).size(), 1u);
    // reload signals are noted, not fatal; SIGTERM is fatal unless ignored
    EXPECT_EQ(sb.sh("kill -HUP " + p.out + " && kill -USR1 " + p.out).status, 0);
    EXPECT_EQ(sb.sh("killall -TERM stubborn").status, 0);
    EXPECT_EQ(sb.sh("pidof stubborn").status, 0);
    // kill returns once the signal is queued; the stand-in notes it when it next runs.
    EXPECT_TRUE(wait_until([&] { return sb.signals_of("stubborn").size() >= 1 && sb.signals_of(name).size() >= 2; }, 30));
    EXPECT_EQ(sb.signals_of("stubborn"), std::vector<int>{15});
    // SIGHUP is 1 and SIGUSR1 is 10, in the order they were sent.
    EXPECT_EQ(sb.signals_of(name), (std::vector<int>{1, 10}));
    // SIGKILL is sent at once but takes effect a moment later: wait for the name to go.
    EXPECT_EQ(sb.sh("killall -9 stubborn && while pidof stubborn >/dev/null; do sleep 0.01; done").status, 0);
    EXPECT_EQ(sb.sh("pidof stubborn").status, 1);
  }
  // Looked up once, without waiting: the processes must be gone by the time the destructor
  // returns.
  EXPECT_TRUE(host_pids_named(name).empty());
}

TEST(Sandbox, SyslogCollectorReceivesMessages) {
  Sandbox sb;
  ASSERT_EQ(sb.sh("logger -t notifier 'conntrack notifier successfully stopped'").status, 0);
  // With -i, logger adds its process ID to the tag; the collected line has it removed, while the
  // double blank in the text stays.
  ASSERT_EQ(sb.sh("logger -i -p daemon.err -t dnsmasq 'two  blanks'").status, 0);
  ASSERT_EQ(sb.sh("busybox logger -t bb 'from busybox'").status, 0);
  std::vector<std::string> log = sb.syslog();
  EXPECT_EQ(log, (std::vector<std::string>{"notifier: conntrack notifier successfully stopped",
                                           "dnsmasq: two  blanks", "bb: from busybox"}));
  std::vector<sandbox_core::log_record> recs = sb.syslog_records();
  ASSERT_EQ(recs.size(), 3u);
  // A priority is the facility times 8 plus the level: user is 1 and notice 5, giving 13; daemon
  // is 3 and err 3, giving 27.
  EXPECT_EQ(recs[0].pri, 8 + 5);  // user.notice
  EXPECT_EQ(recs[1].pri, 24 + 3);  // daemon.err
  EXPECT_EQ(recs[1].tag, "dnsmasq");
  EXPECT_EQ(recs[1].text, "two  blanks");
  // more messages at once than the socket queue holds: none lost, order kept
  ASSERT_EQ(sb.sh("i=0; while [ $i -lt 300 ]; do logger -t burst $i; i=$((i+1)); done").status, 0);
  log = sb.syslog();
  // syslog returns the whole log each time, not just what is new: the 3 earlier messages plus 300,
  // so the burst starts at index 3.
  ASSERT_EQ(log.size(), 303u);
  EXPECT_EQ(log[3], "burst: 0");
  EXPECT_EQ(log[302], "burst: 299");
}

// The log as a person reads it: /var/log/messages with time, host, facility and level, printed by
// logread; a file there that is not root's own is not fed, and none is kept until asked for.
TEST(Sandbox, ReadableLogInVarLogMessages) {
  Sandbox sb;
  ASSERT_EQ(sb.sh("logger -t early 'not kept'").status, 0);
  // Fetching the log makes sure the message has been collected; only then does the missing file
  // mean that it was not written.
  sb.syslog();
  EXPECT_FALSE(sb.file_exists("/var/log/messages"));
  sb.keep_readable_log();
  // Someone else's file where the log goes gets nothing.
  ASSERT_EQ(sb.sh("mkdir -p /var/log && chmod 1777 /var/log && touch /var/log/messages && chown 65534 "
                  "/var/log/messages && chmod 666 /var/log/messages")
                .status,
            0);
  ASSERT_EQ(sb.sh("logger -t planted 'not for them'").status, 0);
  sb.syslog();
  EXPECT_EQ(sb.read_file("/var/log/messages"), "");
  // With the other user's file removed, the log can be made afresh. The host name is changed first
  // to show that lines carry the current one.
  ASSERT_EQ(sb.sh("rm /var/log/messages && hostname router && logger -p daemon.err -t dnsmasq 'two  blanks'").status,
            0);
  sb.syslog();
  std::string log = sb.sh("logread").out;
  // "Jan  3 17:02:21 router daemon.err dnsmasq: two  blanks"
  ASSERT_GT(log.size(), 16u) << log;
  // The time stamp fills indexes 0 to 14, so the rest starts at the blank before the host name.
  // Comparing to the end also shows that this is the only line: neither "early" nor "planted" got
  // in.
  EXPECT_EQ(log.substr(15), " router daemon.err dnsmasq: two  blanks\n") << log;
  EXPECT_EQ(log[3], ' ');
  EXPECT_EQ(log[9], ':');
  EXPECT_EQ(sb.sh("stat -c '%U %a' /var/log/messages").out, "root 640\n");
  EXPECT_EQ(sb.sh("logread -x").status, 2);
}

TEST(Sandbox, SyslogDatagramFormats) {
  struct Case {
    std::string datagram, line, tag;
    // The number between the angle brackets, or -1 when the datagram has none.
    int pri;
  } cases[] = {
      {"<13>Dec 23 08:41:00 notifier: conntrack notifier successfully stopped",
       "notifier: conntrack notifier successfully stopped", "notifier", 13},
      {"<30>Jan  1 00:00:00 dnsmasq[123]: started, version 2.89\n", "dnsmasq: started, version 2.89", "dnsmasq", 30},
      {"<14>Jan  1 00:00:00 wan: WAN is up. IP: 10.0.0.2", "wan: WAN is up. IP: 10.0.0.2", "wan", 14},
      {"<6>kernel message without tag", "kernel message without tag", "", 6},
      {"<13>Dec 23 08:41:00 init: two\nlines", "init: two\nlines", "init", 13},
      {"no priority: at all", "no priority: at all", "", -1},
      {"", "", "", -1},
  };
  // A NUL in the literal would end the string there, so it is appended here. The expected line
  // lacks it: the parser has to strip it.
  cases[2].datagram.push_back('\0');
  for (const Case &c : cases) {
    sandbox_core::log_record r = sandbox_core::parse_syslog_datagram(c.datagram);
    EXPECT_EQ(r.line, c.line) << c.datagram;
    EXPECT_EQ(r.tag, c.tag) << c.datagram;
    EXPECT_EQ(r.pri, c.pri) << c.datagram;
  }
}

TEST(Sandbox, TwoSandboxesAreIndependent) {
  // Both are alive at the same time, so state shared between them would show.
  Sandbox a, b;
  a.write_file("/etc/only-a", "a\n");
  a.sh("hostname alpha; ip link add ixp0 type veth peer name ixp1");
  a.add_standin("/usr/sbin/wl");
  a.sh("wl up; logger -t a hello");
  b.nvram_set("lan_ipaddr", "192.168.2.1");
  EXPECT_FALSE(b.file_exists("/etc/only-a"));
  EXPECT_EQ(b.sh("hostname").out, "sandbox\n");
  EXPECT_EQ(b.sh("ls /sys/class/net").out, "lo\n");
  EXPECT_FALSE(b.file_exists("/usr/sbin/wl"));
  EXPECT_TRUE(b.commands().empty());
  EXPECT_TRUE(b.syslog().empty());
  EXPECT_EQ(a.syslog(), std::vector<std::string>{"a: hello"});
  // The key was set only in b; an unset key reads as "".
  EXPECT_EQ(a.nvram_get("lan_ipaddr"), "");
  EXPECT_EQ(b.nvram_get("lan_ipaddr"), "192.168.2.1");
  EXPECT_NE(a.holder_pid(), b.holder_pid());
}

TEST(Sandbox, NvramThroughTheToolInside) {
  Sandbox sb;
  EXPECT_FALSE(sb.nvram_exists("wan_proto"));
  // The values cover an empty string, an equals sign, a newline and a trailing blank, all of which
  // must come back unchanged.
  sb.nvram_set_all({{"wan_proto", "dhcp"}, {"empty", ""}, {"odd", "a=b\nsecond line "}});
  EXPECT_EQ(sb.nvram_get("wan_proto"), "dhcp");
  EXPECT_EQ(sb.nvram_get("odd"), "a=b\nsecond line ");
  // nvram_get gives "" both for an empty value and for a missing key; only nvram_exists tells them
  // apart.
  EXPECT_TRUE(sb.nvram_exists("empty"));
  EXPECT_EQ(sb.nvram_get("empty"), "");
  EXPECT_EQ(sb.sh("nvram get wan_proto").out, "dhcp\n");
  sb.nvram_unset("wan_proto");
  EXPECT_FALSE(sb.nvram_exists("wan_proto"));
  EXPECT_EQ(sb.nvram_get("wan_proto"), "");
}

TEST(Sandbox, PortPingsItsPeerNamespace) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0"), 0);
  // With namespace and peer name left empty, they become "peer-ixp0" and "eth0", as the listing
  // below shows. The last argument sets the address and MTU of the port itself.
  ASSERT_EQ(sb.add_port("ixp0", "", "", "address 02:00:00:00:00:01 mtu 1400"), 0);
  EXPECT_EQ(sb.sh("ls /sys/class/net").out, "ixp0\nixp1\nlo\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/ixp0/address"), "02:00:00:00:00:01\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/ixp0/mtu"), "1400\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/ixp1/operstate"), "down\n");  // as a board port before rc
  EXPECT_EQ(sb.in_ns("isp", "ls /sys/class/net").out, "eth0\nlo\n");
  EXPECT_EQ(sb.in_ns("peer-ixp0", "ls /sys/class/net").out, "eth0\nlo\n");
  ASSERT_EQ(sb.sh("ip addr add 10.0.0.1/24 dev ixp1 && ip link set ixp1 up").status, 0);
  ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.0.0.2/24 dev eth0").status, 0);
  // Both ends must be ready first, because a single ping is sent and one lost packet would fail
  // the test.
  ASSERT_TRUE(link_ready(sb, "ixp1"));
  ASSERT_TRUE(link_ready(sb, "eth0", "isp"));
  RunResult ping = sb.sh("ping -c 1 -W 5 10.0.0.2");
  EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
  EXPECT_EQ(sb.in_ns("isp", "ping -c 1 -W 5 10.0.0.1").status, 0);
  // a second peer in the same namespace needs its own name; ports work with ip stood in
  EXPECT_NE(sb.add_port("wlan0", "isp"), 0);
  sb.add_standin("/sbin/ip");
  // The name wlan0 is free again, so the refused attempt above must have left no half-made port
  // behind.
  EXPECT_EQ(sb.add_port("wlan0", "isp", "eth1"), 0);
  EXPECT_EQ(sb.in_ns("isp", "ls /sys/class/net").out, "eth0\neth1\nlo\n");
  EXPECT_EQ(sb.sh("ls /sys/class/net").out, "ixp0\nixp1\nlo\nwlan0\n");
  EXPECT_TRUE(sb.commands().empty());
}

TEST(Sandbox, SpawnAndInitSignals) {
  Sandbox sb;
  // exec replaces the shell, so the process ID returned is the daemon's own and equals what pidof
  // prints inside. The -a option gives it the name to look for.
  int pid = sb.spawn("exec -a fakedaemon sleep 1000");
  ASSERT_GT(pid, 1);
  EXPECT_EQ(sb.sh("pidof fakedaemon").out, std::to_string(pid) + "\n");
  EXPECT_EQ(sb.sh("kill -USR1 1").status, 0);
  sb.syslog();  // a round trip to init: the signal is noted by now
  EXPECT_EQ(sb.init_signals(), (std::vector<int>{10}));
  // The earlier signal to init was only noted; the daemon still runs.
  EXPECT_EQ(sb.sh("pidof fakedaemon").status, 0);
  // SIGTERM is the board's reboot: init stays, everything else inside ends.
  sb.sh("kill -TERM 1; sleep 1000");
  sb.syslog();
  EXPECT_EQ(sb.init_signals(), (std::vector<int>{10, 15}));
  // SIGKILL takes effect a moment after it is sent; a daemon that outlived it would time out here.
  sb.set_timeout(10000);
  EXPECT_EQ(sb.sh("while pidof fakedaemon >/dev/null; do sleep 0.01; done").status, 0);
  // The sandbox still runs commands after the reboot signal.
  EXPECT_EQ(sb.sh("true").status, 0);
}

TEST(Sandbox, RunDoesNotWaitForDaemonsItLeaves) {
  Sandbox sb;
  // The background sleep inherits the output streams, so a run that read until they closed would
  // hang for 1000 seconds.
  RunResult r = sb.sh("sleep 1000 & echo started");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "started\n");
  sb.set_timeout(300);
  // A run cut off by the time limit reports 124, as timeout(1) does. exec makes sleep itself the
  // process that is stopped.
  EXPECT_EQ(sb.sh("exec sleep 1000").status, 124);
  sb.set_timeout(0);
  EXPECT_EQ(sb.sh("echo still usable").out, "still usable\n");
}

// The launcher people use: the same sandbox, the command's status, and the report.
TEST(SandboxLauncher, RunsTheCommandAndReports) {
  const std::string cmd = rc_program("rc-sandbox") +
                          " --report --standin /usr/sbin/wl:4 --nvram 'lan_ipaddr=192.168.1.1' --env RC_X=y"
                          " --port ixp0 -- sh -c 'wl \"a b\" up; echo rc=$?; nvram get lan_ipaddr; echo $RC_X;"
                          " ls /sys/class/net; logger -t init hello; hostname evil; exit 7' 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st));
  // The command's own exit status comes through even though a report is printed after it.
  EXPECT_EQ(WEXITSTATUS(st), 7);
  // The report follows the command's output, and quotes the argument with a blank so that it still
  // reads as one.
  EXPECT_EQ(out,
            "rc=4\n192.168.1.1\ny\nixp0\nlo\n"
            "--- commands run by stand-ins\nwl 'a b' up\n--- system log\ninit: hello\n");
  EXPECT_NE(host_name(), "evil");
}

}  // namespace
