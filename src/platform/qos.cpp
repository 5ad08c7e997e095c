// The shaper's trees, classes and marks (see qos.h for the layout).
#include "platform/qos.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nfmark.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"

namespace {

// Builds tc commands for a queueing tree on the upload and download devices, and supplies the mark
// values that go with its classes. One process-wide shaper object holds the state: init_qos fills
// in the devices, discipline and kernel capabilities, which add_client_classes and qos_redirect
// then rely on. Their lines gather in a pending batch in call order and reach the kernel only
// through qos_tc_commit. deinit_qos and the capability probes use batches of their own and run at
// once. A rebuild therefore goes deinit_qos, init_qos, clients and redirects, then the commit.
const char batch_file[] = "/tmp/.qos_tc";

// The five service levels: class minor (= mark), htb priority, share of the line in percent.
struct level_class {
  int level, prio, share;
};
// The shares add up to 100, so the guaranteed rates divide the line without promising more than it
// has. With htb, a lower prio is offered spare bandwidth first.
constexpr level_class levels[] = {{100, 0, 30}, {10, 1, 25}, {20, 2, 20}, {30, 3, 15}, {40, 4, 10}};

// A client's leaves: offset from its class id, the level whose traffic it carries (0: the client's
// own traffic), share of the client's rate.
struct client_leaf {
  int offset, level, share;
};
// These shares also add up to 100. The offsets end at 6, which the range check in
// add_client_classes counts on, and qos_client_mark writes the offset of the level 0 row out as a
// plain 3.
constexpr client_leaf client_leaves[] = {{1, 100, 25}, {2, 10, 20}, {3, 0, 15}, {4, 20, 15}, {5, 30, 15}, {6, 40, 10}};

// One device of the tree. The up flag decides whether a client's upload or download rate applies
// on it.
struct shaped_dev {
  std::string name;
  long rate = 0;  // kbit/s
  bool up = false;
};

struct shaper {
  conf_text batch{"qos"};
  std::vector<shaped_dev> devs;
  // Interfaces that already have their ingress lines. deinit_qos empties the list, and until then
  // qos_redirect ignores a second request for the same one.
  std::vector<std::string> redirected;
  std::string type = "htb", leaf = "sfq", up_dev, down_dev;
  int quantum = 1514;
  bool ipv6 = false;
  int connmark = 0;  // the tc connmark action
  bool connmark_said = false;
  bool mark_match = true;
  std::vector<long> leaves;  // every leaf class, for the CLASSIFY rules
};

shaper &state() {
  static shaper s;
  return s;
}

// A level outside the table gets 3, the priority of level 30, which is also the tree's default
// class.
int prio_of(long level) {
  for (const auto &l : levels)
    if (l.level == level) return l.prio;
  return 3;
}

// share percent of rate, at least 1 kbit/s, without overflow.
long share_of(long rate, int share) {
  // The product is formed in 64 bits because long may have only 32: 100000000 kbit/s times 30 is
  // already 3000000000. A rate of 3 with share 10 gives 0, which is raised to 1.
  int64_t r = static_cast<int64_t>(rate) * share / 100;
  return r < 1 ? 1 : static_cast<long>(r);
}

// A device's name as the tc lines carry it.
conf_value dev_value(std::string_view dev) { return as_is(dev, "interface"); }

// A negative prio leaves the priority out, as is done for the inner classes 1:1 and 1:c. An hfsc
// class takes neither prio nor quantum, so both are dropped there.
void class_line(const shaper &s, const std::string &dev, const std::string &parent, long minor, long rate, long ceil,
                int prio) {
  if (s.type == "hfsc") {
    qos_tc("class add dev {} parent {} classid 1:{} hfsc sc rate {}kbit ul rate {}kbit",
           {dev_value(dev), as_is(parent, "class"), decimal(minor), decimal(rate), decimal(ceil)});
    return;
  }
  std::string with_prio = prio >= 0 ? strprintf(" prio %d", prio) : "";
  qos_tc("class add dev {} parent {} classid 1:{} htb rate {}kbit ceil {}kbit{} quantum {}",
         {dev_value(dev), as_is(parent, "class"), decimal(minor), decimal(rate), decimal(ceil),
          as_is(with_prio, "priority"), decimal(s.quantum)});
}

// The leaf's handle repeats its class number, which keeps handles distinct within a device. It
// can't meet the root's handle 1:, because class 1:1 is an inner class and gets no leaf.
void leaf_line(shaper &s, const std::string &dev, long minor) {
  qos_tc("qdisc add dev {} parent 1:{} handle {}: {}",
         {dev_value(dev), decimal(minor), decimal(minor), as_is(s.leaf, "discipline")});
}

// The mark is written in real hex, but the flowid as decimal digits: minor 213 gives match 0xd5
// with mask 0xfff and flowid 1:213. The two protocols need different priorities because the kernel
// ties each filter priority of a parent to one protocol.
void mark_filters(shaper &s, const std::string &dev, long minor, int prio4, int prio6) {
  if (!s.mark_match) return;
  char mark[16], mask[16];
  get_tcfmark(mark, sizeof(mark), minor, 1);
  get_tcfmark(mask, sizeof(mask), minor, 2);
  for (auto [proto, prio] : {std::pair<const char *, int>{"ip", prio4}, {"ipv6", prio6}})
    if (s.ipv6 || !strcmp(proto, "ip"))
      qos_tc("filter add dev {} protocol {} parent 1: prio {} u32 match mark {} {} flowid 1:{}",
             {dev_value(dev), as_is(proto, "protocol"), decimal(prio), as_is(mark, "mark"), as_is(mask, "mark"),
              decimal(minor)});
}

// What the kernel's traffic control carries: queueing disciplines by name, "u32mark" (the u32
// classifier's mark match) and "connmark" (the connmark action). Probed once per boot, on the
// first start that needs to know, and kept in a file of root's in /tmp (which every boot starts
// empty): the probes are a tc run of their own, and a start runs on every firewall load.
const char caps_file[] = "/tmp/.qos_caps";
const char probe_batch[] = "/tmp/.qos_probe";

// Answers by name. find tells "not probed" (null) from "probed and absent" (a pointer to false):
// probe_caps probes only the former, while kernel_has takes both as no. The pointer goes into
// items, so it doesn't outlast an added entry.
struct known_caps {
  std::vector<std::pair<std::string, bool>> items;
  const bool *find(const std::string &name) const {
    for (const auto &[n, v] : items)
      if (n == name) return &v;
    return nullptr;
  }
};

// Reads lines such as "htb 1". An unreadable file gives an empty list and a malformed line is
// passed over, so whatever is lost that way is simply probed again.
known_caps read_caps(void) {
  known_caps k;
  std::string text;
  if (!read_trusted_file(caps_file, text)) return k;
  for (std::string_view line : rc_words(text, "\n")) {
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 15) continue;
    std::string name(line.substr(0, sp));
    if (!valid_ifname(name)) continue;  // a plain word, as every name probed is
    k.items.emplace_back(name, line.substr(sp + 1) == "1");
  }
  return k;
}

// One tc batch for everything in wanted not known yet, on dev (a download device, about to be
// rebuilt anyway): each discipline as dev's root under a handle of its own, read back; the mark
// match by whether the kernel gives it back; the connmark action by whether it takes it.
void probe_caps(known_caps &k, const std::vector<const char *> &wanted, const char *dev) {
  // A null entry in wanted means the caller has no need of that probe. Repeats are dropped, since
  // the chosen leaf may also be one of the fallbacks.
  std::vector<std::string> kinds;
  bool mark = false, connmark = false;
  for (const char *w : wanted) {
    if (!w || k.find(w)) continue;
    if (!strcmp(w, "u32mark"))
      mark = true;
    else if (!strcmp(w, "connmark"))
      connmark = true;
    else if (std::find(kinds.begin(), kinds.end(), w) == kinds.end())
      kinds.emplace_back(w);
  }
  // With everything known already, the usual case after the first start, no tc process runs.
  if (kinds.empty() && !mark && !connmark) return;
  if (!valid_ifname(dev)) return;
  // dev has no tree now. (A "show ... root" in a batch spoils the next line's "root" for tc.)
  conf_text b("qos");
  auto on_dev = [&](std::initializer_list<std::string_view> fmts) {
    for (std::string_view f : fmts) b.line(f, {dev_value(dev)});
  };
  for (size_t i = 0; i < kinds.size(); i++) {
    // The handle ties the output to its probe: the second kind gets 11:, so only "qdisc <kind> 11:
    // " counts as its success. Each probe deletes its root again, or the next add would find the
    // place taken.
    b.line("qdisc add dev {} root handle {}: {}",
           {dev_value(dev), as_is(strprintf("%zx", i + 0x10), "handle"), as_is(kinds[i], "discipline")});
    on_dev({"qdisc show dev {}", "qdisc del dev {} root"});
  }
  if (mark)
    on_dev({"qdisc add dev {} root handle 1f: htb",
            "filter add dev {} protocol ip parent 1f: prio 1 u32 match mark 0x1 0xfff flowid 1f:1",
            "filter show dev {}", "qdisc del dev {} root"});
  if (connmark)
    on_dev({"qdisc add dev {} handle ffff: ingress",
            "filter add dev {} parent ffff: protocol all u32 match u32 0 0 action connmark",
            "filter show dev {} parent ffff:", "qdisc del dev {} ingress"});
  std::string out;
  // A line for something the kernel lacks is expected to fail, and -force makes tc carry on with
  // the remaining probes.
  const char *argv[] = {"tc", "-force", "-batch", probe_batch, nullptr};
  // On failure nothing is added or saved, so kernel_has answers no for these names during this
  // start and the next start probes again.
  if (write_file(probe_batch, b.text(), 0644) != 0 || !qos_command_output(argv, out)) return;
  for (size_t i = 0; i < kinds.size(); i++)
    k.items.emplace_back(kinds[i], out.find(strprintf("qdisc %s %zx: ", kinds[i].c_str(), i + 0x10)) != out.npos);
  if (mark) k.items.emplace_back("u32mark", out.find(" mark 0x") != out.npos);
  if (connmark) k.items.emplace_back("connmark", out.find("connmark zone") != out.npos);
  conf_text text("qos");
  // Writes the whole list, earlier answers included, because the file is replaced and not appended
  // to.
  for (const auto &[n, v] : k.items) text.line("{} {}", {as_is(n, "discipline"), decimal(v)});
  write_file(caps_file, text.text(), 0644);
}

// The board's disciplines as the sandbox describes them (RC_BOARD_QDISCS="htb hfsc ..."), if it does.
const bool *board_qdisc(const char *name, bool &answer) {
  // Null means the variable is unset and the probes decide. Once it is set, a discipline it
  // doesn't list counts as absent, whatever the probes found.
  const char *v = getenv("RC_BOARD_QDISCS");
  if (!v) return nullptr;
  answer = false;
  for (std::string_view w : rc_words(v))
    if (w == name) answer = true;
  return &answer;
}

bool kernel_has(const known_caps &k, const char *name) {
  static bool board;
  // The two classifier features are not disciplines, so the board's list is never asked about
  // them.
  bool qdisc = strcmp(name, "u32mark") && strcmp(name, "connmark");
  if (const bool *b = qdisc ? board_qdisc(name, board) : nullptr) return *b;
  const bool *v = k.find(name);
  return v && *v;
}

// The first of the leaf disciplines wanted, sfq and pfifo that the kernel has.
std::string pick_leaf(const known_caps &k, const char *wanted) {
  for (const char *c : {wanted, "sfq", "pfifo"})
    if (kernel_has(k, c)) {
      if (strcmp(c, wanted)) zo_loginfo("qos", "queue discipline %s is not available, using %s", wanted, c);
      return c;
    }
  // Reached when none of the candidates is known to be there. pfifo is still named, so the leaf
  // lines always carry a discipline.
  zo_loginfo("qos", "queue discipline %s is not available, using pfifo", wanted);
  return "pfifo";
}

}  // namespace

char *qos_nfmark(char *buf, size_t size, long level) {
  // A negative level has to stop here, since the cast below would turn it into a huge positive
  // one.
  if (level < 0) {
    if (buf && size) buf[0] = 0;
    return buf;
  }
  return get_NFServiceMark(buf, size, "QOS", static_cast<unsigned long>(level));
}

std::string qos_nfmark(long level) {
  char buf[32];
  return qos_nfmark(buf, sizeof(buf), level);
}

char *get_tcfmark(char *buf, size_t size, long classid, int field) {
  if (!buf || !size) return buf;
  // Emptied first, so a class id outside 0..4095 or a field other than 1 and 2 yields "".
  buf[0] = 0;
  if (classid < 0 || classid > qos_mark_max) return buf;
  if (field == 1) zo_snprintf(buf, size, "0x%lx", classid);
  if (field == 2) zo_snprintf(buf, size, "0x%lx", qos_mark_max);
  return buf;
}

// For client 210, level 20 gives 214, while level 0 or an unlisted 55 gives 213, the client's own
// leaf.
long qos_client_mark(long c, long level) {
  for (const auto &l : client_leaves)
    if (l.level && l.level == level) return c + l.offset;
  return c + 3;
}

std::optional<long> qos_rate(const char *key) { return setting_int("qos", key, 1, 100000000L); }

int get_mtu_val(void) { return static_cast<int>(setting_int("qos", "wan_mtu", 576, 9000, 1500)); }

// The result is one of the literals here and never aqd itself, so it stays valid after the
// caller's string is gone.
const char *qos_leaf_discipline(const char *aqd) {
  for (const char *d : {"codel", "fq_codel", "pie"})
    if (aqd && !strcmp(aqd, d)) return d;
  return "sfq";
}

bool qos_has_imq(void) {
  if (const char *v = getenv("RC_BOARD_IMQ")) return !strcmp(v, "1");
  return f_exists("/sys/module/imq");
}

void qos_prepare_device(const char *name) {
  // An interface that already exists is left as it is, so repeated calls do no harm.
  if (qos_has_imq() || ifexists(name)) return;
  eval_va("ip", "link", "add", name, "type", "ifb");
}

// Only queues the line. Since tc runs the batch from top to bottom, a parent class must be queued
// before its children.
bool qos_tc(std::string_view fmt, std::initializer_list<conf_value> values) { return state().batch.line(fmt, values); }

const std::string &qos_tc_pending(void) { return state().batch.text(); }
bool qos_mark_match(void) { return state().mark_match; }
const std::vector<long> &qos_leaf_classes(void) { return state().leaves; }
const std::string &qos_up_dev(void) { return state().up_dev; }
const std::string &qos_down_dev(void) { return state().down_dev; }

// Drops the whole state, not just the batch: devices, leaf list, redirects and capability results
// go too, so init_qos has to run again before clients are added.
void qos_tc_reset(void) { state() = shaper(); }

bool qos_command_output(const char *const argv[], std::string &out) {
  const char dir[] = "/tmp/.qos", file[] = "/tmp/.qos/output";
  if (make_trusted_dir(dir, 0700) != 0) return false;
  // Output left by an earlier run must go first, or it could be read as this command's when the
  // new one writes nothing.
  remove_file(file);
  // The exit status is ignored on purpose: a probe run with failing lines still has output worth
  // reading. The path must match the file constant above.
  _evalpid(argv, ">/tmp/.qos/output", 0, nullptr);
  bool ok = read_trusted_file(file, out);
  remove_file(file);
  return ok;
}

int qos_tc_commit(void) {
  shaper &s = state();
  if (s.batch.text().empty()) return 0;
  // Stays -1 when the batch can't be written, so the caller sees a failure although tc never ran.
  // Because of -force, a nonzero status from tc can still mean that most lines took effect.
  int status = -1;
  if (write_file(batch_file, s.batch.text(), 0644) == 0) status = eval_va("tc", "-force", "-batch", batch_file);
  if (status != 0) zo_loginfo("qos", "tc did not take every line of %s (status %d)", batch_file, status);
  // Cleared after a failure as well, so a later commit doesn't replay these lines.
  s.batch = conf_text("qos");
  return status;
}

void qos_redirect(const char *dev, const char *to, const char *only_to) {
  shaper &s = state();
  if (!dev || !*dev || !valid_ifname(dev) || !to || !valid_ifname(to)) return;
  // A zero mask compares no bits, so this matches every packet.
  std::string match = "match u32 0 0";
  if (only_to) {
    std::optional<mac_addr> mac = parse_mac_addr(only_to);
    if (!mac) return;
    // The address is split into two bytes and four: 02:00:00:00:00:01 becomes 0x0200 at -14 and
    // 0x00000001 at -12.
    const std::array<uint8_t, 6> &m = mac->bytes;
    // The destination address sits in the 14 bytes of Ethernet header before the packet.
    match = strprintf("match u16 0x%02x%02x 0xffff at -14 match u32 0x%02x%02x%02x%02x 0xffffffff at -12", m[0], m[1],
                      m[2], m[3], m[4], m[5]);
  }
  // Only dev is compared, so the first target and address win. An interface has room for just one
  // ingress qdisc.
  for (const auto &d : s.redirected)
    if (d == dev) return;
  s.redirected.push_back(dev);
  // Ingress filters run before the firewall can mark the packet. The connmark action copies the
  // connection's saved mark onto it, which gives the mark filters on the target device something
  // to match.
  bool cm = s.connmark > 0;
  if (!cm && !s.connmark_said) {
    zo_loginfo("qos", "the kernel has no connmark action: downloads on %s are shaped in the default class", to);
    s.connmark_said = true;
  }
  qos_tc("qdisc add dev {} handle ffff: ingress", {dev_value(dev)});
  qos_tc("filter add dev {} parent ffff: protocol all prio 10 u32 {}{} action mirred egress redirect dev {}",
         {dev_value(dev), as_is(match, "match"), as_is(cm ? " action connmark" : "", "action"), dev_value(to)});
}

void deinit_qos(const char *wan_dev, const char *imq0, const char *imq1, const std::vector<std::string> &more_roots) {
  // A local batch, so lines already pending for the next commit are neither run nor lost.
  conf_text b("qos");
  std::vector<std::string> roots;
  for (const char *d : {wan_dev, imq0, imq1})
    if (d && *d) roots.emplace_back(d);
  for (const std::string &d : more_roots)
    if (std::find(roots.begin(), roots.end(), d) == roots.end()) roots.push_back(d);
  for (const std::string &d : roots)
    if (valid_ifname(d)) b.line("qdisc del dev {} root", {dev_value(d)});
  // The ingress redirects of an earlier start, on whichever interfaces they were.
  const std::string ifs = getIfLists();
  // Every interface is tried, as the list of redirects lives only in this process and may not
  // cover an earlier one's. Deletes fail where there is nothing to remove, hence -force and the
  // silent run.
  for (std::string_view w : rc_words(ifs))
    if (valid_ifname(w)) b.line("qdisc del dev {} ingress", {dev_value(w)});
  if (!b.text().empty() && write_file(batch_file, b.text(), 0644) == 0)
    eval_va_silence("tc", "-force", "-batch", batch_file);
  // Without this, qos_redirect would skip these interfaces and the new tree would get no download
  // traffic from them.
  state().redirected.clear();
}

int init_qos(const char *type, long uplink, long downlink, const char *wan_dev, int mtu, const char *imq0,
             const char *aqd, const char *imq1) {
  shaper &s = state();
  s.type = type && !strcmp(type, "hfsc") ? "hfsc" : "htb";
  // Adds the Ethernet header to the MTU so that one quantum covers a full frame: 1492 gives 1506,
  // and an MTU out of range gives 1514.
  s.quantum = (mtu >= 576 && mtu <= 9000 ? mtu : 1500) + 14;
  s.ipv6 = nvram_matchi("ipv6_enable", 1);
  s.devs.clear();
  bool lan_mode = imq1 && *imq1;
  // The name "xx" counts as no WAN device. In WAN mode only the download side is then shaped.
  bool have_wan = wan_dev && *wan_dev && strcmp(wan_dev, "xx") && valid_ifname(wan_dev) && ifexists(wan_dev);
  if (!imq0 || !valid_ifname(imq0) || uplink <= 0 || downlink <= 0) return -1;
  if (lan_mode) {
    if (!valid_ifname(imq1)) return -1;
    s.devs.push_back({imq1, uplink, true});
  } else if (have_wan) {
    s.devs.push_back({wan_dev, uplink, true});
  }
  s.devs.push_back({imq0, downlink, false});
  // The uplink is pushed before the downlink, so looking at the first entry is enough to tell
  // whether there is one.
  s.up_dev = s.devs.front().up ? s.devs.front().name : "";
  s.down_dev = imq0;
  const char *leaf = qos_leaf_discipline(aqd);
  const char *board_mark = getenv("RC_BOARD_U32_MARK");
  known_caps k = read_caps();
  // The probes replace the root qdisc of imq0 right away, so any earlier tree must already be
  // gone. The new tree is still only queued at that point and can't be disturbed.
  probe_caps(k, {"htb", s.type.c_str(), leaf, "sfq", "pfifo", board_mark ? nullptr : "u32mark",
                 qos_has_imq() ? nullptr : "connmark"},
             imq0);
  // Falls back before the general check below, so a kernel with htb alone still shapes when hfsc
  // was asked for.
  if (s.type == "hfsc" && !kernel_has(k, "hfsc")) {
    zo_loginfo("qos", "the kernel has no hfsc queueing discipline: shaping with htb");
    s.type = "htb";
  }
  if (!kernel_has(k, s.type.c_str())) {
    zo_loginfo("qos", "the kernel has no %s queueing discipline: nothing to shape with", s.type.c_str());
    return -1;
  }
  s.leaf = pick_leaf(k, leaf);
  s.mark_match = board_mark ? !strcmp(board_mark, "1") : kernel_has(k, "u32mark");
  if (!s.mark_match)
    zo_loginfo("qos", "the kernel's u32 classifier has no mark match: classes are set by the CLASSIFY target");
  s.connmark = kernel_has(k, "connmark");
  // Starts again with the five levels; add_client_classes appends each client's leaves.
  s.leaves.clear();
  for (const auto &l : levels) s.leaves.push_back(l.level);

  for (const auto &d : s.devs) {
    qos_tc("qdisc add dev {} root handle 1: {} default 30", {dev_value(d.name), as_is(s.type, "qos_type")});
    class_line(s, d.name, "1:", 1, d.rate, d.rate, -1);
    for (const auto &l : levels) {
      // On a 10000 kbit/s line the levels are guaranteed 3000, 2500, 2000, 1500 and 1000. The
      // ceiling is the full line, so a busy level can borrow what the others leave idle.
      class_line(s, d.name, "1:1", l.level, share_of(d.rate, l.share), d.rate, l.prio);
      leaf_line(s, d.name, l.level);
    }
  }
  if (!qos_has_imq() && have_wan && !lan_mode) qos_redirect(wan_dev, imq0);
  return 0;
}

int add_client_classes(long c, long up, long down, long /*lan*/, long level) {
  shaper &s = state();
  // The last leaf, c + 6, must still fit the 12-bit mark. In steps of 10 from 210 that leaves room
  // for 388 clients, the last being 4080.
  if (c < qos_first_client || c + 6 > qos_mark_max) {
    zo_loginfo("qos", "no room for client class %ld: at most %ld clients", c,
               (qos_mark_max - 6 - qos_first_client) / 10 + 1);
    return -1;
  }
  for (const auto &d : s.devs) {
    long want = d.up ? up : down;
    // Zero, or a rate at or above the line's, means the line's own rate.
    long rate = want > 0 && want < d.rate ? want : d.rate;
    // Rate and ceiling are equal, so a client can't borrow beyond its own rate.
    class_line(s, d.name, "1:1", c, rate, rate, -1);
    std::string parent = strprintf("1:%ld", c);
    for (const auto &l : client_leaves) {
      long minor = c + l.offset;
      // A client rate of 4000 splits into 1000, 800, 600, 600, 600 and 400, each able to grow to
      // 4000. Only the client's own leaf takes its priority from the level argument.
      class_line(s, d.name, parent, minor, share_of(rate, l.share), rate, prio_of(l.level ? l.level : level));
      leaf_line(s, d.name, minor);
      mark_filters(s, d.name, minor, 20, 21);
    }
  }
  // Done once, outside the device loop, because the class numbers are the same on every device.
  for (const auto &l : client_leaves) s.leaves.push_back(c + l.offset);
  return 0;
}
