// The account files and the run-time tree, written by the real rc in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/build_settings.h"
#include "platform/system.h"
#include "kernel_view.h"
#include "sandbox.h"

namespace {

// Runs the account entries of rc, each in a fresh Sandbox, and checks what they leave behind:
// account files, folder modes, nvram keys, log lines and exit status. The usual path is to store a
// hash in http_passwd, run an entry such as mkfiles or setuserpasswd, and compare /tmp/etc/passwd
// with the text from passwd_for. That comparison covers the whole file, so an added or missing
// line fails as surely as a wrong hash.
const char *const hash = "$1$abcdefgh$0123456789abcdefghijkl";

// Builds the complete expected file. root and reboot share the hash and uid 0, but logging in as
// reboot runs /sbin/reboot instead of a shell. With "!" as the hash no password matches, so both
// are locked.
std::string passwd_for(const std::string &h) {
  return "root:" + h + ":0:0:Root User,,,:/tmp/root:/bin/sh\n" + "reboot:" + h +
         ":0:0:Root User,,,:/tmp/root:/sbin/reboot\n" + "nobody:x:99:99:Nobody:/:/bin/false\n";
}

TEST(Accounts, MkfilesWritesAccountsAndTheRunTimeTree) {
  Sandbox sb;
  sb.nvram_set("http_passwd", hash);
  // Both folders exist with mode 755 beforehand, so the later checks can tell a folder left alone
  // from one that mkfiles made.
  sb.sh("mkdir -p /tmp/root /tmp/etc && chmod 755 /tmp/root /tmp/etc");
  ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/etc/passwd"), passwd_for(hash));
  EXPECT_EQ(sb.read_file("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
  EXPECT_EQ(mode_of(sb, "/tmp/etc/passwd"), "600");  // it holds the password hash
  EXPECT_EQ(mode_of(sb, "/tmp/etc/group"), "644");
  EXPECT_EQ(mode_of(sb, "/tmp/root"), "755");  // an existing folder is left as it is
  EXPECT_EQ(mode_of(sb, "/tmp/root/.ssh"), "700");
  EXPECT_EQ(mode_of(sb, "/tmp/etc"), "755");
  EXPECT_EQ(mode_of(sb, "/var/spool/cron/crontabs"), "700");
  EXPECT_TRUE(sb.file_exists("/var/spool/cron/crontabs/root"));
  EXPECT_TRUE(sb.file_exists("/var/log/messages"));
  for (const char *d : {"/var/lock/subsys", "/var/lib/misc"}) EXPECT_EQ(mode_of(sb, d), "700") << d;
  EXPECT_EQ(mode_of(sb, "/tmp"), "1777");
  EXPECT_TRUE(sb.file_exists("/tmp/resolv.conf"));
}

TEST(Accounts, HostileOrEmptyHashAddsNoLineAndLocksRoot) {
  // A colon would end the hash field and supply its own uid and shell, a line break would begin
  // another account, and an empty field would mean no password. Each must end as "!".
  for (std::string bad : {std::string("$1$x$y:0:0::/:/bin/sh"), std::string("$1$x$y\nevil::0:0::/:/bin/sh"),
                          std::string("$1$x$y\revil::0:0::/:/bin/sh"), std::string("")}) {
    Sandbox sb;
    sb.nvram_set("http_passwd", bad);
    ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
    EXPECT_EQ(sb.read_file("/tmp/etc/passwd"), passwd_for("!")) << bad;
  }
}

TEST(Accounts, UnwritableAccountFileLeavesTheRestDone) {
  Sandbox sb;
  sb.nvram_set("http_passwd", hash);
  // Opening a folder for writing fails even for root, so this works whatever user runs the test.
  sb.sh("mkdir -p /tmp/etc/passwd");  // a folder where the file should be
  ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
  EXPECT_TRUE(sb.file_exists("/var/log/messages"));
  EXPECT_EQ(mode_of(sb, "/tmp"), "1777");
}

// The request starts both remote shells, once: the next mkfiles starts neither again.
TEST(Accounts, UnblockIsUsedOnce) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/telnetd", {.stay_alive = true});
  sb.add_standin("/usr/sbin/dropbear", {.stay_alive = true});
  sb.nvram_set_all({{"http_passwd", hash}, {"unblock", "1"}});
  ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  EXPECT_FALSE(sb.nvram_exists("unblock"));
  EXPECT_EQ(sb.commands_of("telnetd").size(), 1u);
  EXPECT_EQ(sb.commands_of("dropbear").size(), 1u);
  EXPECT_EQ(sb.sh("pidof telnetd dropbear | wc -w").out, "2\n");
  ASSERT_EQ(sb.rc({"mkfiles", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("telnetd").size(), 1u);
  EXPECT_EQ(sb.commands_of("dropbear").size(), 1u);
}

TEST(Accounts, SetuserpasswdNeedsBothWords) {
  for (std::vector<std::string> args : {std::vector<std::string>{"setuserpasswd", "main", "alice"},
                                        std::vector<std::string>{"setuserpasswd", "main"},
                                        std::vector<std::string>{"setuserpasswd", "main", "alice", ""},
                                        std::vector<std::string>{"setuserpasswd", "main", "", "pw"}}) {
    Sandbox sb;
    sb.nvram_set_all({{"http_username", "keep-user"}, {"http_passwd", "keep-pass"}});
    RunResult r = sb.rc(args);
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.err, "usage: setuserpasswd [username] [password]\n");
    EXPECT_EQ(sb.nvram_get("http_username"), "keep-user");
    EXPECT_EQ(sb.nvram_get("http_passwd"), "keep-pass");
    EXPECT_FALSE(sb.nvram_exists("unblock"));
  }
}

TEST(Accounts, SetuserpasswdHashesBothAndRewritesTheAccounts) {
  Sandbox sb;
  sb.nvram_set("http_passwd", hash);
  // The colon in the password is harmless in passwd because only its hash is written there.
  RunResult r = sb.rc({"setuserpasswd", "main", "alice", "s3cret:x"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string user = sb.nvram_get("http_username"), pass = sb.nvram_get("http_passwd");
  EXPECT_TRUE(crypt_matches("alice", user.c_str())) << user;
  EXPECT_TRUE(crypt_matches("s3cret:x", pass.c_str())) << pass;
  EXPECT_EQ(sb.read_file("/tmp/etc/passwd"), passwd_for(pass));
  // Not the factory password before: the remote shells are not asked for.
  EXPECT_FALSE(sb.logged("telnetd"));
}

TEST(Accounts, LeavingTheFactoryPasswordStartsTheRemoteShells) {
  Sandbox sb;
  // The stored hash before the change is what differs from the previous test: leaving the factory
  // one must bring up telnetd.
  sb.nvram_set("http_passwd", RC_FACTORY_PASS_HASH);
  ASSERT_EQ(sb.rc({"setuserpasswd", "main", "alice", "s3cret"}).status, 0);
  EXPECT_FALSE(sb.nvram_exists("unblock"));
  EXPECT_TRUE(sb.logged("telnetd"));
}

TEST(Accounts, SetpasswdReappliesTheStoredHash) {
  Sandbox sb;
  sb.nvram_set("http_passwd", hash);
  // No mkfiles runs first, so the file checked below is the work of setpasswd alone.
  ASSERT_EQ(sb.rc({"setpasswd", "main"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/etc/passwd"), passwd_for(hash));
}

TEST(Accounts, CrashtestLeavesAReportNamingItsStep) {
  Sandbox sb;
  RunResult r = sb.rc({"crashtest", "start"});
  // 128 plus the signal number is the usual status for death by a signal; 11 is SIGSEGV, giving
  // 139.
  EXPECT_EQ(r.status, 128 + 11);
  EXPECT_NE(r.err.find("crash in step crashtest"), std::string::npos) << r.err;
}

}  // namespace
