// System-log lines, debug classes and the crash report, captured on a private log socket.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "log_capture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test sends through the public logging calls and reads back what arrived on a LogCapture
// socket, where next() gives one line per call and "" once nothing is left. Lines are compared by
// their ending, since the text before the tag is not fixed here. The debug and crash cases run in
// child processes, whose standard error and way of ending are matched instead. The crash child
// logs to the parent's capture, so the parent can read its report.
bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(Log, InfoLineCarriesTagAndText) {
  LogCapture cap;
  zo_loginfo("wan", "WAN is up. IP: %s", "192.0.2.7");
  std::string line = cap.next();
  // The priority is facility times 8 plus severity: LOG_USER (1) and LOG_INFO (6) give 14.
  EXPECT_EQ(line.rfind("<14>", 0), 0u) << line;
  EXPECT_TRUE(ends_with(line, " wan: WAN is up. IP: 192.0.2.7")) << line;
  // A null tag falls back to "rc".
  zo_loginfo(nullptr, "x");
  EXPECT_TRUE(ends_with(cap.next(), " rc: x"));
}

TEST(Log, ALineBreakInAValueCannotForgeASecondLine) {
  LogCapture cap;
  // Both the format and the value carry breaks. The inner one becomes a blank, while the trailing
  // ones must leave nothing behind, as the expected ending shows.
  zo_loginfo("dhcpc", "host %s\n", "evil\nJan  1 00:00:00 init: fake\r");
  std::string line = cap.next();
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_TRUE(ends_with(line, "dhcpc: host evil Jan  1 00:00:00 init: fake")) << line;
  EXPECT_EQ(cap.next(), "");
}

TEST(Log, ALineBreakInTheTagCannotForgeASecondLine) {
  LogCapture cap;
  zo_loginfo("evil\nJan  1 00:00:00 init", "fake");
  std::string line = cap.next();
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_TRUE(ends_with(line, " evil Jan  1 00:00:00 init: fake")) << line;
  // A tag that holds nothing but a line break counts as no tag.
  zo_loginfo("\n", "x");
  EXPECT_TRUE(ends_with(cap.next(), " rc: x"));
}

TEST(Log, StartLines) {
  LogCapture cap;
  zo_logstart("dnsmasq", 0);
  EXPECT_TRUE(ends_with(cap.next(), " dnsmasq: dnsmasq successfully started"));
  zo_logstart("dnsmasq", 3);
  EXPECT_TRUE(ends_with(cap.next(), " dnsmasq: dnsmasq failed to start (status 3)"));
}

// Nobody listening costs a line, not the run: logging goes on, makes no socket file, and the next
// listener gets the next line.
TEST(Log, NoListenerIsHarmless) {
  fs::path gone = fs::temp_directory_path() / "rc-log-nobody-listens";
  fs::remove(gone);
  setenv("RC_LOG_SOCKET", gone.c_str(), 1);
  for (int i = 0; i < 100; i++) zo_loginfo("t", "line %d", i);
  unsetenv("RC_LOG_SOCKET");
  EXPECT_FALSE(fs::exists(gone));
  LogCapture cap;
  zo_loginfo("t", "after");
  EXPECT_TRUE(ends_with(cap.next(), " t: after"));
}

// A burst longer than the log daemon's queue is not cut short while the daemon is busy: the sender
// waits for room, and every line of the burst arrives, in order.
TEST(Log, BurstWhileTheDaemonIsBusyLosesNoLine) {
  LogCapture cap;
  std::vector<std::string> got;
  // A line that does not come within two seconds is not coming: the test fails, it does not hang.
  timeval bound{2, 0};
  setsockopt(cap.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::thread daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // busy with something else
    while (got.size() < 40) {
      std::string line = cap.next(0);
      if (line.empty()) break;
      got.push_back(line);
    }
  });
  for (int i = 0; i < 40; i++) zo_loginfo("t", "burst %d", i);
  daemon.join();
  ASSERT_EQ(got.size(), 40u);
  for (int i = 0; i < 40; i++) EXPECT_TRUE(ends_with(got[i], " t: burst " + std::to_string(i))) << got[i];
}

TEST(Log, LongLinesAreCut) {
  LogCapture cap;
  std::string big(5000, 'x');
  zo_loginfo("t", "%s", big.c_str());
  std::string line = cap.next();
  // The limits cover the whole line, prefix included, so 5000 characters must shrink to between
  // 1001 and 1199.
  EXPECT_GT(line.size(), 1000u);
  EXPECT_LT(line.size(), 1200u);
}

// RC_DEBUG is read once per process: each case runs in a fresh copy of the test program.
TEST(LogDeathTest, DebugClassesFromTheEnvironment) {
  // The threadsafe style starts the program anew for each child, so the mask is read again after
  // setenv.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Bit n enables class n: 6 is binary 110, so classes 1 and 2 print. Classes 32 and -1 lie
  // outside the mask and stay silent even under "all".
  struct {
    const char *env;
    const char *want;
  } cases[] = {
      {"6", "^one\ntwo\n$"},
      {"all", "^zero\none\ntwo\nthree\nthirtyone\n$"},
      {"", "^$"},
      {"junk", "^$"},
      {"1", "^zero\n$"},
  };
  for (auto &c : cases) {
    EXPECT_EXIT(
        {
          setenv("RC_DEBUG", c.env, 1);
          zo_debug(0, "zero\n");
          zo_debug(1, "one\n");
          zo_debug(2, "two\n");
          zo_debug(3, "%s\n", "three");
          zo_debug(31, "thirtyone\n");
          zo_debug(32, "never\n");
          zo_debug(-1, "never\n");
          exit(0);
        },
        ::testing::ExitedWithCode(0), c.want)
        << c.env;
  }
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(Log, StepNameIsKeptBounded) {
  airbag_setpostinfo("start_lan");
  EXPECT_STREQ(airbag_getpostinfo(), "start_lan");
  std::string big(500, 's');
  airbag_setpostinfo(big.c_str());
  EXPECT_EQ(std::string(airbag_getpostinfo()), big.substr(0, 63));
  airbag_setpostinfo(nullptr);
  EXPECT_STREQ(airbag_getpostinfo(), "");
}

// The crash child gives up root first, so it can neither write the host's kernel log nor dump core.
void crash_in_step(const char *step, int sig) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // The group goes first, because setgid would fail once setuid has given up root. Exit code 99 is
  // no signal death, so the test then fails.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
  airbag_init();
  airbag_setpostinfo(step);
  if (sig == SIGSEGV) {  // a real fault: a page nobody may touch
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int *>(page) = 1;
  }
  if (sig == SIGABRT) abort();
  raise(sig);
}

TEST(LogDeathTest, FatalSignalReportsTheStepAndKeepsItsAction) {
  LogCapture cap;
  EXPECT_EXIT(crash_in_step("start_lan", SIGSEGV), ::testing::KilledBySignal(SIGSEGV),
              "crash in step start_lan \\(signal 11\\)");
  std::string line = cap.next();
  EXPECT_NE(line.find(": crash in step start_lan (signal 11)"), std::string::npos) << line;
  // Crash lines use LOG_CRIT: 1 * 8 + 2 = 10.
  EXPECT_EQ(line.rfind("<10>", 0), 0u) << line;
  EXPECT_EXIT(crash_in_step("stop_wan", SIGABRT), ::testing::KilledBySignal(SIGABRT),
              "crash in step stop_wan \\(signal 6\\)");
  EXPECT_EXIT(crash_in_step("x", SIGFPE), ::testing::KilledBySignal(SIGFPE), "crash in step x");
  // An empty step name is reported as "(none)".
  EXPECT_EXIT(crash_in_step("", SIGBUS), ::testing::KilledBySignal(SIGBUS), "crash in step \\(none\\)");
}

// An error line reads as perror(3) writes it, whatever the name before it.
TEST(SayError, ThePerrorLine) {
  struct {
    const char *what;
    int err;
    std::string line;
  } cases[] = {
      {"/tmp/udhcpc.expires", ENOENT, "/tmp/udhcpc.expires: No such file or directory\n"},
      {"", EACCES, "Permission denied\n"},
      {nullptr, ENOSPC, "No space left on device\n"},
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    errno = c.err;
    say_error(c.what);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

}  // namespace
