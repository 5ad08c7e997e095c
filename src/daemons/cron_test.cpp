// The job lines of the cron start.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "daemons/internal.h"
#include "log_capture.h"

namespace {

// Compares the cron job builders' text with literal lines, without writing job files or starting
// the daemon. The builders take their settings as arguments, so the tests need no stored values. A
// refused field gives an empty string, which start_cron takes as no job to write, and the captured
// log shows which setting was at fault.
TEST(CronFields, WhatCronReads) {
  // Builds "0,1,...,59": 110 digits and 59 commas make 169 characters, which the length limit must
  // let through.
  std::string every_minute = "0";
  for (int m = 1; m < 60; m++) every_minute += "," + std::to_string(m);
  for (std::string ok : {"*", "*/2", "0,12", "1-5", "mon-fri", "30", "*/15,59", every_minute.c_str()})
    EXPECT_TRUE(cron_field_ok(ok)) << ok;
  for (std::string bad : {"", " ", "5 *", "5\n*", "5\r", "1;reboot", "$(id)", "@reboot", "%", "5\t"})
    EXPECT_FALSE(cron_field_ok(bad)) << bad;
  // Bounded: a field of any length is not one cron keeps.
  EXPECT_FALSE(cron_field_ok(std::string(256, '1')));
  // Only length and characters are checked, not ranges, so this meaningless number passes at
  // exactly the limit.
  EXPECT_TRUE(cron_field_ok(std::string(255, '1')));
}

TEST(CronJobs, ReconnectAndRebootLines) {
  LogCapture cap;
  EXPECT_EQ(cron_reconnect_job("30", "4"), "30 4 * * * root /sbin/service wan_redial start\n");
  EXPECT_EQ(cron_reboot_job("0", "3", "1,3,5"),
            "0 3 * * 1,3,5 root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
  EXPECT_EQ(cap.next(), "");
}

TEST(CronJobs, AHostileOrEmptyFieldLeavesTheLineOut) {
  LogCapture cap;
  // A line break would add a root job of its own; an empty field makes cron drop the whole file.
  EXPECT_EQ(cron_reconnect_job("30 * * * * root /bin/evil\n30", "4"), "");
  EXPECT_NE(cap.next().find("cron: reconnect_minutes: '"), std::string::npos);
  EXPECT_EQ(cron_reconnect_job("30", ""), "");
  // Fields are checked in order and the first bad one ends the check, so a refused call logs one
  // line and each read here belongs to the call above it.
  EXPECT_NE(cap.next().find("reconnect_hours: '' is not a cron field"), std::string::npos);
  EXPECT_EQ(cron_reboot_job("0", "3", "1 root /bin/evil;"), "");
  EXPECT_NE(cap.next().find("schedule_weekdays"), std::string::npos);
}

TEST(CronJobs, PeerDatabaseBackups) {
  EXPECT_EQ(cron_peer_backup_jobs(false, false), "");
  EXPECT_EQ(cron_peer_backup_jobs(true, true),
            "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n"
            "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n");
}

TEST(CronJobs, UserJobsLoseTheirCarriageReturns) {
  // A line feed is added at the end, so the last job is a complete line even when the setting
  // lacks one.
  EXPECT_EQ(cron_user_jobs("1 * * * * root a\n2 * * * * root b"), "1 * * * * root a\n2 * * * * root b\n");
  EXPECT_EQ(cron_user_jobs("1 * * * * root a\r\n2 * * * * root b\r"), "1 * * * * root a\n2 * * * * root b\n");
}

TEST(CronJobs, HotspotKeepAlive) {
  LogCapture cap;
  struct tm now {};
  // The minute is (58 + 3) % 60 = 1: without the wrap the field would be 61, which is no minute.
  now.tm_min = 58;
  std::string job = cron_hotss_job(now, "reg.example.net", "op1", "42");
  EXPECT_EQ(
      job,
      "1 * * * * root /usr/bin/wget http://reg.example.net/up.php?mac=`nvram get wl0_hwaddr|sed s/:/-/g`"
      "\\&nasid=op1_42\\&os_date=`nvram get os_date|sed s/\\ /-/g`\\&install=2"
      "\\&uptime=`uptime|sed s/\\ /\\%20/g|sed s/:/\\%3A/g|sed s/,/\\%2C/g`  -O /tmp/lastup.html\n");
  now.tm_min = 10;
  EXPECT_EQ(cron_hotss_job(now, "reg.example.net", "op1", "42").substr(0, 3), "13 ");
  // Read before the refused calls below, which log lines of their own.
  EXPECT_EQ(cap.next(), "");
  // Every value goes into a root shell command.
  EXPECT_EQ(cron_hotss_job(now, "reg.example.net", "op1;reboot", "42"), "");
  EXPECT_EQ(cron_hotss_job(now, "reg.example.net", "op1", "4 2"), "");
  EXPECT_EQ(cron_hotss_job(now, "reg.example.net/x`id`", "op1", "42"), "");
  // An empty host returns before the parsers run, so it counts as not set rather than as a bad
  // name.
  EXPECT_EQ(cron_hotss_job(now, "", "op1", "42"), "");
}

}  // namespace
