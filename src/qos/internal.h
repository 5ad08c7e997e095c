// Shared by the files of quality of service (the shaper's start and stop, the classifier that marks
// packets into the shaper's classes) and their tests; no other folder calls them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/conf_text.h"

// Interfaces the classifier took down, brought up again once the rules are in place.
void restore_qos_interfaces(void);
bool word_in_list(const std::string &list, const std::string &word);
void list_add_word(std::string &list, const std::string &word);

// What the classifier builds in one run: the mangle rules of each family as iptables-restore
// lines (without the table's header and COMMIT) and the chains they need.
struct qos_rules {
  std::string wan;            // the WAN device, "" when none
  bool lan_mode = false, ipv6 = false, imq = false;
  std::string v4, v6;         // rule lines
  std::vector<std::string> chains;  // our chains, in creation order
  std::string macs, ips;      // /tmp/aqos_macs, /tmp/aqos_ips
  std::string down_ifs;       // qos_down_ifs
};

// The families a rule is for.
enum qos_family { V4 = 1, V6 = 2, BOTH = 3 };
// One mangle rule for the families fam (IPv6 only where r.ipv6): fmt with its values as the one
// writer puts them in; a value that would split the rule leaves it out (logged).
void qos_rule(qos_rules &r, int fam, std::string_view fmt, std::initializer_list<conf_value> values = {});

// The whole classification into r (tc lines go to the shaper's pending batch; interfaces taken
// down are taken down here and listed in r.down_ifs).
void qos_classify(qos_rules &r);
void qos_client_rules(qos_rules &r);
// The restore text of one family that removes the QoS rules of an earlier run (chains listed in
// old, the jumps into them as the delete lines deletes) and, unless remove_only, loads r's.
std::string qos_restore_text(const qos_rules &r, bool v6, const std::vector<std::string> &old, bool remove_only,
                             const std::string &deletes);
// The delete lines of every jump from a built-in chain into one of ours, each copy, from what
// iptables-save gives for the mangle table.
std::string qos_jump_deletes(std::string_view saved, const std::vector<std::string> &ours);
// The built-in chains' jumps into our chains, as (chain, target).
extern const char *const qos_jumps[5][2];
