// Pid texts, the control-pipe write and the event links.
#include "platform/pppsys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#include "temp_dir.h"

namespace {

TEST(ParsePid, OnlyAPlainNumberAboveOne) {
  struct {
    const char *text;
    pid_t want;
  } cases[] = {
      {"1234", 1234}, {"1234\n", 1234}, {"2", 2},   {"1", 0},      {"0", 0},      {"-1", 0},
      {"", 0},        {"012", 0},       {" 12", 0}, {"12 ", 0},    {"12abc", 0},  {"1234\n\n", 0},
      {"+12", 0},     {"99999999999", 0}, {"0x10", 0},
  };
  for (auto &c : cases) EXPECT_EQ(parse_pid(c.text), c.want) << "'" << c.text << "'";
}

TEST(KillNamedPid, RefusesAPidThatIsNotTheNamedProcess) {
  // The test process itself is never the daemon asked for, and never signalled by its own pid.
  std::string self = std::to_string(getpid());
  EXPECT_EQ(kill_named_pid(self, "pppoecd", 0), -1);
  EXPECT_EQ(kill_named_pid("1", "init", 0), -1);
  EXPECT_EQ(kill_named_pid("abc", "pppoecd", 0), -1);
}

TEST(WriteFifo, NeverCreatesNeverWaits) {
  TempDir dir;
  std::string fifo = dir.file("control");
  // Missing: nothing is made in its place.
  EXPECT_EQ(write_fifo(fifo.c_str(), "c x\n"), -1);
  EXPECT_EQ(access(fifo.c_str(), F_OK), -1);
  // A regular file is not the daemon's pipe.
  std::string plain = dir.file("plain");
  close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(write_fifo(plain.c_str(), "c x\n"), -1);
  struct stat st;
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Nobody reads: refused at once.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  errno = 0;
  EXPECT_EQ(write_fifo(fifo.c_str(), "c x\n"), -1);
  EXPECT_EQ(errno, ENXIO);
  // A link to the pipe is not followed.
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  EXPECT_EQ(write_fifo(link.c_str(), "c x\n"), -1);
  EXPECT_EQ(write_fifo(fifo.c_str(), "c lns\n"), 0);
  char buf[16] = {};
  EXPECT_EQ(read(rd, buf, sizeof(buf)), 6);
  EXPECT_EQ(std::string(buf), "c lns\n");
  close(rd);
}

TEST(MakeSymlink, ReplacesWhateverIsThere) {
  TempDir dir;
  std::string p = dir.file("ip-up");
  close(open(p.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(make_symlink("/sbin/rc", p.c_str()), 0);
  char target[64] = {};
  ASSERT_GT(readlink(p.c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(std::string(target), "/sbin/rc");
  ASSERT_EQ(make_symlink("/dev/null", p.c_str()), 0);
  ASSERT_GT(readlink(p.c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(std::string(target, 9), "/dev/null");
}

// Each call leaves the link at the name, though another process creates a file there whenever the
// name is free: a remove-then-link would now and then lose the name to it.
TEST(MakeSymlink, TheNameIsNeverLeftToSomeoneElse) {
  TempDir dir;
  std::string path = dir.file("dhcpc");
  pid_t rival = fork();
  ASSERT_GE(rival, 0);
  if (rival == 0) {
    for (;;) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
      if (fd >= 0) close(fd);
    }
  }
  int lost = 0;
  for (int i = 0; i < 2000; i++) {
    struct stat st;
    if (make_symlink("/sbin/rc", path.c_str()) != 0 || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      lost++;
  }
  kill(rival, SIGKILL);
  waitpid(rival, nullptr, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(std::filesystem::read_symlink(path), "/sbin/rc");
  // A folder in the way: an empty one goes, a full one stays, and nothing is left beside it.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(make_symlink("/sbin/rc", path.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  std::filesystem::remove(path);
  std::filesystem::create_directories(path + "/x");
  EXPECT_EQ(make_symlink("/sbin/rc", path.c_str()), -1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

}  // namespace
