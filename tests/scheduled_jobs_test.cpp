// The cron start, run by the real rc in the sandbox; Debian's cron reads what it writes (its cron.d
// folder is the firmware's /tmp/cron.d here).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

std::string ls(Sandbox &sb, const std::string &dir) {
  // Newlines become blanks, so a listing with names ends in a blank, which the expected strings
  // include. A missing folder gives an empty string, like an empty one.
  return sb.sh("ls " + dir + " 2>/dev/null | tr '\\n' ' '").out;
}

// Debian's cron, started by rc, reading /tmp/cron.d. True once it has loaded its files (it runs the
// @reboot jobs right after); its log lines are then in cron_log.
struct Cron {
  // Only a reference, so the Sandbox has to outlive this object.
  Sandbox &sb;
  explicit Cron(Sandbox &s) : sb(s) {
    // The link may point to a folder that does not exist yet; rc makes it later. Removing the
    // crontab and the old folder keeps the system's own jobs out of the checks.
    sb.sh("rm -rf /etc/cron.d && ln -s /tmp/cron.d /etc/cron.d && rm -f /etc/crontab");
  }
  bool loaded() {
    // A running process alone would be too early: Debian's cron makes the file in /run when it
    // deals with the @reboot jobs. Asking for a log line as well keeps complaints() from looking
    // empty merely because nothing was logged.
    return wait_until([&] { return sb.sh("pidof cron >/dev/null && [ -e /run/crond.reboot ]").status == 0; }) &&
           !cron_log().empty();
  }
  std::vector<std::string> cron_log() {
    std::vector<std::string> out;
    for (const std::string &l : sb.syslog())
      if (l.rfind("cron: ", 0) == 0) out.push_back(l);
    return out;
  }
  // Lines where cron refused a file or a line.
  std::vector<std::string> complaints() {
    std::vector<std::string> out;
    for (const std::string &l : cron_log())
      if (l.find("Error") != std::string::npos || l.find("ERROR") != std::string::npos ||
          l.find("WRONG") != std::string::npos)
        out.push_back(l);
    return out;
  }
};

TEST(CronStart, DebianCronReadsEveryGeneratedFile) {
  Sandbox sb;
  Cron cron(sb);
  sb.sh("mkdir -p /jffs && mount -t tmpfs jffs /jffs");
  sb.nvram_set_all({{"cron_enable", "1"}, {"reconnect_enable", "1"}, {"reconnect_minutes", "30"},
                    {"reconnect_hours", "4"}, {"schedule_enable", "1"}, {"schedule_hour_time", "2"},
                    {"schedule_minutes", "0"}, {"schedule_hours", "3"}, {"schedule_weekdays", "1,3,5"},
                    {"pppoeserver_enabled", "1"}, {"pptpd_enable", "1"},
                    {"cron_jobs", "1 * * * * root /bin/true\r\n2 * * * * root /bin/false"}, {"hotss_enable", "1"},
                    {"hotss_reg_host", "reg.example.net"}, {"hotss_operatorid", "op1"}, {"hotss_locationid", "42"}});
  // The user's own jobs: root's file is taken; a later folder's file replaces an earlier one of the
  // same name; a file others could change, or someone else's, is not.
  sb.write_file("/tmp/mycron.d/mine", "5 * * * * root /bin/true\n");
  sb.write_file("/tmp/mycron.d/both", "6 * * * * root /bin/tmp-version\n");
  sb.write_file("/jffs/mycron.d/both", "@reboot root touch /tmp/user-job-ran\n");
  sb.write_file("/tmp/mycron.d/open", "7 * * * * root /bin/true\n", 0666);
  sb.write_file("/tmp/mycron.d/theirs", "8 * * * * root /bin/true\n");
  sb.sh("chown nobody /tmp/mycron.d/theirs");

  ASSERT_EQ(sb.rc({"cron", "start"}).status, 0);
  ASSERT_TRUE(cron.loaded());
  EXPECT_EQ(cron.complaints(), std::vector<std::string>{});
  // cron ran the @reboot job of the copied file: it read the folder.
  EXPECT_TRUE(wait_until([&] { return sb.file_exists("/tmp/user-job-ran"); }));

  EXPECT_EQ(ls(sb, "/tmp/cron.d"),
            "both check_ps check_schedules cron_jobs hotss_checkalive mine ppp_peer_backup pppoe_reconnect ");
  EXPECT_EQ(sb.read_file("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n");
  EXPECT_EQ(sb.read_file("/tmp/cron.d/pppoe_reconnect"), "30 4 * * * root /sbin/service wan_redial start\n");
  EXPECT_EQ(sb.read_file("/tmp/cron.d/check_schedules"),
            "0 3 * * 1,3,5 root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
  EXPECT_EQ(sb.read_file("/tmp/cron.d/ppp_peer_backup"),
            "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n"
            "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n");
  EXPECT_EQ(sb.read_file("/tmp/cron.d/cron_jobs"), "1 * * * * root /bin/true\n2 * * * * root /bin/false\n");
  EXPECT_NE(sb.read_file("/tmp/cron.d/hotss_checkalive")
                .find(" * * * * root /usr/bin/wget http://reg.example.net/"),
            std::string::npos);
  EXPECT_EQ(sb.read_file("/tmp/cron.d/both"), "@reboot root touch /tmp/user-job-ran\n");
  EXPECT_EQ(sb.sh("stat -c %a /tmp/cron.d").out, "700\n");
  EXPECT_EQ(sb.sh("grep -c crontabs /etc/passwd").out, "1\n");

  // A second start: one account line still, and a feature switched off loses its job.
  sb.nvram_set_all({{"reconnect_enable", "0"}, {"schedule_hour_time", "1"}, {"cron_jobs", ""}, {"hotss_enable", "0"},
                    {"pppoeserver_enabled", "0"}, {"pptpd_enable", "0"}});
  ASSERT_EQ(sb.rc({"cron", "start"}).status, 0);
  EXPECT_EQ(sb.sh("grep -c crontabs /etc/passwd").out, "1\n");
  EXPECT_EQ(ls(sb, "/tmp/cron.d"), "both check_ps mine ppp_peer_backup ");
  EXPECT_EQ(sb.read_file("/tmp/cron.d/ppp_peer_backup"), "");  // /jffs is mounted: there, and empty
  EXPECT_EQ(sb.sh("pidof cron | wc -w").out, "1\n");
}

TEST(CronStart, HostileFieldsAddNoJob) {
  Sandbox sb;
  Cron cron(sb);
  sb.nvram_set_all({{"cron_enable", "1"}, {"reconnect_enable", "1"},
                    {"reconnect_minutes", "30\n* * * * * root touch /tmp/pwned\n30"}, {"reconnect_hours", "4"},
                    {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "0"},
                    {"schedule_hours", "3"}, {"schedule_weekdays", ""}, {"hotss_enable", "1"},
                    {"hotss_reg_host", "reg.example.net"}, {"hotss_operatorid", "op1`touch /tmp/pwned`"},
                    {"hotss_locationid", "42"}});
  ASSERT_EQ(sb.rc({"cron", "start"}).status, 0);
  ASSERT_TRUE(cron.loaded());
  EXPECT_EQ(ls(sb, "/tmp/cron.d"), "check_ps ");
  EXPECT_EQ(cron.complaints(), std::vector<std::string>{});
  std::vector<std::string> log = sb.syslog();
  for (const char *key : {"reconnect_minutes", "schedule_weekdays", "hotss_operatorid"})
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string &l) {
      return l.find(std::string("cron: ") + key) == 0;
    })) << key;
}

// The keep-alive job's command as cron hands it to the shell (an escaped '%' loses its backslash):
// the URL it fetches.
TEST(CronStart, TheKeepAliveJobFetchesItsUrl) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/cron");
  sb.add_standin("/usr/bin/wget");
  sb.add_standin("/usr/bin/uptime", {.out = " 10:17:06 up 1 day,  2:03,  0 users\n"});
  sb.nvram_set_all({{"cron_enable", "1"}, {"hotss_enable", "1"}, {"hotss_reg_host", "reg.example.net"},
                    {"hotss_operatorid", "op1"}, {"hotss_locationid", "42"}, {"wl0_hwaddr", "00:11:22:33:44:55"},
                    {"os_date", "Jan  3 2025"}});
  ASSERT_EQ(sb.rc({"cron", "start"}).status, 0);
  std::string job = sb.read_file("/tmp/cron.d/hotss_checkalive");
  ASSERT_NE(job, "");
  std::string command = sb.sh("cut -d' ' -f7- /tmp/cron.d/hotss_checkalive | sed 's/\\\\%/%/g'").out;
  ASSERT_EQ(sb.run({"sh", "-c", command}).status, 0) << command;
  EXPECT_EQ(
      sb.commands_of("wget"),
      (std::vector<std::vector<std::string>>{
          {"wget",
           "http://reg.example.net/up.php?mac=00-11-22-33-44-55&nasid=op1_42&os_date=Jan--3-2025&install=2"
           "&uptime=%2010%3A17%3A06%20up%201%20day%2C%20%202%3A03%2C%20%200%20users",
           "-O", "/tmp/lastup.html"}}));
}

TEST(CronStart, SomeoneElsesJobFolderIsNotUsed) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/cron");
  sb.nvram_set("cron_enable", "1");
  // The folder is there before rc runs, open to everyone and owned by another user, with a job
  // already in it.
  sb.sh(
      "mkdir -m 777 /tmp/cron.d && chown nobody /tmp/cron.d && echo '* * * * * root touch /tmp/pwned' > "
      "/tmp/cron.d/planted");
  ASSERT_EQ(sb.rc({"cron", "start"}).status, 0);
  // The planted file must be gone, not just kept beside rc's own, since cron would run every job
  // in the folder.
  EXPECT_EQ(ls(sb, "/tmp/cron.d"), "check_ps ");
  EXPECT_EQ(sb.sh("stat -c '%U %a' /tmp/cron.d").out, "root 700\n");
}

// The user's job folder is copied into root's cron folder: what a local user plants there, or
// links it to, must not become a root job. The planting is done as nobody, the way such a user
// would; rc runs under a memory bound, since a kernel file read whole is gigabytes.
TEST(CronStart, APlantedJobFolderIsNotFollowed) {
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  struct {
    const char *name;
    std::string plant;   // run as root; $P is the pid of a root process whose environment is a job
    std::string copied;  // what /tmp/cron.d holds afterwards
    const char *log;
  } cases[] = {
      {"a link to a process's files", as_nobody + "ln -s /proc/$P /tmp/mycron.d", "check_ps ",
       "refusing /tmp/mycron.d: /tmp/mycron.d is a link not owned by root"},
      {"someone else's folder with a root file in it",
       "mkdir /tmp/mycron.d && echo '* * * * * root touch /tmp/pwned' > /tmp/mycron.d/job && chown nobody /tmp/mycron.d",
       "check_ps ", "refusing /tmp/mycron.d: /tmp/mycron.d is not owned by root"},
      {"root's folder others may write", "mkdir -m 1777 /tmp/mycron.d && echo '* * * * * root true' > /tmp/mycron.d/job",
       "check_ps ", "refusing /tmp/mycron.d: /tmp/mycron.d is not root's alone"},
      // in root's own folder: a FIFO, a link and an oversized file are left out, a job file is taken
      {"root's folder with odd files",
       "mkdir /tmp/mycron.d && mkfifo /tmp/mycron.d/fifo && ln -s /etc/passwd /tmp/mycron.d/link && "
       "head -c 70000 /dev/zero | tr '\\0' '#' > /tmp/mycron.d/big && echo '5 * * * * root /bin/true' > /tmp/mycron.d/job",
       "check_ps job ", "refusing /tmp/mycron.d/big: larger than 65536 bytes"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_standin("/usr/sbin/cron");
    sb.nvram_set("cron_enable", "1");
    int pid = sb.spawn("exec env -i 'JOB=* * * * * root touch /tmp/pwned' sleep 1000");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(sb.sh("P=" + std::to_string(pid) + "; " + c.plant).status, 0) << c.plant;
#ifdef RC_TESTS_SANITIZED
    RunResult r = sb.sh("timeout 60 rc cron start");
#else
    RunResult r = sb.sh("ulimit -v 262144; timeout 60 rc cron start");
#endif
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ls(sb, "/tmp/cron.d"), c.copied);
    EXPECT_TRUE(sb.logged(c.log)) << c.log;
  }
}

TEST(CronStart, SwitchedOffDoesNothing) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/cron");
  sb.nvram_set("cron_enable", "0");
  ASSERT_EQ(sb.rc({"cron", "start"}).status, 0);
  EXPECT_TRUE(sb.commands().empty());
  EXPECT_FALSE(sb.file_exists("/tmp/cron.d"));
  // The count of 0 also shows that the account line is not there from the start, so the 1 in the
  // first test is rc's doing.
  EXPECT_EQ(sb.sh("grep -c crontabs /etc/passwd").out, "0\n");
}

}  // namespace
