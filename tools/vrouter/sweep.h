// The sweep: one virtual router per configuration of a catalogue, each booted in its own sandbox,
// checked for what every configuration must keep (the LAN served and on the internet, nothing of
// the router or the LAN reachable from the WAN side unless opened, the daemons asked for running,
// no start logged that did not happen, the feature's own visible effect, nothing left after
// init_stop).
//
// The catalogue is a plain file. Lines before the first "[name]" apply to every configuration;
// in a configuration's section:
//   KEY=VALUE                 a setting over the factory defaults
//   daemons NAME...           processes that must run on the router after the boot
//   check PARTY CMD           a shell command line run on PARTY (router, client, isp, internet)
//                             that must succeed within 20 s; $WAN_IP, $LAN_IP (the router's),
//                             $CLIENT_IP, $ISP_IP and $INTERNET_IP are set
//   setup PARTY CMD           run on PARTY before the router boots
//   open TARGET PROTO PORT    what the WAN side may reach: TARGET wan (the router's WAN address),
//                             lan (its LAN address) or client; PROTO tcp or udp
//   known INVARIANT [WORD]: TEXT
//                             a failure of INVARIANT (whose reason holds WORD) that a later change
//                             mends, reported with TEXT instead of failing the run
// '#' starts a comment line.
#pragma once

#include <string>
#include <vector>

#include "vrouter.h"

namespace vrouter {

// The invariants, in the order they are checked and shown.
extern const char *const k_invariants[];
extern const size_t k_invariant_count;

struct sweep_row {
  struct command {
    std::string party, cmdline;
  };
  struct known_failure {
    std::string invariant, word, text;
    bool global = false;  // given before the first configuration, for all of them
  };
  std::string name;
  std::vector<std::string> nvram, daemons, open;  // open: "wan tcp 8080"
  std::vector<command> checks, setups;
  std::vector<known_failure> known;
};

struct sweep_catalogue {
  std::vector<sweep_row> rows;
};

// False with the faults in err ("file:line: ...").
bool parse_catalogue(const std::string &text, const std::string &name, sweep_catalogue &out, std::string &err);

struct invariant_result {
  std::string status = "ok";  // ok, failed, known, skipped
  std::string why;
};
struct row_result {
  std::string name;
  std::vector<invariant_result> invariants;  // by k_invariants
  std::vector<std::string> stale;  // known failures that did not happen: "INVARIANT: TEXT"
  double seconds = 0;
  bool ok() const;
};

// Boots one configuration and checks it (in the calling process).
row_result run_row(const sweep_row &row, const config &base);
// Runs every row, at most `jobs` at once, each in a child process of its own; progress lines on
// cfg.progress.
std::vector<row_result> run_sweep(const sweep_catalogue &cat, const config &base, int jobs);

void print_sweep(FILE *to, const std::vector<row_result> &results);
std::string sweep_json(const std::vector<row_result> &results);

}  // namespace vrouter
