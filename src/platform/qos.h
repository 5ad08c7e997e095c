// The shaper: the qdisc trees, classes and tc filters behind the QoS service, and the marks the
// classifier puts on packets.
//
// Tree on every shaped device (rates in kbit/s, tc's "kbit"):
//   1:    root, htb or hfsc, unclassified traffic to 1:30
//   1:1   the whole line rate
//   1:100 1:10 1:20 1:30 1:40   the five service levels, best first, each with a leaf qdisc
//   1:c   a client (c = 210, 220, ...) with its own rate, and its leaves 1:c+1 .. 1:c+6
// Class minor numbers are written as decimal digits, which tc reads as hex: "1:100" is the class
// the mark 100 goes to through the filter "match mark 0x64 0xfff ... flowid 1:100".
//
// Marks: the QOS field of the service marks (platform/nfmark.h, mask 0xfff). Mark n selects class
// 1:n. 0 is "not classified yet"; levels 10..100 are the service levels; c + 1 .. c + 6 the leaves of
// client c: c+1 level 100, c+2 level 10, c+3 the client's own traffic, c+4 level 20, c+5 level 30,
// c+6 level 40.
//
// Download shaping needs a device that sees the WAN's incoming traffic: the IMQ devices imq0/imq1
// where the kernel has IMQ (the firewall's IMQ target queues into them), otherwise IFB devices
// made under the same names and fed by an ingress redirect of the interfaces that would have been
// queued.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/conf_text.h"

inline constexpr long qos_mark_max = 0xfff;
inline constexpr long qos_first_client = 210;

// The mark of level as "0x<v>/0xfff" into buf; "" when the level does not fit the field.
char *qos_nfmark(char *buf, size_t size, long level);
std::string qos_nfmark(long level);
// The u32 match of a class id: field 1 is its mark ("0x64"), field 2 its mask ("0xfff").
char *get_tcfmark(char *buf, size_t size, long classid, int field);
// The mark of client c's leaf for a service level (its own leaf c+3 for any other level).
long qos_client_mark(long c, long level);

// A rate setting: a positive integer of kbit/s (at most 100 Gbit/s); nothing (logged) otherwise.
std::optional<long> qos_rate(const char *key);
// The MTU the shaper sizes its quanta by: wan_mtu when it is 576..9000, else 1500.
int get_mtu_val(void);
// The leaf discipline the setting asks for: "codel", "fq_codel" and "pie" as they are, else "sfq".
const char *qos_leaf_discipline(const char *aqd);
// The kernel has IMQ (RC_BOARD_IMQ=1/0 overrides, for the sandbox).
bool qos_has_imq(void);
// Makes the download device name ready: an IFB device of that name where the kernel has no IMQ.
void qos_prepare_device(const char *name);

// Builds the shaping tree: in WAN mode (imq1 null) the uplink on wan_dev and the downlink on imq0;
// in LAN mode the uplink on imq1 and the downlink on imq0. type "htb" or "hfsc". The leaf
// discipline falls back, with a log line, to one the kernel has. Without IMQ, the WAN's ingress is
// redirected to imq0 in WAN mode (in LAN mode the classifier chooses). Lines go to the pending tc batch.
// 0 on success, -1 when nothing can be shaped.
int init_qos(const char *type, long uplink, long downlink, const char *wan_dev, int mtu, const char *imq0,
             const char *aqd, const char *imq1);
// Removes the trees of the three devices (and of more_roots) and every ingress redirect, at once.
void deinit_qos(const char *wan_dev, const char *imq0, const char *imq1,
                const std::vector<std::string> &more_roots = {});
// Client c's classes on every shaped device: up and down are its rates (0: the line's), lan is
// not used by this shaper, level the level of its own traffic. -1 when c is out of the mark field.
int add_client_classes(long c, long up, long down, long lan, long level);
// Redirects the ingress of dev into the IFB device to (without IMQ); once per device. With
// only_to (a MAC address), only the frames sent to that address: a bridge port's frames for its
// bridge.
void qos_redirect(const char *dev, const char *to, const char *only_to = nullptr);
// One line of the pending tc batch (without the leading "tc"): fmt with its values as the one writer
// puts them in (platform/conf_text.h). false, and the line left out (logged), when a value would
// split it.
bool qos_tc(std::string_view fmt, std::initializer_list<conf_value> values);
// The devices of the tree: the uplink device ("" when none), the downlink device.
const std::string &qos_up_dev(void);
const std::string &qos_down_dev(void);
// Runs argv and gives what it printed (standard output and error), kept meanwhile in a folder of
// root's own (/tmp/.qos) so that no one else's file stands in for it; false when it cannot be read.
bool qos_command_output(const char *const argv[], std::string &out);
// Writes the pending batch to /tmp/.qos_tc and runs it with one "tc -force -batch"; the exit status.
int qos_tc_commit(void);
// The kernel's u32 classifier matches marks (RC_BOARD_U32_MARK=1/0 overrides). Without it no mark
// filter is written (one would take every packet); the classifier sets the classes instead.
bool qos_mark_match(void);
// Every leaf class of the tree so far (levels and clients), the class a mark of that number goes to.
const std::vector<long> &qos_leaf_classes(void);
// The pending batch (for the tests of the library).
const std::string &qos_tc_pending(void);
void qos_tc_reset(void);
