// The services layer in process: the shared daemon stop against children of the test, calls of one
// service from inside another, and the words rc status takes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "log_capture.h"
#include "named_child.h"
#include "platform/nvram.h"
#include "services/services.h"
#include "temp_store.h"

namespace {

bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A daemon still tidying up when the SIGTERM has reached it is waited for, not killed: its own exit
// ends the stop, with one line that says so.
TEST(StopRoutine, WaitsForADaemonThatTidiesUpBeforeItGoes) {
  TempStore store;
  LogCapture log;
  std::string name = unique_name("rcS");
  NamedChild daemon(name.c_str(), 300);
  ASSERT_GT(daemon.pid, 0);
  EXPECT_EQ(stop_process(name.c_str(), "daemon"), 1);
  siginfo_t how = daemon.ended();
  EXPECT_EQ(how.si_code, CLD_EXITED) << "signal " << how.si_status;
  EXPECT_EQ(how.si_status, 0);
  std::string line = log.next();
  EXPECT_TRUE(ends_with(line, " " + name + ": daemon successfully stopped")) << line;
  EXPECT_EQ(log.next(), "");
}

// Every process of the name is signalled and waited for; the stop says it once.
TEST(StopRoutine, EveryProcessOfTheNameGoes) {
  TempStore store;
  LogCapture log;
  std::string name = unique_name("rcM");
  NamedChild first(name.c_str()), second(name.c_str());
  ASSERT_GT(first.pid, 0);
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(stop_process(name.c_str(), "server"), 1);
  for (const NamedChild *c : {&first, &second}) {
    siginfo_t how = c->ended();
    EXPECT_EQ(how.si_code, CLD_KILLED);
    EXPECT_EQ(how.si_status, SIGTERM);
  }
  EXPECT_TRUE(ends_with(log.next(), " " + name + ": server successfully stopped"));
  EXPECT_EQ(log.next(), "");
  // Nothing of that name left: nothing to say, and the result tells the caller none ran.
  EXPECT_EQ(stop_process(name.c_str(), "server"), 0);
  EXPECT_EQ(log.next(), "");
}

// A call of a method the row does not have runs nothing, says so, and tells the caller.
TEST(ServiceCalls, AMethodTheRowLacksIsALoggedNoOp) {
  TempStore store;
  LogCapture log;
  const rc_service *getmask = find_service("getmask");
  ASSERT_NE(getmask, nullptr);
  ASSERT_NE(getmask->main, nullptr);
  ASSERT_FALSE(service_has_start(getmask) || service_has_stop(getmask) || service_has_restart(getmask));
  EXPECT_EQ(start_service("getmask"), -1);
  EXPECT_TRUE(ends_with(log.next(), " rc: getmask start: service not available"));
  EXPECT_EQ(stop_service("getmask"), -1);
  EXPECT_TRUE(ends_with(log.next(), " rc: getmask stop: service not available"));
  EXPECT_EQ(restart_service("getmask"), -1);
  EXPECT_TRUE(ends_with(log.next(), " rc: getmask restart: service not available"));
  const rc_service *lan = find_service("lan");
  ASSERT_NE(lan, nullptr);
  ASSERT_EQ(lan->main, nullptr);
  char arg0[] = "lan";
  char *argv[] = {arg0, nullptr};
  EXPECT_EQ(call_service_main("lan", 1, argv), -1);
  EXPECT_TRUE(ends_with(log.next(), " rc: lan main: service not available"));
  EXPECT_EQ(log.next(), "");
  // The lookup by text is the same row; a name that is none is no row.
  EXPECT_EQ(find_service(service_name("lan")), lan);
  EXPECT_EQ(find_service("lan "), nullptr);
  EXPECT_EQ(find_service(""), nullptr);
}

struct StatusRun {
  int result;
  std::string out, err;
};

StatusRun status(std::vector<std::string> words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int result = rc_status(int(argv.size()), argv.data());
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  return {result, out, testing::internal::GetCapturedStderr()};
}

// rc status takes one name and --json in either order; a second name is a usage fault, printed
// nowhere but on standard error. The redial row's program is rc itself. (The process table is the
// machine's: whether a redial runs is not the test's to say.)
TEST(StatusWords, OneNameAndJsonInEitherOrder) {
  const std::string row = "{\"service\": \"redial\", \"process\": \"redial\", \"program\": \"rc\", \"state\": ";
  for (auto words : {std::vector<std::string>{"redial", "--json"}, std::vector<std::string>{"--json", "redial"}}) {
    StatusRun r = status(words);
    EXPECT_EQ(r.err, "");
    if (r.result == 3) {
      EXPECT_EQ(r.out, row + "\"stopped\"}\n");
    } else {
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.out.rfind(row + "\"running\", \"pid\": ", 0), 0u) << r.out;
    }
  }
  StatusRun text = status({"redial"});
  EXPECT_EQ(text.out.rfind(text.result == 3 ? "redial           stopped\n" : "redial           running (", 0), 0u)
      << text.out;

  for (auto words : {std::vector<std::string>{"redial", "sshd"}, std::vector<std::string>{"--json", "redial", "x"}}) {
    StatusRun r = status(words);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: rc status [NAME] [--json]\n");
  }
}

}  // namespace
