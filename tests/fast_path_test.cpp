// The fast-path engines in the sandbox. This kernel has none of them, so the test gives rc a board
// that has: /proc and /sys replaced by folders holding the engines' knobs (/proc/ctf, the
// fast-classifier and connection-manager files, the network processor's redirect), a module list
// /proc/modules that the insmod and rmmod here keep (before the recording stand-ins run), and
// module files under /lib/modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway_board.h"
#include "kernel_view.h"
#include "sandbox.h"

namespace {

using cmds = std::vector<std::vector<std::string>>;

// insmod adds the module to the list unless /tmp/refuse names it; rmmod takes it off unless
// /tmp/stuck names it. Then the recorder notes the call and its status decides.
const char insmod_script[] =
    "#!/bin/sh\n"
    "m=${1##*/}; m=${m%.ko}; k=$(echo \"$m\" | tr - _)\n"
    "grep -qx \"$m\" /tmp/refuse 2>/dev/null && { /usr/sbin/insmod \"$@\"; exit 1; }\n"
    "grep -q \"^$k \" /proc/modules || echo \"$k 16384 0 - Live 0x0\" >> /proc/modules\n"
    "exec /usr/sbin/insmod \"$@\"\n";
const char rmmod_script[] =
    "#!/bin/sh\n"
    "k=$(echo \"$1\" | tr - _)\n"
    "grep -qx \"$1\" /tmp/stuck 2>/dev/null && { /usr/sbin/rmmod \"$@\"; exit 1; }\n"
    "grep -v \"^$k \" /proc/modules > /tmp/modules.new; cat /tmp/modules.new > /proc/modules\n"
    "exec /usr/sbin/rmmod \"$@\"\n";

const char *const knob_files[] = {
    "/proc/ctf", "/proc/sys/dev/nss/general/redirect", "/sys/fast_classifier/skip_to_bridge_ingress",
    "/sys/kernel/debug/ecm/front_end_ipv4_stop", "/sys/kernel/debug/ecm/front_end_ipv6_stop",
    "/sys/kernel/debug/ecm/ecm_db/defunct_all"};

// The board with the engines; loaded: the modules listed at the start.
void board(Sandbox &sb, const std::string &loaded = "") {
  RunResult r = sb.sh(
      "set -e; mkdir -p /mnt/proc && mount --bind /proc /mnt/proc && mount -t tmpfs -o mode=755 none /proc\n"
      "for e in /mnt/proc/*; do n=${e##*/}; case $n in [0-9]*|modules) ;; *) ln -s /mnt/proc/$n /proc/$n ;; esac; done\n"
      "mount -t tmpfs none /proc/sys/dev && mkdir -p /proc/sys/dev/nss/general\n"
      "mount -t tmpfs none /sys && mkdir -p /sys/fast_classifier /sys/kernel/debug/ecm/ecm_db\n"
      "for f in /proc/ctf /proc/sys/dev/nss/general/redirect /sys/fast_classifier/skip_to_bridge_ingress "
      "/sys/kernel/debug/ecm/front_end_ipv4_stop /sys/kernel/debug/ecm/front_end_ipv6_stop "
      "/sys/kernel/debug/ecm/ecm_db/defunct_all; do echo 9 > $f; done\n"
      ": > /proc/modules; for m in " + loaded + "; do echo \"$m 16384 0 - Live 0x0\" >> /proc/modules; done\n"
      "d=/lib/modules/$(uname -r); mkdir -p $d\n"
      "for m in shortcut-fe shortcut-fe-ipv6 fast-classifier hyfi-bridging; do : > $d/$m.ko; done\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // This /proc has no process folders, which the leak checker of a sanitizer build walks: the
  // other checks still run.
  sb.set_env("ASAN_OPTIONS", "detect_leaks=0");
  for (const char *p : {"/usr/sbin/insmod", "/usr/sbin/rmmod", "/usr/sbin/modprobe"}) sb.add_standin(p);
  sb.write_file("/usr/local/sbin/insmod", insmod_script, 0755);
  sb.write_file("/usr/local/sbin/rmmod", rmmod_script, 0755);
}

std::string knobs(Sandbox &sb) {
  std::string out;
  for (const char *f : knob_files) out += trimmed(sb.read_file(f)) + " ";
  return trimmed(out);
}

std::string modules(Sandbox &sb) { return q(sb, "cut -d' ' -f1 /proc/modules | sort | tr '\\n' ' '"); }

// The module commands rc ran, with the module files' folder written as "M".
cmds module_commands(Sandbox &sb) {
  std::string dir = "/lib/modules/" + q(sb, "uname -r") + "/";
  cmds out;
  for (auto c : sb.commands()) {
    for (std::string &a : c)
      if (a.rfind(dir, 0) == 0) a = "M/" + a.substr(dir.size());
    out.push_back(c);
  }
  return out;
}

// Every line of the log whose tag is one of the engines'.
std::vector<std::string> engine_log(Sandbox &sb) {
  std::vector<std::string> out;
  for (const std::string &l : sb.syslog())
    for (const char *tag : {"sfe: ", "ctf: ", "ecm-nss: "})
      if (l.rfind(tag, 0) == 0) out.push_back(l);
  return out;
}

const char shortcut[] = "shortcut_fe shortcut_fe_ipv6 fast_classifier";
const char manager[] = "ecm hyfi_bridging qca_nss_sfe";
const char all_loaded[] = "shortcut_fe shortcut_fe_ipv6 fast_classifier ecm hyfi_bridging qca_nss_sfe";

TEST(FastPath, EachEngineLoadsItselfAndUnloadsTheOthers) {
  struct row {
    std::string sfe;
    std::string before;  // modules listed at the start: the other engines'
    std::string loaded;  // modules listed afterwards
    std::string knobs;   // ctf redirect skip v4stop v6stop defunct
    cmds commands;
    std::vector<std::string> log;
  };
  const cmds unload_all = {{"rmmod", "fast-classifier"}, {"rmmod", "shortcut-fe-ipv6"}, {"rmmod", "shortcut-fe"},
                           {"rmmod", "ecm"},             {"rmmod", "hyfi-bridging"},    {"rmmod", "qca-nss-sfe"}};
  const std::vector<row> rows = {
      {"0", all_loaded, "", "0 0 9 1 1 1", unload_all, {}},
      {"junk", all_loaded, "", "0 0 9 1 1 1", unload_all, {}},
      {"1", manager, "fast_classifier shortcut_fe shortcut_fe_ipv6", "0 0 1 1 1 1",
       {{"modprobe", "ipv6"}, {"insmod", "M/shortcut-fe.ko"}, {"insmod", "M/shortcut-fe-ipv6.ko"},
        {"insmod", "M/fast-classifier.ko"}, {"rmmod", "ecm"}, {"rmmod", "hyfi-bridging"}, {"rmmod", "qca-nss-sfe"}},
       {"sfe: shortcut (SFE) forwarding engine successfully started"}},
      {"2", all_loaded, "", "1 0 9 1 1 1", unload_all, {"ctf: fast path (CTF) forwarding successfully started"}},
      {"3", shortcut, "ecm hyfi_bridging qca_nss_sfe", "0 1 9 9 9 9",
       {{"rmmod", "fast-classifier"}, {"rmmod", "shortcut-fe-ipv6"}, {"rmmod", "shortcut-fe"},
        {"insmod", "qca-nss-sfe"}, {"insmod", "M/hyfi-bridging.ko"}, {"insmod", "ecm", "front_end_selection=1"}},
       {"ecm-nss: Enhanced Connection Manager (ECM) forwarding engine successfully started"}},
      {"4", shortcut, "ecm hyfi_bridging qca_nss_sfe", "0 0 9 9 9 9",
       {{"rmmod", "fast-classifier"}, {"rmmod", "shortcut-fe-ipv6"}, {"rmmod", "shortcut-fe"},
        {"insmod", "qca-nss-sfe"}, {"insmod", "M/hyfi-bridging.ko"}, {"insmod", "ecm", "front_end_selection=2"}},
       {"ecm-nss: shortcut (NSS-SFE) forwarding engine successfully started"}},
      {"5", shortcut, "ecm hyfi_bridging qca_nss_sfe", "0 1 9 9 9 9",
       {{"rmmod", "fast-classifier"}, {"rmmod", "shortcut-fe-ipv6"}, {"rmmod", "shortcut-fe"},
        {"insmod", "qca-nss-sfe"}, {"insmod", "M/hyfi-bridging.ko"}, {"insmod", "ecm", "front_end_selection=4"}},
       {"ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started"}},
  };
  for (const row &r : rows) {
    Sandbox sb;
    board(sb, r.before);
    sb.nvram_set("sfe", r.sfe);
    RunResult res = sb.rc({"sfe", "start"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(modules(sb), r.loaded) << r.sfe;
    EXPECT_EQ(knobs(sb), r.knobs) << r.sfe;
    EXPECT_EQ(module_commands(sb), r.commands) << r.sfe;
    EXPECT_EQ(engine_log(sb), r.log) << r.sfe;
  }
}

TEST(FastPath, SwitchingEnginesUnloadsTheOldOneFirst) {
  Sandbox sb;
  board(sb);
  sb.nvram_set("sfe", "1");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  ASSERT_EQ(modules(sb), "fast_classifier shortcut_fe shortcut_fe_ipv6");
  size_t first = sb.commands().size();
  sb.nvram_set("sfe", "3");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  cmds all = module_commands(sb);
  cmds second(all.begin() + first, all.end());
  EXPECT_EQ(second, (cmds{{"rmmod", "fast-classifier"}, {"rmmod", "shortcut-fe-ipv6"}, {"rmmod", "shortcut-fe"},
                          {"insmod", "qca-nss-sfe"}, {"insmod", "M/hyfi-bridging.ko"},
                          {"insmod", "ecm", "front_end_selection=1"}}));
  EXPECT_EQ(modules(sb), "ecm hyfi_bridging qca_nss_sfe");
}

TEST(FastPath, StartAndStopSaySoOnlyWhenTheyWorked) {
  Sandbox sb;
  board(sb);
  // A module that does not load.
  sb.write_file("/tmp/refuse", "fast-classifier\n");
  sb.nvram_set("sfe", "1");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  EXPECT_EQ(engine_log(sb), (std::vector<std::string>{
                                "sfe: shortcut (SFE) forwarding engine did not start: fast-classifier is not loaded"}));
  // The connection manager refusing its front end.
  sb.write_file("/tmp/refuse", "ecm\n");
  sb.nvram_set("sfe", "5");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine did not start: "
                        "ecm is not loaded"));
  EXPECT_FALSE(sb.logged("successfully started"));
  // A board without cut-through forwarding.
  ASSERT_EQ(sb.sh("rm /proc/ctf").status, 0);
  sb.nvram_set("sfe", "2");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("ctf: fast path (CTF) forwarding did not start: /proc/ctf did not take 1"));
  EXPECT_FALSE(sb.file_exists("/proc/ctf"));
  // The stop on that board: the knob it lacks is nothing to turn off.
  ASSERT_EQ(sb.rc({"sfe", "stop"}).status, 0);
  EXPECT_TRUE(sb.logged("sfe: shortcut forwarding engine successfully stopped"));
  // A module that will not go.
  sb.write_file("/tmp/refuse", "");
  sb.nvram_set("sfe", "1");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("sfe: shortcut (SFE) forwarding engine successfully started"));
  sb.write_file("/tmp/stuck", "shortcut-fe\n");
  ASSERT_EQ(sb.rc({"sfe", "stop"}).status, 0);
  EXPECT_TRUE(sb.logged("sfe: shortcut forwarding engine did not stop: shortcut-fe is still loaded"));
  EXPECT_EQ(modules(sb), "shortcut_fe");
  // Selecting none with a module that stays is said too; nothing is said when all went.
  sb.nvram_set("sfe", "0");
  ASSERT_EQ(sb.rc({"sfe", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("sfe: forwarding engines not unloaded: shortcut-fe is still loaded"));
}

TEST(FastPath, RuleRebuildsAndScheduleSwitchesGoAroundTheEngine) {
  Sandbox sb;
  board(sb);
  legacy_iptables(sb);
  sb.nvram_set_all({{"lan_ifname", "br0"}, {"wan_proto", "static"}, {"sfe", "1"}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  // The QoS start at the end, with shaping off, starts the engine once more.
  EXPECT_EQ(engine_log(sb), (std::vector<std::string>{"sfe: shortcut forwarding engine successfully stopped",
                                                      "sfe: shortcut (SFE) forwarding engine successfully started",
                                                      "sfe: shortcut (SFE) forwarding engine successfully started"}));
  // The WAN is not up: connections go untracked, except where the engine needs them tracked.
  EXPECT_EQ(q(sb, "iptables -t raw -S PREROUTING"), "-P PREROUTING ACCEPT");
  sb.nvram_set("sfe", "2");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(q(sb, "iptables -t raw -S PREROUTING"), "-P PREROUTING ACCEPT\n-A PREROUTING -j NOTRACK");

  // A schedule switch holds the firewall lock while the engine is down: with another run's lock
  // in place it waits for it (and takes it over after ten seconds) before it stops the engine.
  int today = std::stoi(q(sb, "date +%w"));
  sb.nvram_set_all(
      {{"sfe", "1"}, {"filter_rule1", "$STAT:1$$"}, {"filter_tod1", "0:0 23:59 " + std::to_string(today)}});
  sb.write_file("/tmp/.rule", "0,");
  sb.write_file("/tmp/.fw_lock", "L 99999 1\n");
  size_t before = sb.syslog().size();
  ASSERT_EQ(sb.rc({"filtersync", "main"}).status, 0);
  std::vector<std::string> log = sb.syslog();
  std::vector<std::string> after(log.begin() + before, log.end());
  std::vector<std::string> seen;
  for (const std::string &l : after)
    if (l == "firewall: taking over the firewall lock" || l.rfind("sfe: ", 0) == 0) seen.push_back(l);
  EXPECT_EQ(seen, (std::vector<std::string>{"firewall: taking over the firewall lock",
                                            "sfe: shortcut forwarding engine successfully stopped",
                                            "sfe: shortcut (SFE) forwarding engine successfully started"}));
  EXPECT_EQ(sb.nvram_get("tod1_enabled"), "1");
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
  // Nothing to switch: neither the lock nor the engine is touched.
  before = sb.syslog().size();
  ASSERT_EQ(sb.rc({"filtersync", "main"}).status, 0);
  EXPECT_EQ(sb.syslog().size(), before);
}

}  // namespace
