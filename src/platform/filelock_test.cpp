// A lock in a folder everyone may write: a name someone else made first (a file of theirs, a link,
// a second name of another file) must not switch the lock off; it is replaced by rc's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/filelock.h"
#include "temp_dir.h"

namespace {

struct planted_case {
  const char *what;
  void (*plant)(const std::string &dir, const std::string &lock);
};

void foreign_file(const std::string &, const std::string &lock) {
  int fd = open(lock.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
}

void link_to_a_file(const std::string &dir, const std::string &lock) {
  std::string target = dir + "/target";
  int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
}

void second_name(const std::string &dir, const std::string &lock) {
  std::string target = dir + "/target";
  int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(link(target.c_str(), lock.c_str()), 0);
}

TEST(FileLock, ANameSomeoneElseMadeFirstIsReplacedAndTheLockHolds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
  const planted_case cases[] = {
      {"another user's file", foreign_file}, {"a link", link_to_a_file}, {"a second name", second_name}};
  for (const planted_case &c : cases) {
    TempDir tmp("rc-lock");
    std::string dir = tmp.path.string();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    std::string lock = dir + "/.lock";
    c.plant(dir, lock);
    file_lock held = lock_file(lock.c_str(), false);
    ASSERT_TRUE(held) << c.what;
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, geteuid()) << c.what;
    EXPECT_EQ(st.st_nlink, 1u) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    // It is the lock another start meets: a second take without waiting finds it held.
    int other = open(lock.c_str(), O_RDWR | O_NOFOLLOW);
    ASSERT_GE(other, 0) << c.what;
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << c.what;
    close(other);
    struct stat target;
    if (lstat((dir + "/target").c_str(), &target) == 0) EXPECT_EQ(target.st_size, 0) << c.what;
  }
}

}  // namespace
