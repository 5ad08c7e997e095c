// The store against overlapping processes, killed commits, damaged files and a full partition.
#include "platform/nvram.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/nvram_store.h"
#include "test_paths.h"

namespace {

// Exercises the store through its public functions, through the command line tool and by editing
// its files directly. The fixture points NVRAM_DIR at a temporary folder and closes the store, so
// that the next call opens it there. Children made by fork start with the parent's open store
// unless they close it first, and several tests rely on one or the other. A simulated boot deletes
// the working copy and the markers but keeps the image. The image codec and the factory defaults
// are tested without the fixture.
std::string read_all(const std::string &path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. Such a failure
// ends only this helper; the calling test runs on. An existing file is truncated and rewritten in
// place, so it keeps its mode.
void write_all_file(const std::string &path, const std::string &data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  close(fd);
}

// Runs body in a child process and returns its exit status (0 when body returned true).
template <class F> int in_child(F body) {
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  // _exit skips destructors and exit handlers, so the child does not tear down the fixture it
  // inherited.
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = -1;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, 142 for SIGALRM for example, and so
  // cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct tool_result {
  int status;
  std::string out, err;
};

// Runs the tool in a child and collects its two output streams separately. The status is the exit
// code, or -1 when a signal ended it. A uid of 0 means no change of user.
tool_result run_tool(std::vector<std::string> args, uid_t uid = 0) {
  std::string prog = rc_program("nvram");
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The group goes first: after setuid the process would lack the privilege to change it. Status
    // 126 marks a failure here, 127 a failed execv.
    if (uid && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    std::vector<char *> argv{prog.data()};
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end open, reading that pipe would never reach its end.
  close(out[1]);
  close(err[1]);
  tool_result r{-1, {}, {}};
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  // Both pipes are drained together. Reading one to its end first could hang, with the tool
  // blocked on the other pipe once that is full.
  while (open_fds) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; i++) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and the entry is
      // retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so the other pipe can still be waited
        // on.
        fds[i].fd = -1;
        open_fds--;
      } else {
        (i ? r.err : r.out).append(buf, size_t(n));
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The returned pairs are views into buf, so the caller supplies it and must keep it unchanged
// while using them. A missing file gives an empty buffer, which the decoder refuses as shorter
// than its header.
std::vector<nvram_pair> image_pairs(const std::string &img, std::string &buf, const char **why) {
  buf = read_all(img);
  std::vector<nvram_pair> pairs;
  nvram_image_decode(reinterpret_cast<const unsigned char *>(buf.data()), buf.size(), pairs, why);
  return pairs;
}

class NvramTest : public ::testing::Test {
 protected:
  TempDir tmp{"nvram_test"};
  // Initialised from tmp, so it has to stay declared after it.
  std::string dir = tmp.str();
  std::string saved_env;
  bool had_env = false;

  void SetUp() override {
    if (const char *e = getenv("NVRAM_DIR")) {
      had_env = true;
      // Copied, because the setenv below may invalidate the pointer getenv returned.
      saved_env = e;
    }
    setenv("NVRAM_DIR", dir.c_str(), 1);
    // A store opened earlier would go on using its old folder; NVRAM_DIR is read again only at the
    // next open.
    nvram_close();
  }
  void TearDown() override {
    // Closed here so that nothing run after this test goes on with a store in this test's folder.
    nvram_close();
    if (had_env)
      setenv("NVRAM_DIR", saved_env.c_str(), 1);
    else
      unsetenv("NVRAM_DIR");
  }
  std::string work() { return dir + "/nvram.work"; }
  std::string image() { return dir + "/nvram.img"; }
  // A new boot: the RAM file system is gone, the image stays.
  void reboot() {
    // Without the close, this process would keep working on the files it already has open. The
    // results of unlink are ignored because either file may not exist yet.
    nvram_close();
    unlink(work().c_str());
    unlink((dir + "/nvram.states").c_str());
  }
};

TEST_F(NvramTest, PathsFollowNvramDir) {
  EXPECT_EQ(nvram_work_path(), work());
  EXPECT_EQ(nvram_image_path(), image());
  EXPECT_EQ(nvram_states_path(), dir + "/nvram.states");
}

TEST_F(NvramTest, UnsetVersusEmpty) {
  ASSERT_EQ(nvram_set("empty", ""), 0);
  ASSERT_EQ(nvram_set("seven", "7"), 0);
  // One row for each state a key can be in. Only nvram_exists and nvram_get tell unset from empty;
  // the other readers below treat them alike.
  struct {
    const char *key;
    bool exists, empty;
    const char *get;  // null: unset
    int geti;
  } cases[] = {
      {"unset", false, true, nullptr, 0},
      {"empty", true, true, "", 0},
      {"seven", true, false, "7", 7},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(nvram_exists(c.key), c.exists);
    EXPECT_EQ(nvram_empty(c.key), c.empty);
    const char *v = nvram_get(c.key);
    if (c.get)
      EXPECT_STREQ(v, c.get);
    else
      EXPECT_EQ(v, nullptr);
    EXPECT_STREQ(nvram_safe_get(c.key), c.get ? c.get : "");
    EXPECT_EQ(nvram_geti(c.key), c.geti);
    // The default replaces an empty value as well as a missing one: "empty" gives "d" and 42,
    // while "seven" keeps "7" and 7.
    EXPECT_STREQ(nvram_default_get(c.key, "d"), c.get && *c.get ? c.get : "d");
    EXPECT_EQ(nvram_default_geti(c.key, 42), c.get && *c.get ? c.geti : 42);
  }
  // An unset key reads as 0 for the integer comparisons.
  EXPECT_TRUE(nvram_matchi("unset", 0));
  EXPECT_FALSE(nvram_invmatchi("unset", 0));
  EXPECT_TRUE(nvram_invmatchi("unset", 1));
  EXPECT_TRUE(nvram_match("unset", ""));
  EXPECT_TRUE(nvram_match("empty", ""));
  // The defaulted comparisons fall back only when the key is unset.
  EXPECT_TRUE(nvram_default_match("unset", "d", "d"));
  EXPECT_FALSE(nvram_default_match("empty", "d", "d"));
  EXPECT_TRUE(nvram_default_matchi("unset", 5, 5));
  // "empty" exists and reads as 0, so the default 5 is not used and the comparison with 0 holds.
  EXPECT_TRUE(nvram_default_matchi("empty", 0, 5));
  // The key is built as "seven", whose value 7 wins over the default 1.
  EXPECT_TRUE(nvram_default_nmatchi(7, 1, "se%s", "ven"));
  EXPECT_STREQ(nvram_nget("se%s", "ven"), "7");
  EXPECT_EQ(nvram_ngeti("se%s", "ven"), 7);
  EXPECT_TRUE(nvram_nmatch("7", "%sven", "se"));

  EXPECT_EQ(nvram_unset("empty"), 0);
  EXPECT_FALSE(nvram_exists("empty"));
  // Removing a key that is already gone counts as success.
  EXPECT_EQ(nvram_safe_unset("empty"), 0);
  EXPECT_EQ(nvram_nunset("se%s", "ven"), 0);
  EXPECT_EQ(nvram_get("seven"), nullptr);
}

TEST_F(NvramTest, FormattedAndPrefixedKeys) {
  ASSERT_EQ(nvram_nset("g", "wlan%d_net_mode", 0), 0);
  ASSERT_EQ(nvram_nseti(3, "%s_vifs", "wlan0"), 0);
  EXPECT_STREQ(nvram_safe_get("wlan0_net_mode"), "g");
  // The name comes first and the prefix second; together they read "wlan0_net_mode".
  EXPECT_STREQ(nvram_prefix_get("net_mode", "wlan0"), "g");
  EXPECT_EQ(nvram_geti("wlan0_vifs"), 3);
  // wlan1_vifs was never set, so the default comes back; the next line finds wlan0_vifs and
  // returns 3, not 9.
  EXPECT_STREQ(nvram_default_nget("x", "wlan%d_vifs", 1), "x");
  EXPECT_EQ(nvram_default_ngeti(9, "wlan%d_vifs", 0), 3);
  // Far longer than usual keys, to show that a formatted key is not cut to a small fixed buffer.
  std::string longkey(300, 'k');
  ASSERT_EQ(nvram_nset("long", "%s", longkey.c_str()), 0);
  EXPECT_STREQ(nvram_nget("%s", longkey.c_str()), "long");
  // Runs of blanks and a tab both separate words. Matching is by whole word, so "wlan" is not
  // found although two words start with it, and an empty word matches nothing.
  ASSERT_EQ(nvram_set("list", "eth0  wlan0\twlan1"), 0);
  EXPECT_TRUE(nvhas("list", "wlan0"));
  EXPECT_TRUE(nvhas("list", "wlan1"));
  EXPECT_FALSE(nvhas("list", "wlan"));
  EXPECT_FALSE(nvhas("list", ""));
  EXPECT_FALSE(nvhas("unset", "eth0"));
}

TEST_F(NvramTest, KeysAreCheckedValuesCarryAnyByte) {
  // Covers the empty key, '=' alone and inside a key, control characters and 0x7f. Unset applies
  // the same rule as set.
  for (const char *bad : {"", "a=b", "=", "a\nb", "a\tb", "a\x7f", "\x01"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(nvram_set(bad, "v"), -1);
    EXPECT_EQ(nvram_unset(bad), -1);
  }
  EXPECT_EQ(nvram_set(nullptr, "v"), -1);
  // One byte is the closing empty string alone, so none of the refused keys left an entry.
  EXPECT_EQ(nvram_size(), 1u);
  // Line breaks and '=' are allowed here because an entry is split at its first '=' and ends only
  // at a zero byte. The commit and reboot send the value through the image as well.
  const char *value = "line1\nline2=x\r\n=\x01\xff";
  ASSERT_EQ(nvram_set("odd key.with-chars", value), 0);
  ASSERT_EQ(nvram_commit(), 0);
  reboot();
  EXPECT_STREQ(nvram_safe_get("odd key.with-chars"), value);
}

TEST_F(NvramTest, ValuePointersStayUnchanged) {
  ASSERT_EQ(nvram_set("a", "one"), 0);
  // This pointer is held across sets by two processes, a rebuild and a clear, and must still read
  // "one" at the end.
  const char *p = nvram_get("a");
  ASSERT_STREQ(p, "one");
  ASSERT_EQ(nvram_set("a", "two"), 0);
  EXPECT_STREQ(nvram_get("a"), "two");
  EXPECT_EQ(in_child([] { return nvram_set("a", "three") == 0; }), 0);
  EXPECT_STREQ(nvram_get("a"), "three");
  // Enough churn to fill the log several times over, so the file gets rebuilt.
  std::string big(4000, 'x');
  // 300 values of 4000 bytes are about 1.2 million bytes, against a store of 65536.
  for (int i = 0; i < 300; i++) {
    // Changing the first byte makes each set a real change, not a repeat of the stored value.
    big[0] = char('a' + i % 26);
    ASSERT_EQ(nvram_set("big", big.c_str()), 0);
  }
  EXPECT_EQ(in_child([] { return nvram_set("a", "four") == 0; }), 0);
  ASSERT_EQ(nvram_clear(), 0);
  EXPECT_EQ(nvram_get("a"), nullptr);
  EXPECT_STREQ(p, "one");
}

TEST_F(NvramTest, SetIsSeenByTheNextProcess) {
  ASSERT_EQ(nvram_set("lan_ipaddr", "192.168.1.1"), 0);
  // There is no commit in between, so the value can only travel through the shared working copy,
  // first to the tool and then back.
  tool_result r = run_tool({"get", "lan_ipaddr"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "192.168.1.1\n");
  EXPECT_EQ(run_tool({"set", "lan_ipaddr=10.0.0.1"}).status, 0);
  EXPECT_STREQ(nvram_safe_get("lan_ipaddr"), "10.0.0.1");
}

TEST_F(NvramTest, EightWritersAtOnceLoseNothing) {
  constexpr int writers = 8, per_writer = 1000;
  ASSERT_EQ(nvram_set("before", "1"), 0);  // the children start from a process with the store open
  // A starting gate: nothing is ever written to it, and the children wait for its end of file.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; w++) {
    pid_t pid = fork();
    if (pid == 0) {
      // A child holding its own copy of the write end would never see that end of file.
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) != 0) _exit(3);
      for (int i = 0; i < per_writer; i++) {
        int id = w * per_writer + i;
        // Each writer has its own range of ids. The highest, 7999, is 0x1f3f, so a key is 'k' plus
        // four digits and fits the buffer.
        char key[8], value[2] = {char('a' + id % 26), 0};
        snprintf(key, sizeof(key), "k%04x", id);
        if (nvram_set(key, value) != 0) _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // all start together
  for (pid_t pid : pids) {
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The second pass runs after a close and so checks what a fresh open finds, not just this
  // process's view.
  for (int pass = 0; pass < 2; pass++) {
    int lost = 0;
    for (int id = 0; id < writers * per_writer; id++) {
      char key[8], value[2] = {char('a' + id % 26), 0};
      snprintf(key, sizeof(key), "k%04x", id);
      lost += !nvram_match(key, value);
    }
    EXPECT_EQ(lost, 0);
    // "k0000=a\0" takes 8 bytes, "before=1\0" 9 and the closing string 1: 64010 in all, just under
    // nvram_space.
    EXPECT_EQ(nvram_size(), size_t(writers * per_writer * 8 + 9 + 1));
    nvram_close();
  }
}

// A child that sets x to a and b in turn, with inserts and removes that shift the index under the
// readers and big values that force rebuilds, then sets done.
pid_t churning_writer(const std::string &a, const std::string &b) {
  pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < 3000; i++) {
      if (nvram_set("x", (i % 2 ? a : b).c_str()) || nvram_nset("v", "tmp%03d", i % 300)) _exit(1);
      if (i % 3 == 0) nvram_nunset("tmp%03d", (i / 3) % 300);
    }
    _exit(nvram_set("done", "1") ? 1 : 0);
  }
  return writer;
}

TEST_F(NvramTest, ReadersNeverSeeATornStore) {
  const std::string a(900, 'a'), b(900, 'b');
  ASSERT_EQ(nvram_set("x", a.c_str()), 0);
  ASSERT_EQ(nvram_set("anchor", "fixed"), 0);
  pid_t writer = churning_writer(a, b);
  std::vector<pid_t> readers;
  for (int r = 0; r < 3; r++) {
    pid_t pid = fork();
    if (pid == 0) {
      if (r) nvram_close();
      std::vector<char> buf(nvram_space);
      while (!nvram_exists("done")) {
        const char *x = nvram_safe_get("x");
        if (x != a && x != b) _exit(2);
        if (!nvram_match("anchor", "fixed")) _exit(3);
        if (nvram_getall(buf.data(), buf.size()) != 0) _exit(4);
        bool anchor = false;
        for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
          if (!strchr(p, '=')) _exit(5);
          anchor |= !strcmp(p, "anchor=fixed");
        }
        if (!anchor) _exit(6);
      }
      _exit(0);
    }
    readers.push_back(pid);
  }
  int status;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(status, 0);
  for (pid_t pid : readers) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
  }
}

// The same for reads by pread: each read a fresh process's first (nothing mapped), so every one
// goes the way of a start that finds nothing changed, or of "nvram get".
TEST_F(NvramTest, ReadsByPreadNeverSeeATornStore) {
  const std::string a(900, 'a'), b(900, 'b');
  ASSERT_EQ(nvram_set("x", a.c_str()), 0);
  ASSERT_EQ(nvram_set("anchor", "fixed"), 0);
  pid_t writer = churning_writer(a, b);
  pid_t reader = fork();
  if (reader == 0) {
    std::string v, done;
    for (;;) {
      nvram_close();
      if (nvram_read("done", done) < 0) _exit(2);
      if (!done.empty()) _exit(0);
      nvram_close();
      if (nvram_read("x", v) != 1 || (v != a && v != b)) _exit(3);
      nvram_close();
      if (nvram_read("anchor", v) != 1 || v != "fixed") _exit(4);
    }
  }
  int status;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
}

TEST_F(NvramTest, KilledCommitLeavesTheOldOrTheNewImage) {
  constexpr int keys = 40;
  // The fixed seed repeats the same delays in each run; where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(12345);
  ASSERT_EQ(nvram_set("g", "0"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  for (int round = 0; round < 12; round++) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // Forty values of this size make about 56 kB, which fits the store and gives a commit enough
      // to write that a kill can interrupt it.
      std::string value(1400, '.');
      // This loop has no exit: only the parent's SIGKILL ends the child.
      for (int gen = 1;; gen++) {
        std::string g = std::to_string(gen);
        // Overwrites the front and keeps the length at 1400. The number never gets shorter, so no
        // digits of an older generation remain behind it.
        value.replace(0, g.size(), g);
        for (int k = 0; k < keys; k++) nvram_nset(value.c_str(), "g%02d", k);
        // Set after the forty values and before the commit, so a committed image holds one
        // generation throughout.
        nvram_set("g", g.c_str());
        nvram_commit();
        if (gen == 1) (void)!write(ready[1], "r", 1);
      }
    }
    // If the child died early, the read below would then return 0 and fail the test instead of
    // waiting for ever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // one full commit done; now kill it somewhere in the next
    close(ready[0]);
    // Up to 4 ms, so the rounds stop the child at different points of its sets and commits.
    usleep(rng() % 4000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    std::string buf;
    const char *why = "";
    // Decodes the file itself instead of asking the store, because the working copy may rightly
    // hold half a generation after the kill.
    std::vector<nvram_pair> pairs = image_pairs(image(), buf, &why);
    ASSERT_FALSE(pairs.empty()) << "round " << round << ": image refused: " << why;
    // Every value of one image carries the same generation.
    std::string gen;
    for (auto &p : pairs)
      if (p.key == "g") gen = std::string(p.value);
    ASSERT_FALSE(gen.empty());
    for (auto &p : pairs)
      if (p.key != "g") {
        // The dot is part of the comparison: without it generation 1 would also accept a value
        // starting with "12".
        EXPECT_EQ(p.value.substr(0, gen.size() + 1), gen + ".") << p.key;
      }
  }
  EXPECT_EQ(nvram_commit(), 0);  // a commit still works after all those deaths
}

TEST_F(NvramTest, AsyncCommitWritesInTheBackground) {
  ASSERT_EQ(nvram_set("wan_proto", "dhcp"), 0);
  int in = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  // The watch is in place before the commit starts, so the rename that puts the image under its
  // name cannot be missed.
  ASSERT_GE(inotify_add_watch(in, dir.c_str(), IN_MOVED_TO), 0);
  ASSERT_EQ(nvram_async_commit(), 0);
  struct pollfd pfd = {in, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 10000), 1) << "no image appeared";
  close(in);
  // Dropping the working copy leaves the image as the only source for the value.
  reboot();
  EXPECT_STREQ(nvram_safe_get("wan_proto"), "dhcp");
}

TEST_F(NvramTest, FirstOpenOfABootLoadsTheImage) {
  ASSERT_EQ(nvram_set("committed", "yes"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  ASSERT_EQ(nvram_set("uncommitted", "yes"), 0);
  nvram_close();  // same boot: the working copy is kept
  EXPECT_STREQ(nvram_safe_get("uncommitted"), "yes");
  reboot();
  EXPECT_STREQ(nvram_safe_get("committed"), "yes");
  // Set after the commit, so it was only in the working copy and went with it.
  EXPECT_EQ(nvram_get("uncommitted"), nullptr);
  struct stat st;
  ASSERT_EQ(stat(image().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // holds the passwords
}

TEST_F(NvramTest, ChangeMarkersAreSharedByProcesses) {
  ASSERT_EQ(nvram_set("a", "1"), 0);
  EXPECT_NE(nvram_states("a b"), 0);  // nothing remembered yet
  // The call above both reported the change and remembered the current values, so an immediate
  // repeat finds nothing new. The child below gets the same answer, as markers are not kept per
  // process.
  EXPECT_EQ(nvram_states("a b"), 0);
  EXPECT_EQ(in_child([] { return nvram_states("a b") == 0; }), 0);
  EXPECT_EQ(in_child([] {
              // Closing first makes the child open the store itself, so the change reaches the
              // parent through the files.
              nvram_close();
              return nvram_set("b", "2") == 0;
            }),
            0);
  EXPECT_NE(nvram_states("a b"), 0);
  EXPECT_EQ(in_child([] {
              nvram_close();
              // The order of the list differs from the parent's call: each key has its own marker.
              return nvram_states("b a") == 0;
            }),
            0);
  EXPECT_EQ(in_child([] {
              // Forgetting the marker makes b count as changed again although its value stayed the
              // same; a is unaffected.
              nvram_delstates("b");
              return true;
            }),
            0);
  EXPECT_NE(nvram_state_change("b"), 0);
  EXPECT_EQ(nvram_state_change("b"), 0);
  EXPECT_EQ(nvram_states("a b"), 0);
  // Unset and empty read alike for a service.
  ASSERT_EQ(nvram_set("c", ""), 0);
  // No marker exists for c yet, so even an empty value is reported once.
  EXPECT_NE(nvram_states("c"), 0);
  ASSERT_EQ(nvram_unset("c"), 0);
  EXPECT_EQ(nvram_states("c"), 0);
  // Markers are not settings: they neither count against the space nor show.
  EXPECT_EQ(nvram_size(), strlen("a=1") + 1 + strlen("b=2") + 1 + 1);
}

// A process that has not mapped the store reads it by pread (nvram_read, the change check): the
// same answers as the mapping, on a large index and for values longer than one read.
TEST_F(NvramTest, ReadsWithoutTheMappingAgreeWithIt) {
  std::vector<nvram_change> many;
  for (int i = 0; i < 3000; i++) many.push_back({"k" + std::to_string(i), std::to_string(i * 7)});
  many.push_back({"long", std::string(1500, 'x') + "end"});
  many.push_back({"empty", ""});
  ASSERT_EQ(nvram_set_many(many), 0);
  ASSERT_EQ(nvram_set("k17", "changed in place"), 0);
  for (const char *key : {"k0", "k17", "k1500", "k2999", "long", "empty", "k3000", "k", "nothing"}) {
    SCOPED_TRACE(key);
    nvram_close();
    const char *mapped = nvram_get(key);
    nvram_close();
    std::string v = "stale";
    int r = nvram_read(key, v);
    if (!mapped) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(v, "stale");
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(v, mapped);
    }
  }
  // The change check by the same reads: remembered, unchanged, then changed by another process.
  nvram_close();
  EXPECT_NE(nvram_states("k1 k2999 long"), 0);
  nvram_close();
  EXPECT_EQ(nvram_states("k1 k2999 long"), 0);
  EXPECT_EQ(in_child([] {
              nvram_close();
              return nvram_set("long", "short") == 0;
            }),
            0);
  EXPECT_NE(nvram_states("k1 k2999 long"), 0);
}

// Whatever the pread reads cannot settle goes the mapped way, which repairs, follows and waits.
TEST_F(NvramTest, ReadsWithoutTheMappingFollowReplacedAndDamagedFiles) {
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_NE(nvram_states("a"), 0);
  nvram_close();
  EXPECT_EQ(nvram_states("a"), 0);  // this process now holds the files open for its reads
  // Another process puts a new working copy in place (the old one is retired, not changed).
  EXPECT_EQ(in_child([] {
              nvram_close();
              return nvram_set_many({{"a", std::string("2")}}) == 0;
            }),
            0);
  EXPECT_NE(nvram_states("a"), 0);
  std::string v;
  nvram_close();
  EXPECT_EQ(nvram_read("a", v), 1);
  EXPECT_EQ(v, "2");
  // A damaged working copy is reloaded from the image, as by any other read.
  nvram_close();
  std::string w = read_all(work());
  w[0] ^= 1;
  write_all_file(work(), w);
  EXPECT_EQ(nvram_read("a", v), 1);
  EXPECT_EQ(v, "1");
  // No working copy yet: the read makes it from the image.
  nvram_close();
  unlink(work().c_str());
  v.clear();
  EXPECT_EQ(nvram_read("a", v), 1);
  EXPECT_EQ(v, "1");
  EXPECT_EQ(access(work().c_str(), F_OK), 0);
}

TEST_F(NvramTest, NotesBesideTheMarkersAreNeitherMarkersNorSettings) {
  ASSERT_EQ(nvram_set("pid", "1"), 0);
  EXPECT_NE(nvram_states("pid"), 0);
  EXPECT_EQ(nvram_state_note("pid x"), "");
  nvram_set_state_note("pid x", "42");
  EXPECT_EQ(in_child([] { return nvram_state_note("pid x") == "42"; }), 0);  // shared by processes
  EXPECT_EQ(nvram_states("pid"), 0);  // the marker of "pid" is untouched
  EXPECT_EQ(nvram_get("pid x"), nullptr);
  nvram_set_state_note("pid x", nullptr);
  EXPECT_EQ(nvram_state_note("pid x"), "");
}

TEST_F(NvramTest, RefusedSetWhenFullChangesNothing) {
  std::string chunk(1000, 'v');
  int n = 0;
  while (nvram_nset(chunk.c_str(), "fill%03d", n) == 0) n++;
  // An entry takes 8 + 1000 + 1 = 1009 bytes, so 64 of them fit in 65536 with 959 bytes left. The
  // bound of 50 is loose on purpose and only rules out a loop that stopped early.
  ASSERT_GT(n, 50);
  size_t size = nvram_size();
  EXPECT_LE(size, nvram_space);
  std::vector<char> before(size), after(size);
  ASSERT_EQ(nvram_getall(before.data(), before.size()), 0);

  // Needs 1008 bytes, and the grown value below needs 1000 more than before; both exceed the 959
  // left.
  EXPECT_EQ(nvram_set("newkey", chunk.c_str()), -1);   // a new key
  std::string bigger(chunk + chunk);
  EXPECT_EQ(nvram_set("fill000", bigger.c_str()), -1);  // a grown value
  EXPECT_EQ(nvram_get("newkey"), nullptr);
  EXPECT_EQ(nvram_safe_get("fill000"), chunk);
  EXPECT_EQ(nvram_size(), size);
  ASSERT_EQ(nvram_getall(after.data(), after.size()), 0);
  // Comparing the full listings also shows that no other key was disturbed by the refusals.
  EXPECT_EQ(before, after);
  // What fits still goes in: a smaller value, then the freed room.
  EXPECT_EQ(nvram_set("fill000", "short"), 0);
  EXPECT_EQ(nvram_set("x", "1"), 0);
  EXPECT_LE(nvram_size(), nvram_space);
}

// A named edit of a file's bytes. A plain function pointer is enough because the lambdas capture
// nothing.
struct damage {
  const char *name;
  void (*apply)(std::string &img);
};

TEST_F(NvramTest, DamagedImageIsRefusedAndTheStoreStartsEmpty) {
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_set("lan_ipaddr", "192.168.1.1"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  const std::string good = read_all(image());
  ASSERT_GT(good.size(), nvram_image_header);
  // The flipped byte turns the value "1" into another single byte; the entry stays well formed and
  // only the checksum can tell. Byte 7 is the low byte of the version, which then reads 9. Byte 8
  // is the top byte of the length, which grows from 28 to 0x7f00001c.
  const damage cases[] = {
      {"empty file", [](std::string &i) { i.clear(); }},
      {"header cut", [](std::string &i) { i.resize(10); }},
      {"data cut", [](std::string &i) { i.resize(i.size() - 3); }},
      {"trailing bytes", [](std::string &i) { i += "junk"; }},
      {"data byte flipped", [](std::string &i) { i[nvram_image_header + 2] ^= 0x20; }},
      {"bad magic", [](std::string &i) { i[0] = 'X'; }},
      {"huge length", [](std::string &i) { i[8] = '\x7f'; }},
      {"future version", [](std::string &i) { i[7] = 9; }},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.name);
    // Each case starts from a fresh copy of the intact image, so damage does not add up.
    std::string img = good;
    d.apply(img);
    write_all_file(image(), img);
    // The working copy has to go, or the next get would be answered from it and never look at the
    // image.
    reboot();
    EXPECT_EQ(nvram_get("a"), nullptr);
    EXPECT_EQ(nvram_size(), 1u);
    EXPECT_EQ(nvram_set("after", "1"), 0);  // the store works on
  }
  // With the intact bytes back the values return, so it was the damage that had them refused.
  write_all_file(image(), good);
  reboot();
  EXPECT_STREQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1");
}

TEST_F(NvramTest, DamagedWorkingCopyIsReplacedFromTheImage) {
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  // Never committed, b shows where the data came from: it is missing once the store has been
  // rebuilt from the image.
  ASSERT_EQ(nvram_set("b", "uncommitted"), 0);
  // These edits depend on the working copy's layout: byte 40 has to stay the start of the index
  // count for the last case to test what it says.
  const damage cases[] = {
      {"bad magic", [](std::string &w) { w[0] ^= 1; }},
      {"truncated", [](std::string &w) { w.resize(w.size() / 2); }},
      {"index count out of range", [](std::string &w) { memset(&w[40], 0xff, 4); }},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.name);
    nvram_close();
    std::string w = read_all(work());
    d.apply(w);
    write_all_file(work(), w);
    EXPECT_STREQ(nvram_safe_get("a"), "1");
    EXPECT_EQ(nvram_get("b"), nullptr);
    // Puts b back so that the next case starts from the same state.
    EXPECT_EQ(nvram_set("b", "uncommitted"), 0);
  }
}

// A damaged working copy that cannot be replaced (here: a mount point, so rename fails) costs the
// caller nothing that stays behind: no descriptor, no mapping, no half-built file.
TEST_F(NvramTest, UnreplaceableDamagedWorkingCopyLeavesNothingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  std::string bad = dir + "/bad";
  write_all_file(bad, "damaged");
  write_all_file(work(), "damaged");
  auto open_fds = [] {
    // Listing the folder takes a descriptor of its own, but it does so in both counts and cancels
    // out.
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
    return n;
  };
  // Done in a child, so that the mount namespace disappears with it and the parent's mounts stay
  // as they were.
  int status = in_child([&] {
    // Making the mounts private keeps the bind mount from spreading to other namespaces. The mount
    // then covers the working copy, and the kernel refuses a rename onto a mount point.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(bad.c_str(), work().c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
    nvram_close();
    // Counted with the store closed, as it is again at the second count.
    int before = open_fds();
    // Repeated, so that a descriptor lost on each attempt would add up.
    for (int i = 0; i < 3; i++)
      if (nvram_get("a") != nullptr) return false;
    nvram_close();
    return open_fds() == before;
  });
  EXPECT_EQ(status, 0);
  // Temporary files carry ".new." in their name; none may remain in the folder.
  for (auto &e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".new."), std::string::npos) << e.path();
}

TEST_F(NvramTest, WriterKilledMidChangeIsRepaired) {
  ASSERT_EQ(nvram_set("a", "1"), 0);
  ASSERT_EQ(nvram_set("b", "2"), 0);
  // A writer that died between its two seq steps leaves seq odd.
  int fd = open(work().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t seq;
  // The counter is read and written in host byte order at offset 28 of the working copy, so this
  // test must follow any change of that layout.
  ASSERT_EQ(pread(fd, &seq, 4, 28), 4);
  // Makes an even count odd, 6 into 7 for example, and leaves an odd one as it is.
  seq |= 1;
  ASSERT_EQ(pwrite(fd, &seq, 4, 28), 4);
  close(fd);
  // A reader has to get its value although the counter says a change is under way and no writer
  // will finish it.
  EXPECT_STREQ(nvram_safe_get("a"), "1");
  // The next writer has to succeed as well and keep the earlier pairs; the line after checks that
  // this process sees its result.
  EXPECT_EQ(in_child([] { return nvram_set("c", "3") == 0 && nvram_match("b", "2"); }), 0);
  EXPECT_STREQ(nvram_safe_get("c"), "3");
}

// A writer that died while it shifted the index leaves seq odd and the index half moved: a read
// without the mapping must not answer from it (a key would read as unset) but leave it to the
// mapped way, which rebuilds the file from the log.
TEST_F(NvramTest, ReadsWithoutTheMappingLeaveAHalfChangedIndexToTheRepair) {
  ASSERT_EQ(nvram_set_many({{"a", std::string("1")}, {"b", std::string("2")}, {"c", std::string("3")}}), 0);
  nvram_close();
  int fd = open(work().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t seq, count;
  ASSERT_EQ(pread(fd, &seq, 4, 28), 4);
  ASSERT_EQ(pread(fd, &count, 4, 40), 4);
  ASSERT_EQ(count, 3u);
  seq |= 1;
  ASSERT_EQ(pwrite(fd, &seq, 4, 28), 4);
  // The first entry copied over the others, as a shift stopped half way leaves a neighbour twice.
  char first[8];
  ASSERT_EQ(pread(fd, first, 8, 4096), 8);
  for (uint32_t i = 1; i < count; i++) ASSERT_EQ(pwrite(fd, first, 8, 4096 + 8 * i), 8);
  close(fd);
  for (const char *key : {"a", "b", "c"}) {
    nvram_close();
    std::string v;
    EXPECT_EQ(nvram_read(key, v), 1) << key;
    EXPECT_EQ(v, std::string(1, char('1' + (key[0] - 'a')))) << key;
  }
}

// A process that may only read the working copy (EACCES, or a read-only mount) must follow a writer
// that replaced the file, not fault on marking the old one.
TEST_F(NvramTest, ReadOnlyReaderFollowsAReplacedWorkingCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a reader without write access";
  ASSERT_EQ(nvram_set("a", "1"), 0);
  // The other user needs to pass through the folder and read the file, but must not be able to
  // write either.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(work().c_str(), 0644), 0);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped first, while the process still has the right to do so.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    char c = 0;
    // Read before the handshake, so the child has used the old file by the time the parent
    // replaces it.
    bool first = nvram_match("a", "1");
    // Tells the parent that the first read is done, then waits until the replacement is in place.
    if (write(to_parent[1], "r", 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(98);
    _exit(first && nvram_match("a", "2") ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(nvram_clear(), 0);  // a new file at the path, the old one retired
  ASSERT_EQ(nvram_set("a", "2"), 0);
  // The replacement is a new file and does not carry the mode set above.
  ASSERT_EQ(chmod(work().c_str(), 0644), 0);
  ASSERT_EQ(write(to_child[1], "w", 1), 1);
  int status = -1;
  waitpid(pid, &status, 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  // A fault while touching the old file would show here as a signal, not as an exit status.
  ASSERT_TRUE(WIFEXITED(status)) << "reader ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NvramTest, GetallListsPairsInKeyOrder) {
  // Set out of order on purpose: the listing has to sort them.
  ASSERT_EQ(nvram_set("b", ""), 0);
  ASSERT_EQ(nvram_set("c", "x=y\nz"), 0);
  ASSERT_EQ(nvram_set("a", "1"), 0);
  // The pairs take 4 + 3 + 8 = 15 bytes, and the literal's own terminator serves as the closing
  // empty string, which makes sizeof 16.
  const char want[] = "a=1\0b=\0c=x=y\nz\0";  // plus the closing empty string
  ASSERT_EQ(nvram_size(), sizeof(want));
  std::vector<char> buf(nvram_size());
  ASSERT_EQ(nvram_getall(buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(want, sizeof(want)));
  // One byte short of what is needed, and filled with 'z' so that the zero checked below must come
  // from the call.
  std::vector<char> small(sizeof(want) - 1, 'z');
  EXPECT_EQ(nvram_getall(small.data(), small.size()), -1);
  EXPECT_EQ(small[0], 0);  // reads as an empty list
}

TEST_F(NvramTest, ValuesToFiles) {
  ASSERT_EQ(nvram_set("cert", "-----BEGIN-----\nabc\n"), 0);
  std::string path = dir + "/cert.pem";
  ASSERT_EQ(nvram2file("cert", path.c_str()), 0);
  EXPECT_EQ(read_all(path), "-----BEGIN-----\nabc\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An unset key still rewrites the file, which ends up empty instead of keeping its old content.
  ASSERT_EQ(write_nvram(path.c_str(), "unset"), 0);
  EXPECT_EQ(read_all(path), "");
  FILE *fp = fopen(path.c_str(), "a");
  ASSERT_NE(fp, nullptr);
  // The return value is the number of bytes written: 16 for the first line and 4 for "abc\n".
  EXPECT_EQ(fwritenvram("cert", fp), 20);
  EXPECT_EQ(fwritenvram("cert", fp), 20);
  fclose(fp);
  EXPECT_EQ(read_all(path), "-----BEGIN-----\nabc\n-----BEGIN-----\nabc\n");
}

TEST(NvramDefaults, TableFromTheCompiledText) {
  nvram_tuple *t = load_defaults();
  ASSERT_NE(t, nullptr);
  bool router_name = false;
  size_t n = 0;
  // A null name ends the table; n then indexes that closing entry, whose value is checked to be
  // null too.
  for (; t[n].name; n++) {
    EXPECT_TRUE(nvram_valid_key(t[n].name)) << t[n].name;
    // A name starting with '#' would mean that a comment line of the text was taken for a pair.
    EXPECT_NE(t[n].name[0], '#');
    EXPECT_EQ(strchr(t[n].value, '\n'), nullptr);
    if (!strcmp(t[n].name, "router_name")) router_name = !strcmp(t[n].value, "router");
  }
  EXPECT_GT(n, 0u);
  EXPECT_TRUE(router_name);
  EXPECT_EQ(t[n].value, nullptr);
  free_defaults(t);
}

struct image_case {
  const char *name;
  std::string data;  // nvram_getall format
  bool ok;
};

TEST(NvramImage, DecodeChecksEveryEntry) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes behind the first zero; a plain literal would be cut there.
  const image_case cases[] = {
      {"empty store", "\0"s, true},
      {"pairs", "a=1\0b=x=y\0\0"s, true},
      {"no closing empty string", "a=1\0"s, false},
      {"entry without =", "a\0\0"s, false},
      {"empty key", "=1\0\0"s, false},
      {"control char in key", "a\tb=1\0\0"s, false},
      {"duplicate key", "a=1\0a=2\0\0"s, false},
      {"empty entry in the middle", "a=1\0\0b=2\0\0"s, false},
  };
  for (const image_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string img;
    // The encoder does not check its input, so even malformed data gets a correct length and
    // checksum, and only the checks on the entries are left to refuse it.
    nvram_image_encode(c.data, img);
    std::vector<nvram_pair> pairs;
    const char *why = nullptr;
    EXPECT_EQ(nvram_image_decode(reinterpret_cast<const unsigned char *>(img.data()), img.size(),
                                 pairs, &why),
              c.ok)
        << (why ? why : "");
    if (!c.ok) {
      EXPECT_TRUE(pairs.empty());
    }
  }
  // The header is big-endian whatever the host.
  std::string img;
  nvram_image_encode("a=1\0\0"s, img);
  // Version 1 and length 5, the size of "a=1\0\0", each with the high byte first.
  EXPECT_EQ(img.substr(0, 12), "NVIM\0\0\0\1\0\0\0\5"s);
  // The usual check value for CRC-32, which ties the function to the standard variant.
  EXPECT_EQ(nvram_crc32("123456789", 9), 0xcbf43926u);
}

TEST_F(NvramTest, ToolCommands) {
  struct {
    std::vector<std::string> args;
    int status;
    // The steps share one store and run in order, so later rows depend on earlier ones. Status 1
    // means the store refused, 2 that the command line was wrong. An empty value prints a bare
    // newline, an unset key nothing, and both end with 0.
    std::string out;
  } steps[] = {
      {{"set", "k=a=b\nc"}, 0, ""},
      {{"get", "k"}, 0, "a=b\nc\n"},
      {{"set", "e="}, 0, ""},
      {{"get", "e"}, 0, "\n"},
      {{"get", "nothing"}, 0, ""},
      {{"show"}, 0, "e=\nk=a=b\nc\n"},
      {{"show", "-0"}, 0, std::string("e=\0k=a=b\nc\0", 11)},
      {{"show", "-1"}, 2, ""},
      {{"commit"}, 0, ""},
      {{"unset", "k"}, 0, ""},
      {{"get", "k"}, 0, ""},
      {{"set", "=v"}, 1, ""},
      {{"set", "novalue"}, 2, ""},
      {{}, 2, ""},
      {{"get"}, 2, ""},
      {{"get", "a", "b"}, 2, ""},
      {{"frobnicate"}, 2, ""},
  };
  for (auto &s : steps) {
    std::string trace;
    for (auto &a : s.args) trace += a + " ";
    SCOPED_TRACE(trace);
    tool_result r = run_tool(s.args);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_EQ(r.out, s.out);
    if (s.status == 2) {
      EXPECT_NE(r.err.find("usage: nvram"), std::string::npos);
    }
    if (s.args.size() == 1 && s.args[0] == "show") {
      // "e=" takes 3 bytes with its terminator, "k=a=b\nc" 8 and the closing string 1; 65536 - 12
      // leaves 65524.
      EXPECT_EQ(r.err, "size: 12 bytes (65524 left)\n");
    }
  }
  reboot();
  EXPECT_STREQ(nvram_safe_get("k"), "a=b\nc");  // committed before the unset
}

// Settings out and back in: export writes what show -0 shows; import sets all of a file or none.
TEST_F(NvramTest, ToolExportAndImport) {
  for (auto kv : {"a=1", "b=x=y\nz", "c=3"}) ASSERT_EQ(run_tool({"set", kv}).status, 0);
  std::string backup = dir + "/backup";
  ASSERT_EQ(run_tool({"export", backup}).status, 0);
  tool_result shown = run_tool({"show", "-0"});
  EXPECT_EQ(read_all(backup), shown.out);
  EXPECT_EQ(run_tool({"export"}).out, shown.out);
  struct stat st;
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // passwords are among the values

  // Back to the saved values; a key the file does not name keeps its own.
  ASSERT_EQ(run_tool({"set", "a=changed"}).status, 0);
  ASSERT_EQ(run_tool({"unset", "b"}).status, 0);
  ASSERT_EQ(run_tool({"set", "d=4"}).status, 0);
  tool_result in = run_tool({"import", backup});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.err, "imported 3 settings\n");
  EXPECT_EQ(run_tool({"show", "-0"}).out, std::string("a=1\0b=x=y\nz\0c=3\0d=4\0", 20));

  struct Case {
    const char *name;
    std::string file;
    std::string why;
  } refused[] = {
      {"bad record", std::string("a=9\0novalue\0", 12), "record 2 ('novalue') is not KEY=VALUE with a valid key"},
      {"bad key", std::string("a=9\0\x01k=v\0", 10), "record 2 ('?k=v') is not KEY=VALUE with a valid key"},
      {"bad line", "a=9\n=v\n", "line 2 ('=v') is not KEY=VALUE with a valid key"},
      {"too large for the store", "a=9\nbig=" + std::string(nvram_space, 'x') + "\n", "no room for 2 changes"},
      {"larger than any store", std::string(4 * nvram_space + 1, 'x'), "larger than the store can hold"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    write_all_file(backup, c.file);
    tool_result r = run_tool({"import", backup});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("nvram: " + backup + " changed nothing: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_EQ(run_tool({"get", "a"}).out, "1\n");
  }
  // A file of lines, written by hand.
  write_all_file(backup, "a=7\ne=five\n");
  EXPECT_EQ(run_tool({"import", backup}).status, 0);
  EXPECT_EQ(run_tool({"get", "e"}).out, "five\n");
  EXPECT_EQ(run_tool({"get", "a"}).out, "7\n");
  EXPECT_EQ(run_tool({"import", dir + "/missing"}).status, 1);
  EXPECT_EQ(run_tool({"import"}).status, 2);
}

// A store that cannot be opened is not a store without the key, and a refused set says why.
TEST_F(NvramTest, ToolSaysWhyTheStoreFailed) {
  // A folder at the working copy's path makes the open fail even for root, whom file modes would
  // not stop.
  ASSERT_EQ(mkdir(work().c_str(), 0700), 0);
  tool_result r = run_tool({"get", "k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nvram: cannot open the store: cannot open " + work() + ": Is a directory\n");
  ASSERT_EQ(rmdir(work().c_str()), 0);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  // The other user may enter and list the folder but not create files in it.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  r = run_tool({"set", "k=v"}, 65534);
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 tests only the start of the message, because the end of the temporary
  // name varies.
  EXPECT_EQ(r.err.rfind("nvram: cannot set k: cannot create " + work() + ".new.", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": Permission denied\n"), std::string::npos) << r.err;
}

// Nothing at the store's paths is ever waited on: a FIFO, a device or a folder is refused at once.
TEST_F(NvramTest, FifoDeviceOrFolderAtAPathIsRefusedAtOnce) {
  struct {
    const char *what;
    bool at_image;
  } cases[] = {{"fifo", true}, {"fifo", false}, {"folder", true}, {"folder", false},
               {"device", true}, {"device", false}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.at_image ? " at the image" : " at the working copy"));
    reboot();
    // The image is removed as well, so that nothing from the previous case remains at either path.
    unlink(image().c_str());
    std::string p = c.at_image ? image() : work();
    if (!strcmp(c.what, "fifo")) {
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    } else if (!strcmp(c.what, "folder")) {
      ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    } else {
      // Creating a device node needs root; for other users these cases are skipped.
      if (geteuid() != 0) continue;
      ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // as /dev/null
    }
    int status = in_child([&] {
      alarm(20);  // a hang shows as a failure, not as a stuck test
      nvram_close();
      // A bad image costs only its content: the store opens empty and takes new values.
      if (c.at_image) return nvram_open() == 0 && nvram_get("a") == nullptr && nvram_set("a", "1") == 0;
      // Without a usable working copy there is no store: opening and setting fail, and a get
      // reports the key as unset.
      return nvram_open() == -1 && nvram_get("a") == nullptr && nvram_set("a", "1") == -1 &&
             (strstr(nvram_error(), "is not a regular file, refused") || strstr(nvram_error(), "Is a directory"));
    });
    EXPECT_EQ(status, 0);
    // unlink cannot remove a folder.
    if (!strcmp(c.what, "folder"))
      rmdir(p.c_str());
    else
      unlink(p.c_str());
  }
}

// A writer killed between creating its temporary file and renaming it leaves a working copy's worth
// behind: the next open removes those of processes that have ended.
TEST_F(NvramTest, StaleTemporariesOfEndedWritersAreRemoved) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Collecting the child frees its process id; until then the ended process would still be listed
  // by the kernel.
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  std::string alive = std::to_string(getpid());
  // One leftover for each file that is replaced through a temporary: the working copy and the
  // markers.
  std::vector<std::string> gone = {work() + ".new." + std::to_string(dead), dir + "/nvram.states.new." + std::to_string(dead)};
  // These must survive: one belongs to a running process, one has no process id as its ending, and
  // one is not a file of the store.
  std::vector<std::string> kept = {work() + ".new." + alive, work() + ".new.x1", dir + "/other.new." + std::to_string(dead)};
  for (auto &f : gone) write_all_file(f, "left");
  for (auto &f : kept) write_all_file(f, "left");
  EXPECT_EQ(in_child([] {
              // The close forces a new open, which is when the cleanup happens; the two calls
              // after it use both the working copy and the markers.
              nvram_close();
              return nvram_set("a", "1") == 0 && nvram_states("a") != 0;
            }),
            0);
  for (auto &f : gone) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (auto &f : kept) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

}  // namespace
