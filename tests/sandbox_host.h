// What a test may compare on the host before and after a sandbox ran: nothing done inside may
// change it.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

std::string host_read(const std::string &path);
// The names in a host folder, "." and ".." included.
std::set<std::string> host_dir(const std::string &dir);
// The host's processes for which keep(pid) holds.
std::vector<int> host_pids(const std::function<bool(int)> &keep);

// Host knobs the boot writes through a fresh /proc, or that a fresh /proc would expose.
std::map<std::string, std::string> host_knobs();

struct host_state {
  std::map<std::string, std::pair<std::string, long>> files;  // /etc: content, mtime (ns)
  std::set<std::string> tmp;                                  // what a boot makes in /tmp
  std::string host, domain, addrs, mounts, rules;             // rules: iptables-save, counters left out
  std::map<std::string, std::string> knobs;
  time_t clock = 0;
};
host_state host_snapshot();
// Checks (gtest) that after equals before.
void expect_host_unchanged(const host_state &before, const host_state &after);

// The PID namespace of a host process ("pid:[...]"), and the host processes in one. The namespace
// is held open until the test ends, so that its name stays its own after its processes are gone.
std::string pid_ns_of(pid_t pid);
std::vector<int> pids_in_pid_ns(const std::string &ns);
