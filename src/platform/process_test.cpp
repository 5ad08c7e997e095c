// Running programs and finding processes by name, in process against real children.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "named_child.h"
#include "temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string &path) {
  std::string s;
  read_file(path.c_str(), s);
  return s;
}

TEST(Process, ExitStatusSignalAndMissingProgram) {
  struct {
    std::vector<const char *> argv;
    int want;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {{"/nonexistent/program"}, -1},
      {{"rc-no-such-program-on-path"}, -1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(eval_argv(c.argv, false, false), c.want);
  }
  EXPECT_EQ(eval_argv({}, false, false), -1);
  EXPECT_EQ(eval_va("sh", "-c", std::string("exit 5"), nullptr), 5);
}

TEST(Process, RedirectionTruncatesOrAppendsBothStreams) {
  TempDir t("rc-process");
  std::string out = t.file("out");
  const char *argv[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
  std::string trunc = ">" + out, append = ">>" + out;
  ASSERT_EQ(_evalpid(argv, trunc.c_str(), 0, nullptr), 0);
  ASSERT_EQ(_evalpid(argv, trunc.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(out), "out\nerr\n");
  ASSERT_EQ(_evalpid(argv, append.c_str(), 0, nullptr), 0);
  EXPECT_EQ(slurp(out), "out\nerr\nout\nerr\n");
}

TEST(Process, UnopenableRedirectionStillRunsTheProgram) {
  TempDir t("rc-process");
  std::string mark = t.file("ran");
  std::string cmd = "touch " + mark;
  const char *argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  setenv("RC_LOG_SOCKET", t.file("no-log").c_str(), 1);  // the complaint goes nowhere
  std::string redirect = ">" + t.file("missing/out");
  EXPECT_EQ(_evalpid(argv, redirect.c_str(), 0, nullptr), 0);
  EXPECT_TRUE(f_exists(mark.c_str()));

  // A link planted at the target is not followed: the file it points at keeps its content.
  std::string victim = t.file("victim"), link = t.file("link");
  ASSERT_EQ(write_file(victim.c_str(), "keep\n", 0600), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const char *echo[] = {"sh", "-c", "echo planted", nullptr};
  std::string via_link = ">" + link;
  EXPECT_EQ(_evalpid(echo, via_link.c_str(), 0, nullptr), 0);
  unsetenv("RC_LOG_SOCKET");
  EXPECT_EQ(slurp(victim), "keep\n");
}

TEST(Process, SilenceDiscardsOutput) {
  TempDir t("rc-process");
  std::string cap = t.file("stdout");
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(cap.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  int quiet = eval_va_silence("echo", "hidden");
  int loud = eval_va("echo", "shown");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(quiet, 0);
  EXPECT_EQ(loud, 0);
  EXPECT_EQ(slurp(cap), "shown\n");
}

TEST(Process, TimeoutKillsAWaitedChild) {
  const char *argv[] = {"sleep", "300", nullptr};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_evalpid(argv, nullptr, 1, nullptr), 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // a child that ends early is not held until the time-out
  const char *quick[] = {"sh", "-c", "exit 4", nullptr};
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(_evalpid(quick, nullptr, 120, nullptr), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // the caller's signal mask comes back as it was
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGCHLD));
}

// The detached form knows whether its program runs: the worker reports the exec's result.
TEST(Process, BackgroundRunTellsWhetherTheProgramRuns) {
  const char *runs[] = {"sh", "-c", "exec true", nullptr};
  const char *fails[] = {"sh", "-c", "exit 1", nullptr};  // it ran, and then failed
  const char *missing[] = {"rc-no-such-program-on-path", nullptr};
  EXPECT_EQ(eval_background(runs, 0, nullptr), 0);
  EXPECT_EQ(eval_background(fails, 0, nullptr), 0);
  EXPECT_EQ(eval_background(missing, 0, nullptr), -1);
}

TEST(Process, PidPointerReturnsAtOnce) {
  const char *argv[] = {"sleep", "300", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(_evalpid(argv, nullptr, 0, &pid), 0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);  // still running: nobody waited for it
  kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st));
}

TEST(Process, ShellOnlyForFixedText) {
  EXPECT_EQ(zo_system("exit 6"), 6);
  EXPECT_EQ(sysprintf("exit %d", 7), 7);
  EXPECT_EQ(zo_system(nullptr), -1);
}

TEST(Process, LoggedCommandLinesHideSecrets) {
  struct {
    std::vector<const char *> argv;
    const char *want;
  } cases[] = {
      // "-p" is a password only where the program says so
      {{"dropbear", "-r", "/tmp/key", "-p", "22", "-W", "65536"}, "dropbear -r /tmp/key -p 22 -W 65536"},
      // a path is a value, not an option, whatever its name ends in
      {{"dropbear", "-r", "/tmp/root/.ssh/ssh_host_ed25519_key", "-p", "22"},
       "dropbear -r /tmp/root/.ssh/ssh_host_ed25519_key -p 22"},
      {{"httpd", "-p", "80", "-m", "443"}, "httpd -p 80 -m 443"},
      {{"iptables", "-A", "INPUT", "-p", "udp", "--dport", "67"}, "iptables -A INPUT -p udp --dport 67"},
      {{"inadyn", "-f", "/tmp/ddns/inadyn.conf", "-P", "/var/run/inadyn.pid"},
       "inadyn -f /tmp/ddns/inadyn.conf -P /var/run/inadyn.pid"},
      {{"pppoecd", "vlan2", "-u", "me", "-p", "hunter2", "-P", "0"}, "pppoecd vlan2 -u me -p **** -P 0"},
      {{"/usr/sbin/pppoecd", "-P", "1", "-p", "x y"}, "/usr/sbin/pppoecd -P 1 -p ****"},
      {{"sshpass", "-p", "pw", "ssh", "host"}, "sshpass -p **** ssh host"},
      {{"openssl", "enc", "-k", "pw", "-in", "f"}, "openssl enc -k **** -in f"},
      {{"openssl", "pkcs12", "-passin", "pass:pw", "-passout", "env:X"},
       "openssl pkcs12 -passin **** -passout ****"},
      {{"openssl", "pkcs12", "-password", "pass:pw", "-p"}, "openssl pkcs12 -password **** -p"},
      {{"curl", "-u", "me:pw", "--user=me:pw", "-U", "me"}, "curl -u me:**** --user=me:**** -U me"},
      {{"wpa_passphrase", "my net", "secret phrase"}, "wpa_passphrase my net ****"},
      {{"wpa_passphrase", "ssid"}, "wpa_passphrase ssid"},
      {{"setuserpasswd", "admin", "pw"}, "setuserpasswd admin ****"},
      {{"inadyn", "-u", "me", "--password", "hunter2"}, "inadyn -u me --password ****"},
      {{"iwconfig", "wlan0", "key", "s:abcde"}, "iwconfig wlan0 key ****"},
      {{"tool", "--password", "s3cr3t", "--user", "me"}, "tool --password **** --user me"},
      {{"tool", "--password=s3cr3t"}, "tool --password=****"},
      {{"pppd", "user", "me", "password", "pw", "mtu", "1492"}, "pppd user me password **** mtu 1492"},
      {{"x", "wpa_passphrase", "abc"}, "x wpa_passphrase ****"},
      {{"x", "secret", "abc", "next"}, "x secret **** next"},
      {{"x", "--key", "k", "--psk=v"}, "x --key **** --psk=****"},
      {{"wget", "http://me:pw@example.net/update"}, "wget http://me:****@example.net/update"},
      {{"wget", "http://example.net/a:b@c"}, "wget http://example.net/a:b@c"},
      {{"ifconfig", "br0", "up"}, "ifconfig br0 up"},
      {{"x", "-p"}, "x -p"},
  };
  for (auto &c : cases) {
    std::vector<const char *> v = c.argv;
    v.push_back(nullptr);
    EXPECT_EQ(masked_cmdline(v.data()), c.want);
  }
}


TEST(Process, PidofMatchesTheProcessNameExactly) {
  std::string name = unique_name("rcT");
  NamedChild child(name.c_str());
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(pidof(name.c_str()), child.pid);
  EXPECT_EQ(pidof((name + "x").c_str()), -1);
  EXPECT_EQ(pidof(name.substr(0, name.size() - 1).c_str()), -1);
  EXPECT_EQ(pidof(""), -1);
  EXPECT_EQ(pidof(nullptr), -1);
  // the executable's name is not the process name any more
  std::string exe = fs::read_symlink("/proc/self/exe").filename().string();
  std::string exe_comm = exe.substr(0, 15);
  int other = pidof(exe_comm.c_str());
  EXPECT_NE(other, child.pid);
}

TEST(Process, PidofHandlesHostileAndLongNames) {
  std::string odd = unique_name("a) b ");  // blanks and ')' inside the name
  NamedChild c1(odd.c_str());
  ASSERT_GT(c1.pid, 0);
  EXPECT_EQ(pidof(odd.c_str()), c1.pid);
  // the kernel keeps 15 characters: a longer name is known by them
  std::string longname = unique_name("LongDaemon") + "_and_more_text";
  NamedChild c2(longname.c_str());
  ASSERT_GT(c2.pid, 0);
  EXPECT_EQ(pidof(longname.c_str()), c2.pid);
  EXPECT_EQ(pidof(longname.substr(0, 15).c_str()), c2.pid);
}

TEST(Process, KillallSignalsByNameAndSkipsZombies) {
  std::string name = unique_name("rcK");
  NamedChild child(name.c_str());
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(killall(name.c_str(), SIGTERM), 0);
  siginfo_t si{};
  // wait for the exit without reaping: the zombie is no process of that name
  ASSERT_EQ(waitid(P_PID, child.pid, &si, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(si.si_status, SIGTERM);
  EXPECT_EQ(pidof(name.c_str()), -1);
  EXPECT_EQ(killall(name.c_str(), SIGTERM), -1);
}

// The look at one known pid (a start that finds its daemon where the last one did): the live
// process of exactly that name, never a longer or shorter name, this process, or a zombie.
TEST(Process, NamedProcessIsTheLiveProcessOfExactlyThatName) {
  std::string name = unique_name("rcN");
  NamedChild child(name.c_str());
  ASSERT_GT(child.pid, 0);
  EXPECT_TRUE(named_process(child.pid, name.c_str()));
  EXPECT_FALSE(named_process(child.pid, (name + "x").c_str()));
  EXPECT_FALSE(named_process(child.pid, name.substr(0, name.size() - 1).c_str()));
  EXPECT_FALSE(named_process(getpid(), process_name(getpid()).c_str()));
  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  siginfo_t si{};
  ASSERT_EQ(waitid(P_PID, child.pid, &si, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(process_name(child.pid), "");  // a zombie now, not yet reaped
  EXPECT_FALSE(named_process(child.pid, name.c_str()));
}

TEST(Process, EndedOnlyOnceAZombieOrGone) {
  std::string name = unique_name("rcE");
  NamedChild child(name.c_str());
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(pids_of(name.c_str()), std::vector<pid_t>{child.pid});
  EXPECT_FALSE(process_ended(child.pid, name.c_str()));
  // the pid now naming another program is not the process that was found
  EXPECT_TRUE(process_ended(child.pid, (name + "x").c_str()));
  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  siginfo_t si{};
  ASSERT_EQ(waitid(P_PID, child.pid, &si, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(process_ended(child.pid, name.c_str()));
  EXPECT_TRUE(pids_of(name.c_str()).empty());
  EXPECT_TRUE(process_ended(0, name.c_str()));
}

}  // namespace
