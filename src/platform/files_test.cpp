// The whole-file writer, knobs and value checks, in temporary folders only.
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/values.h"
#include "temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder; log lines of the code under test go to a socket nobody listens on.
struct FilesTest : ::testing::Test {
  // Declared before dir on purpose: members are built in order of declaration, and dir is
  // initialised from tmp.path.
  TempDir tmp{"rc-files"};
  fs::path dir = tmp.path;
  // The umask belongs to the whole process and several tests change it, so the value found at the
  // start is kept here and put back in TearDown.
  mode_t old_umask = 0;
  void SetUp() override {
    setenv("RC_LOG_SOCKET", (dir / "no-log").c_str(), 1);
    old_umask = umask(022);
  }
  void TearDown() override {
    umask(old_umask);
    unsetenv("RC_LOG_SOCKET");
  }
  std::string path(const char *name) const { return (dir / name).string(); }
  // A failed read is reported as a test failure but does not stop the test: read_file has cleared
  // s by then, so the caller gets an empty string.
  std::string slurp(const std::string &p) const {
    std::string s;
    EXPECT_TRUE(read_file(p.c_str(), s)) << p;
    return s;
  }
  // lstat makes a link report its own mode rather than its target's. The mask keeps the setuid,
  // setgid and sticky bits, so an unwanted one shows up too. A missing path gives 0.
  mode_t mode_of(const std::string &p) const {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Counts direct children only, dot names included, so a temporary that write_file left behind
  // (".name.pid.tag") raises the count.
  size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
};

TEST_F(FilesTest, WriteFileModeIsExactWhateverTheUmask) {
  // The umask narrows only what open creates; the fchmod after it must give the bits back. With
  // umask 077 and mode 0644 the file starts as 0600 and has to end as 0644.
  struct {
    mode_t umask, mode;
  } cases[] = {{0, 0600}, {077, 0644}, {022, 0600}, {0, 0755}, {027, 0640}};
  for (auto &c : cases) {
    umask(c.umask);
    std::string p = path("f");
    ASSERT_EQ(write_file(p.c_str(), "secret\n", c.mode), 0);
    EXPECT_EQ(mode_of(p), c.mode) << std::oct << c.umask << " " << c.mode;
    EXPECT_EQ(slurp(p), "secret\n");
  }
  // replacing a wide file with a secret one never keeps the old, wider mode
  std::string p = path("g");
  ASSERT_EQ(write_file(p.c_str(), "public", 0644), 0);
  ASSERT_EQ(write_file(p.c_str(), "secret", 0600), 0);
  EXPECT_EQ(mode_of(p), 0600u);
  // The two are f, replaced on each pass of the loop, and g.
  EXPECT_EQ(entries(), 2u);  // no temporary file left behind
}

TEST_F(FilesTest, WriteFileReplacesAtomically) {
  std::string p = path("conf");
  ASSERT_EQ(write_file(p.c_str(), "old text\n"), 0);
  // This descriptor keeps the old inode alive after the rename. Without it the file system could
  // give the same inode number to the new file, and the comparison below would prove nothing.
  int reader = open(p.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct stat before, after;
  fstat(reader, &before);
  std::string big(100000, 'n');
  ASSERT_EQ(write_file(p.c_str(), big), 0);
  stat(p.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over, not rewritten in place
  char buf[32] = {};
  // The old text is 9 bytes long. One byte of the zeroed buffer is left out of the read so that it
  // stays a terminated string.
  EXPECT_EQ(read(reader, buf, sizeof(buf) - 1), 9);
  EXPECT_STREQ(buf, "old text\n");
  close(reader);
  EXPECT_EQ(slurp(p), big);
  // Empty text is a valid write: write_all has nothing to do and returns 0, and the rename still
  // puts an empty file in place.
  ASSERT_EQ(write_file(p.c_str(), ""), 0);
  EXPECT_EQ(slurp(p), "");
}

TEST_F(FilesTest, WriteFileReplacesALinkInsteadOfFollowingIt) {
  std::string victim = path("victim"), link = path("link");
  ASSERT_EQ(write_file(victim.c_str(), "keep"), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(write_file(link.c_str(), "new", 0600), 0);
  EXPECT_EQ(slurp(victim), "keep");
  // stat would follow a link and report its regular target, so only lstat can tell that the name
  // itself is now a file.
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(link), "new");
}

TEST_F(FilesTest, WriteFileFailureLeavesTargetAndNoTemporary) {
  std::string sub = path("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(write_file((sub + "/x").c_str(), "x"), 0);
  // the target is a folder: rename fails, the folder and its content stay
  EXPECT_EQ(write_file(sub.c_str(), "text"), -1);
  EXPECT_TRUE(fs::is_directory(sub));
  // Only sub is counted. The temporary for this write was made beside sub, in dir, because
  // write_file splits the path at its last slash; x lies one level deeper.
  EXPECT_EQ(entries(), 1u);
  // Parents are not created: opening the temporary fails with something other than EEXIST, which
  // ends the attempts at once.
  EXPECT_EQ(write_file(path("missing/dir/file").c_str(), "text"), -1);
  EXPECT_EQ(write_file(nullptr, "text"), -1);
  // A trailing slash leaves an empty base name, refused before any file is opened.
  EXPECT_EQ(write_file((sub + "/").c_str(), "text"), -1);
}

TEST_F(FilesTest, AppendFileCreatesWithExactModeAndRefusesLinks) {
  umask(077);
  std::string p = path("list");
  ASSERT_EQ(append_file(p.c_str(), "a\n", 0644), 0);
  // The exclusive create fails with EEXIST, so the existing file is opened and the 0600 asked for
  // here is not applied.
  ASSERT_EQ(append_file(p.c_str(), "b\n", 0600), 0);
  EXPECT_EQ(slurp(p), "a\nb\n");
  EXPECT_EQ(mode_of(p), 0644u);  // an existing file keeps its mode
  std::string victim = path("victim"), link = path("link");
  ASSERT_EQ(write_file(victim.c_str(), "keep"), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // Unlike write_file, append_file does not replace a link: the O_NOFOLLOW open fails and the loop
  // ends before the step that unlinks files of others.
  EXPECT_EQ(append_file(link.c_str(), "evil"), -1);
  EXPECT_EQ(slurp(victim), "keep");
}

// A list someone else planted, or one others may write, is not added to but replaced.
TEST_F(FilesTest, AppendFileReplacesAListThatIsNotOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  // Each case breaks one condition of append_file and keeps the others: the owner, the write bits
  // for group and others, or the link count (2 once the second name exists).
  struct {
    const char *name;
    uid_t owner;
    mode_t mode;
    bool hard_link;
  } cases[] = {{"foreign", 65534, 0644, false}, {"open", 0, 0666, false}, {"twice", 0, 0644, true}};
  for (auto &c : cases) {
    std::string p = path(c.name);
    ASSERT_EQ(write_file(p.c_str(), "planted\n", c.mode), 0);
    ASSERT_EQ(chown(p.c_str(), c.owner, c.owner), 0);
    if (c.hard_link) {
      ASSERT_EQ(link(p.c_str(), path("other").c_str()), 0);
    }
    // The first attempt unlinks the planted file and the second creates a new one, so the result
    // holds only the new line.
    ASSERT_EQ(append_file(p.c_str(), "ours\n", 0644), 0) << c.name;
    EXPECT_EQ(slurp(p), "ours\n") << c.name;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << c.name;
  }
  EXPECT_EQ(slurp(path("other")), "planted\n");  // the other name is left alone
}

TEST_F(FilesTest, ReadFileReadsKernelFilesAndReportsMissingOnes) {
  // Filled beforehand to show that out is cleared even when the file cannot be opened.
  std::string s = "junk";
  EXPECT_FALSE(read_file(path("none").c_str(), s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(read_file("/proc/self/stat", s));  // size 0 in stat, content all the same
  EXPECT_NE(s.find(std::to_string(getpid()) + " ("), std::string::npos);
}

TEST_F(FilesTest, KnobWritesAreDirectAndNeverCreate) {
  std::string p = path("knob");
  ASSERT_EQ(write_file(p.c_str(), "0"), 0);
  EXPECT_EQ(writeproc(p.c_str(), "1"), 0);
  EXPECT_EQ(slurp(p), "1");
  EXPECT_EQ(writeint(p.c_str(), -42), 0);
  EXPECT_EQ(slurp(p), "-42");
  // The value is now shorter than the one before. Without O_TRUNC, writing 7 over -42 would leave
  // 742.
  EXPECT_EQ(writevaproc("7", "%s/%s", dir.c_str(), "knob"), 0);
  EXPECT_EQ(slurp(p), "7");
  // A long formatted path (here padded with slashes) is written like a short one.
  EXPECT_EQ(writevaproc("8", "%s%s/knob", dir.c_str(), std::string(600, '/').c_str()), 0);
  EXPECT_EQ(slurp(p), "8");
  EXPECT_EQ(writeproc(path("absent").c_str(), "1"), -1);
  EXPECT_FALSE(f_exists(path("absent").c_str()));
  EXPECT_EQ(writeproc(nullptr, "1"), -1);
  EXPECT_EQ(writeproc(p.c_str(), nullptr), -1);
  EXPECT_TRUE(f_exists(p.c_str()));
  EXPECT_TRUE(f_exists(dir.c_str()));
  EXPECT_FALSE(f_exists(nullptr));
}

TEST_F(FilesTest, MkdirPCreatesParentsWithExactMode) {
  umask(077);
  // The doubled and the trailing slash are skipped, so mkdir is called once for each real
  // component.
  std::string deep = path("a/b//c/");
  EXPECT_EQ(mkdir_p(deep.c_str(), 0755), 0);
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  EXPECT_EQ(mode_of(path("a")), 0755u);
  EXPECT_EQ(mode_of(path("a/b/c")), 0755u);
  EXPECT_EQ(mkdir_p(deep.c_str(), 0700), 0);  // existing folders are fine and keep their mode
  EXPECT_EQ(mode_of(path("a/b/c")), 0755u);
  ASSERT_EQ(write_file(path("file").c_str(), "x"), 0);
  // mkdir on file itself gives EEXIST, which is passed over; the step below it then fails. In the
  // next check EEXIST is passed over too, and the final S_ISDIR test refuses the plain file.
  EXPECT_EQ(mkdir_p(path("file/sub").c_str()), -1);
  EXPECT_EQ(mkdir_p(path("file").c_str()), -1);
}

TEST(Files, MountTableLookup) {
  // The last line has no newline, so the lookup of /tmp also covers the end of the table.
  const char *table =
      "rootfs / rootfs rw 0 0\n"
      "/dev/mtdblock4 /jffs jffs2 rw,noatime 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0";
  EXPECT_TRUE(mount_point_in(table, "/jffs"));
  EXPECT_TRUE(mount_point_in(table, "/tmp"));
  // The target field is compared whole, so neither a prefix of a mount point nor a path below one
  // matches.
  EXPECT_FALSE(mount_point_in(table, "/jff"));
  EXPECT_FALSE(mount_point_in(table, "/jffs/x"));
  EXPECT_FALSE(mount_point_in("/dev/x /jffsx jffs2 rw 0 0\n", "/jffs"));
  EXPECT_FALSE(mount_point_in("/jffs\n", "/jffs"));  // a device field alone is no mount point
  EXPECT_FALSE(mount_point_in("", "/jffs"));
}

TEST(Files, LineBreakCheck) {
  EXPECT_FALSE(has_line_break("plain value with blanks\t"));
  EXPECT_TRUE(has_line_break("a\nb"));
  EXPECT_TRUE(has_line_break("a\r"));
  // NUL counts as a break as well. The length is given because a view made from the bare literal
  // would end at the NUL.
  EXPECT_TRUE(has_line_break(std::string_view("a\0b", 3)));
  EXPECT_FALSE(has_line_break(""));
}

TEST(Files, InterfaceNameCheck) {
  // The limit is 15 characters: the digits pass at 15 and fail at 16. A hyphen is refused only in
  // front, and dots only when the name is exactly one or two of them.
  struct {
    std::string_view name;
    bool ok;
  } cases[] = {
      {"eth0", true},
      {"wlan0.1", true},
      {"br0", true},
      {"ixp1", true},
      {"a", true},
      {"123456789012345", true},
      {"1234567890123456", false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"eth0/../x", false},
      {"/etc", false},
      {"eth0:1", false},
      {"eth 0", false},
      {"eth0\n", false},
      {"eth\t0", false},
      {std::string_view("eth\0x", 5), false},
      {"-a", false},
      {"e-th", true},
      {"\x7f", false},
  };
  for (auto &c : cases) EXPECT_EQ(valid_ifname(c.name), c.ok) << '"' << c.name << '"';
}

TEST_F(FilesTest, ShellQuoteRoundTripsThroughTheShell) {
  // This file appears only if the shell runs one of the command substitutions in the values
  // instead of passing it on as text.
  std::string marker = path("pwned");
  const std::string values[] = {
      "",       "plain",  "it's",        "''",        "'",       "a b  c", "$(touch " + marker + ")",
      "`touch " + marker + "`", "$HOME",  "a\nb\n",      "\\",        "\"",      "*",      "-n",
      "!x",     ";true",  "a'b'c'''d",   "\t lead",   "trail ",  "%s%n",   "\xc3\xa9\xff",
  };
  std::string out = path("out");
  std::string redirect = ">" + out;
  for (const auto &v : values) {
    // The value is an argument of printf, not its format, so "%s%n" comes out unchanged. No
    // newline is added, which lets the output be compared byte for byte.
    std::string script = "printf %s " + shell_quote(v);
    const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_EQ(_evalpid(argv, redirect.c_str(), 0, nullptr), 0) << script;
    EXPECT_EQ(slurp(out), v) << script;
  }
  EXPECT_FALSE(f_exists(marker.c_str()));
  // NUL is checked on the string alone, since the script reaches the shell as a C string and would
  // end there.
  EXPECT_EQ(shell_quote(std::string_view("a\0b", 3)), "'ab'");
}

}  // namespace
