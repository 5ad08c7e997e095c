// The user's scripts, run by the real rc in the sandbox: which files run, in which order, and the
// script files written from NVRAM keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

// A script that appends its own name to /tmp/order when it runs.
void add_script(Sandbox &sb, const std::string &path, mode_t mode = 0755) {
  // Takes what follows the last slash, so "/jffs/etc/config/b.startup" logs "b.startup". Without a
  // slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  std::string name = path.substr(path.rfind('/') + 1);
  sb.write_file(path, "#!/bin/sh\necho " + name + " >> /tmp/order\n", mode);
}

TEST(Scripts, EventScriptsRunByFolderThenName) {
  Sandbox sb;
  add_script(sb, "/jffs/etc/config/b.startup");
  add_script(sb, "/jffs/etc/config/a.startup");
  add_script(sb, "/jffs/etc/config/c.wanup");
  add_script(sb, "/etc/config/z.startup");
  add_script(sb, "/opt/etc/init.d/m.startup");
  add_script(sb, "/tmp/etc/config/0.startup");
  // The event suffix has to end the name, so this one must be missing from both expected orders.
  add_script(sb, "/jffs/etc/config/a.startup.old");

  ASSERT_EQ(sb.rc({"modules", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/order"), "z.startup\na.startup\nb.startup\n0.startup\nm.startup\n");
  ASSERT_EQ(sb.rc({"wanup", "start"}).status, 0);
  // /tmp/order is not cleared between the two events, so the single added line also proves that
  // wanup ran no startup script again.
  EXPECT_EQ(sb.read_file("/tmp/order"),
            "z.startup\na.startup\nb.startup\n0.startup\nm.startup\nc.wanup\n");
}

TEST(Scripts, ShutdownAndStartupScriptsNeedOrderNameAndExecuteBit) {
  Sandbox sb;
  add_script(sb, "/etc/config/K10net", 0644);    // not executable
  add_script(sb, "/etc/config/K20ok");
  add_script(sb, "/etc/config/K5x");             // only three characters
  add_script(sb, "/etc/config/K5xy");            // third character not a digit
  add_script(sb, "/jffs/etc/config/K30later");
  add_script(sb, "/etc/config/S10early");        // not a shutdown script
  add_script(sb, "/opt/etc/init.d/S99done");
  add_script(sb, "/opt/etc/init.d/S10off", 0644);
  add_script(sb, "/opt/etc/init.d/S1");
  // The script from the key runs after the K scripts of both folders.
  sb.nvram_set("rc_shutdown", "echo rc_shutdown >> /tmp/order");

  ASSERT_EQ(sb.rc({"run_rc_shutdown", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/order"), "K20ok\nK30later\nrc_shutdown\n");

  // The scripts append, so the shutdown names would otherwise still be in the next comparison.
  sb.sh("rm -f /tmp/order");
  ASSERT_EQ(sb.rc({"run_rc_startup", "start"}).status, 0);
  // S10off lacks the execute bit and S1 is too short. S10early has both a fitting name and the
  // bit, but it lies in /etc/config, which this step does not search for S scripts.
  EXPECT_EQ(sb.read_file("/tmp/order"), "S99done\n");
}

TEST(Scripts, NvramScriptFileInterpreterLineAndLineEnds) {
  // A value without an interpreter line gets "#!/bin/sh" put above it, and carriage returns are
  // dropped. A bare "#!" does not count as an interpreter line: it ends up below the added one as
  // a shell comment, so nothing runs.
  struct Case {
    std::string value, file;
    bool runs;
  } cases[] = {
      {"echo one >> /tmp/ran\r\n", "#!/bin/sh\necho one >> /tmp/ran\n", true},
      {"#!/bin/sh -e\r\necho two >> /tmp/ran\r\n", "#!/bin/sh -e\necho two >> /tmp/ran\n", true},
      {"#!", "#!/bin/sh\n#!", false},
  };
  for (const Case &c : cases) {
    // A new sandbox for each case, so that /tmp/ran can't be left from the case before.
    Sandbox sb;
    sb.nvram_set("rc_startup", c.value);
    ASSERT_EQ(sb.rc({"run_rc_startup", "start"}).status, 0);
    EXPECT_EQ(sb.read_file("/tmp/.rc_startup"), c.file);
    EXPECT_EQ(mode_of(sb, "/tmp/.rc_startup"), "700");
    EXPECT_EQ(sb.file_exists("/tmp/ran"), c.runs) << c.value;
  }
}

TEST(Scripts, EmptiedScriptKeyNoLongerRuns) {
  Sandbox sb;
  sb.nvram_set("rc_startup", "echo ran >> /tmp/ran");
  ASSERT_EQ(sb.rc({"run_rc_startup", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/ran"), "ran\n");
  sb.nvram_set("rc_startup", "");
  ASSERT_EQ(sb.rc({"run_rc_startup", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/.rc_startup"));
  // Still one line: a second run would have appended another "ran".
  EXPECT_EQ(sb.read_file("/tmp/ran"), "ran\n");
}

TEST(Scripts, UsbHookGetsReasonAndDeviceAndForgetsThem) {
  Sandbox sb;
  sb.nvram_set_all(
      {{"rc_usb", "echo \"$1|$2|$#\" >> /tmp/usb"}, {"usb_reason", "add"}, {"usb_dev", "sda1 ; touch /tmp/injected"}});
  ASSERT_EQ(sb.rc({"run_rc_usb", "start"}).status, 0);
  // The device value holds spaces and a semicolon, yet arrives as one argument: $# is 2, and the
  // touch is never run as a command.
  EXPECT_EQ(sb.read_file("/tmp/usb"), "add|sda1 ; touch /tmp/injected|2\n");
  EXPECT_FALSE(sb.file_exists("/tmp/injected"));
  EXPECT_FALSE(sb.nvram_exists("usb_reason"));
  EXPECT_FALSE(sb.nvram_exists("usb_dev"));

  // Also without a hook script.
  sb.nvram_set_all({{"rc_usb", ""}, {"usb_reason", "remove"}, {"usb_dev", "sda1"}});
  ASSERT_EQ(sb.rc({"run_rc_usb", "start"}).status, 0);
  EXPECT_FALSE(sb.nvram_exists("usb_reason"));
  EXPECT_FALSE(sb.nvram_exists("usb_dev"));
  // Unchanged, since the emptied hook added no "remove" line.
  EXPECT_EQ(sb.read_file("/tmp/usb"), "add|sda1 ; touch /tmp/injected|2\n");
}

TEST(Scripts, ModulesWaitRunsInitScriptsThenStartupHooks) {
  Sandbox sb;
  sb.write_file("/etc/init.d/rcS", "#!/bin/sh\necho rcS >> /tmp/order\n", 0755);
  sb.write_file("/jffs/etc/init.d/rcS", "#!/bin/sh\necho jffs-rcS >> /tmp/order\n", 0755);
  add_script(sb, "/etc/config/x.startup");
  add_script(sb, "/opt/etc/init.d/S50last");
  sb.nvram_set_all({{"rc_startup", "echo rc_startup >> /tmp/order"}, {"rc_custom", "echo custom >> /tmp/order\n"}});

  ASSERT_EQ(sb.rc({"modules_wait", "start"}).status, 0);
  // The order also lacks "custom", as rc_custom was written out but not run.
  EXPECT_EQ(sb.read_file("/tmp/order"), "rcS\njffs-rcS\nx.startup\nrc_startup\nS50last\n");
  // rc_custom is only made ready to run.
  EXPECT_EQ(sb.read_file("/tmp/.rc_custom"), "echo custom >> /tmp/order\n");
  EXPECT_EQ(mode_of(sb, "/tmp/.rc_custom"), "700");
}

}  // namespace
