/*
 * Parses a catalogue of router configurations, boots and checks each one, and reports the outcome
 * as a table or JSON. parse_catalogue turns the text into rows; run_sweep forks a child per row,
 * which calls run_row and sends its row_result back through a pipe with encode, and the parent
 * rebuilds it with decode. Within run_row the order matters: setup, boot, lease, WAN and internet
 * checks, the scan from the ISP side, process and log checks, shutdown, teardown, and last the
 * matching of failures against the row's known ones. print_sweep and sweep_json only read the
 * finished results.
 */
#include "sweep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "sandbox_layout.h"

namespace vrouter {

// The position in this list is the identity of an invariant: the enum below, the invariants vector
// of a row_result and the lines of the child's pipe all count in this order. A new name needs its
// enum value at the same place.
const char *const k_invariants[] = {"boot", "lease", "name", "internet", "wan-scan", "daemons", "started", "feature", "stop"};
const size_t k_invariant_count = sizeof k_invariants / sizeof k_invariants[0];

namespace {

enum { inv_boot, inv_lease, inv_name, inv_internet, inv_scan, inv_daemons, inv_started, inv_feature, inv_stop };

std::string trim(const std::string &s) {
  // An all-blank string makes find_first_not_of return npos, which has to be caught before the
  // substr.
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> words_of(const std::string &s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = s.find_first_not_of(" \t", pos)) != std::string::npos) {
    size_t end = s.find_first_of(" \t", pos);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// ---- the scan from the WAN side ----

// UDP probes a daemon answers: DNS, SNMP (community public), SSDP, NAT-PMP, NTP, TFTP, OpenVPN.
struct udp_probe {
  int port;
  std::string payload;
};

std::vector<udp_probe> udp_probes() {
  static const char dns_query[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x08internet\x04test\x00\x00\x01\x00\x01";
  static const char snmp_get[] =
      "\x30\x26\x02\x01\x01\x04\x06public\xa0\x19\x02\x01\x01\x02\x01\x00\x02\x01\x00\x30\x0e\x30\x0c\x06\x08"
      "\x2b\x06\x01\x02\x01\x01\x01\x00\x05\x00";
  // The payloads hold NUL bytes, so the length comes from sizeof less the literal's own
  // terminator; building the string from a bare pointer would stop at the first NUL.
  std::string dns(dns_query, sizeof dns_query - 1), snmp(snmp_get, sizeof snmp_get - 1);
  std::string ssdp = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
  std::string natpmp("\x00\x00", 2);
  std::string ntp(48, '\0');
  ntp[0] = 0x1b;
  std::string tftp("\x00\x01x\x00octet\x00", 10);
  std::string ovpn("\x38\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00\x00", 14);
  return {{53, dns}, {161, snmp}, {1900, ssdp}, {5351, natpmp}, {123, ntp}, {69, tftp}, {1194, ovpn}};
}

std::vector<int> tcp_ports() {
  std::vector<int> p;
  // This makes 1024 low ports plus the 20 listed ones, 1044 per address. A service on a port
  // outside this list goes unnoticed by the scan.
  for (int i = 1; i <= 1024; i++) p.push_back(i);
  for (int i : {1194, 1701, 1723, 1900, 2000, 2222, 3128, 5000, 5060, 5431, 7547, 8000, 8008, 8080, 8081, 8443, 8888,
                9000, 9090, 49152})
    p.push_back(i);
  return p;
}

// What of (label, address) answers from the network namespace of pid `from`: "label tcp 22".
std::vector<std::string> scan(pid_t from, const std::vector<std::pair<std::string, std::string>> &targets) {
  std::vector<std::string> found;
  // One socket per probe, all at once.
  rlimit lim{16384, 16384};
  // With 1044 TCP ports and 7 UDP probes per target, three targets can hold 3153 descriptors open
  // together, more than the common soft limit of 1024.
  setrlimit(RLIMIT_NOFILE, &lim);
  // setns moves only the calling thread into the other network namespace, so the scan runs on a
  // throwaway thread and the rest of the process stays where it was. The thread fills found
  // without a lock, which works because the caller reads it only after join.
  std::thread t([&] {
    int ns = open(("/proc/" + std::to_string(from) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      // The fault is returned as if it were a finding. No `open` entry can equal this text, so
      // run_row reports it as a wan-scan failure instead of taking an empty scan for a pass.
      found.push_back("scan: cannot enter the ISP's network: " + std::string(strerror(errno)));
      if (ns >= 0) close(ns);
      return;
    }
    close(ns);
    struct probe {
      int fd;
      std::string what;
      bool udp;
    };
    std::vector<probe> probes;
    std::vector<int> ports = tcp_ports();
    for (const auto &[label, addr] : targets) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) continue;
      for (int port : ports) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sa.sin_port = htons(uint16_t(port));
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
          found.push_back(label + " tcp " + std::to_string(port));
          close(fd);
          continue;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect; the outcome is read later
        // through SO_ERROR. Other errors settle the port as not reached.
        if (errno != EINPROGRESS) {
          close(fd);
          continue;
        }
        probes.push_back({fd, label + " tcp " + std::to_string(port), false});
      }
      for (const udp_probe &u : udp_probes()) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sa.sin_port = htons(uint16_t(u.port));
        // Connecting a UDP socket sends nothing, but it limits recv to datagrams from that address
        // and port, and lets an ICMP "port unreachable" come back as a socket error.
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            send(fd, u.payload.data(), u.payload.size(), 0) < 0) {
          close(fd);
          continue;
        }
        probes.push_back({fd, label + " udp " + std::to_string(u.port), true});
      }
    }
    // Dropped probes time out: two seconds for all of them at once.
    double until = now_s() + 2;
    std::vector<bool> done(probes.size(), false);
    for (;;) {
      std::vector<pollfd> p;
      std::vector<size_t> idx;
      for (size_t i = 0; i < probes.size(); i++)
        if (!done[i]) {
          // A TCP socket becomes writable when its connect ends, well or badly; a UDP one becomes
          // readable when an answer comes.
          p.push_back({probes[i].fd, short(probes[i].udp ? POLLIN : POLLOUT), 0});
          idx.push_back(i);
        }
      double left = until - now_s();
      if (p.empty() || left <= 0) break;
      // The added millisecond keeps a remainder such as 0.4 ms from being cut to a timeout of 0
      // and spinning. A timeout or an interrupted poll goes round again, where the deadline check
      // decides.
      if (poll(p.data(), p.size(), int(left * 1000) + 1) <= 0) continue;
      for (size_t k = 0; k < p.size(); k++) {
        if (!p[k].revents) continue;
        probe &pr = probes[idx[k]];
        // Settled whatever the result, because a refused connection would otherwise wake every
        // later poll at once.
        done[idx[k]] = true;
        if (pr.udp) {
          char buf[2048];
          // An empty datagram counts as an answer too, hence >= 0. An error event also wakes the
          // socket, but then recv returns -1 and nothing is recorded.
          if (recv(pr.fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) found.push_back(pr.what);
        } else {
          int e = 0;
          socklen_t l = sizeof e;
          // A pending error of 0 means the handshake completed; a refused port shows ECONNREFUSED
          // here.
          if (getsockopt(pr.fd, SOL_SOCKET, SO_ERROR, &e, &l) == 0 && e == 0) found.push_back(pr.what);
        }
      }
    }
    for (const probe &pr : probes) close(pr.fd);
  });
  t.join();
  return found;
}

// ---- checks ----

std::vector<std::string> check_env(machine &m, const report &r) {
  return {"WAN_IP=" + r.wan_ipaddr, "LAN_IP=" + nvram_get(m, "lan_ipaddr"), "CLIENT_IP=" + r.lan_ip,
          std::string("ISP_IP=") + k_isp_addr, std::string("INTERNET_IP=") + k_internet_addr};
}

sandbox_core::run_result run_on(machine &m, const std::string &party_name, const std::string &cmd,
                                const std::vector<std::string> &env) {
  // The new line before the closing brace ends the command even when it finishes with a shell
  // comment, which would otherwise swallow the brace. Standard error is merged so that a failed
  // check can quote both streams in order.
  std::string both = "{ " + cmd + "\n} 2>&1";
  if (party_name == "client") return exec_client(m, 0, both, 20000, env);
  party p = party::router;
  party_from_name(party_name, p);
  sandbox_core::run_options o;
  o.party = m.parties[int(p)];
  o.timeout_ms = 20000;
  o.env = env;
  return sandbox_core::run(m.sb, {"/bin/sh", "-c", both}, o);
}

// Keeps every reason for an invariant: the first sets the status and text, later ones are joined
// on, as in "setup: x; WAN up: y".
void fail(row_result &res, int inv, const std::string &why) {
  invariant_result &i = res.invariants[size_t(inv)];
  if (i.status == "failed") {
    i.why += "; " + why;
    return;
  }
  i.status = "failed";
  i.why = why;
}

}  // namespace

// Known and skipped invariants do not fail a row; only the status "failed" does.
bool row_result::ok() const {
  for (const invariant_result &i : invariants)
    if (i.status == "failed") return false;
  return true;
}

// Goes on after a faulty line, so one call gathers all the faults in err. Rows read so far stay in
// out even when the result is false.
bool parse_catalogue(const std::string &text, const std::string &name, sweep_catalogue &out, std::string &err) {
  std::vector<sweep_row::known_failure> global;
  sweep_row *row = nullptr;
  int lineno = 0;
  bool ok = true;
  size_t pos = 0;
  auto bad = [&](const std::string &why) {
    err += name + ":" + std::to_string(lineno) + ": " + why + "\n";
    ok = false;
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string l = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    lineno++;
    if (l.empty() || l[0] == '#') continue;
    if (l[0] == '[') {
      if (l.back() != ']' || l.size() < 3) {
        bad("not [name]: " + l);
        continue;
      }
      out.rows.push_back({});
      // Taken afresh after each push_back, since growing the vector may move the rows and leave
      // the old pointer dangling.
      row = &out.rows.back();
      row->name = l.substr(1, l.size() - 2);
      // Copied here rather than looked up later. The global list is complete by now, because it
      // grows only while row is still null.
      row->known = global;
      continue;
    }
    std::vector<std::string> w = words_of(l);
    const std::string &verb = w[0];
    // The line after its first n words, with the spacing inside the remainder kept, which joining
    // w again would lose: for "check client echo 'a  b'", rest(2) gives "echo 'a  b'".
    auto rest = [&](size_t n) {
      size_t p = 0;
      for (size_t i = 0; i < n; i++) {
        p = l.find_first_not_of(" \t", p);
        p = l.find_first_of(" \t", p);
      }
      return p == std::string::npos ? std::string() : trim(l.substr(p));
    };
    if (verb == "known") {
      size_t colon = l.find(':');
      // Only the first colon separates, so TEXT may contain more of them: "known wan-scan 8080: a:
      // b" gives the invariant wan-scan, the word 8080 and the text "a: b". Without a colon the
      // head is empty and the size check rejects the line.
      std::vector<std::string> head = words_of(colon == std::string::npos ? "" : l.substr(0, colon));
      if (head.size() < 2 || head.size() > 3 ||
          std::find(k_invariants, k_invariants + k_invariant_count, head[1]) == k_invariants + k_invariant_count) {
        bad("not known INVARIANT [WORD]: TEXT: " + l);
        continue;
      }
      sweep_row::known_failure k{head[1], head.size() == 3 ? head[2] : "", trim(l.substr(colon + 1)), row == nullptr};
      (row ? row->known : global).push_back(k);
      continue;
    }
    if (!row) {
      bad("a setting before the first [name]: " + l);
      continue;
    }
    if (verb == "daemons") {
      row->daemons.insert(row->daemons.end(), w.begin() + 1, w.end());
    } else if (verb == "check" || verb == "setup") {
      party p;
      if (w.size() < 3 || !party_from_name(w[1], p) || p == party::router) {
        if (!(w.size() >= 3 && w[1] == "router")) {
          bad(verb + " wants PARTY CMD: " + l);
          continue;
        }
      }
      (verb == "check" ? row->checks : row->setups).push_back({w[1], rest(2)});
    } else if (verb == "open") {
      if (w.size() != 4 || (w[1] != "wan" && w[1] != "lan" && w[1] != "client") || (w[2] != "tcp" && w[2] != "udp")) {
        bad("open wants wan|lan|client tcp|udp PORT: " + l);
        continue;
      }
      // Must have the same form as the strings scan returns, such as "wan tcp 8080", because
      // run_row compares the two as plain text.
      row->open.push_back(w[1] + " " + w[2] + " " + w[3]);
    } else if (l.find('=') != std::string::npos && l[0] != '=' && l.find('=') < l.find_first_of(" \t")) {
      row->nvram.push_back(l);
    } else {
      bad("not KEY=VALUE, daemons, check, setup, open or known: " + l);
    }
  }
  std::set<std::string> names;
  for (const sweep_row &r : out.rows)
    if (!names.insert(r.name).second) {
      err += name + ": [" + r.name + "] twice\n";
      ok = false;
    }
  return ok;
}

// Works in the calling process and raises its descriptor limit through scan; run_sweep therefore
// calls it in a child. An invariant starts as "ok" and changes only when a step below says so.
row_result run_row(const sweep_row &row, const config &base) {
  row_result res;
  res.name = row.name;
  res.invariants.resize(k_invariant_count);
  double t0 = now_s();
  config cfg = base;
  // Rows run side by side, so their step lines would mix; run_sweep prints one line per finished
  // row instead.
  cfg.progress = nullptr;
  cfg.nvram = row.nvram;
  machine m;
  report r;
  std::string err;
  if (!setup(m, cfg, err)) {
    fail(res, inv_boot, "setup: " + trim(err));
  } else {
    // These run before boot, when there is no lease or WAN address yet, hence the empty
    // environment.
    for (const sweep_row::command &c : row.setups) {
      sandbox_core::run_result s = run_on(m, c.party, c.cmdline, {});
      if (s.status != 0) fail(res, inv_boot, "setup " + c.party + " " + c.cmdline + ": " + trim(s.out));
    }
    bool booted = boot(m, r);
    if (!booted) fail(res, inv_boot, r.failed + ": " + r.why);
    bool lan = booted && client_lease(m, r);
    bool wan = booted && wait_wan(m, r);
    if (!lan) fail(res, inv_lease, booted ? r.why : "no boot");
    if (booted && !wan) fail(res, inv_boot, "WAN up: " + r.why);
    // wait_wan sets the note only when wan_proto is disabled and the WAN port did join the LAN
    // bridge. A disabled WAN whose port is missing from the bridge leaves it empty and counts as a
    // failure.
    bool bridged = !r.wan_note.empty();
    bool inet = lan && wan && !bridged && client_internet(m, r);
    if (bridged) {
      res.invariants[inv_name].status = res.invariants[inv_internet].status = "skipped";
      res.invariants[inv_name].why = res.invariants[inv_internet].why = "no WAN (wan_proto=disabled)";
    } else {
      // Relies on client_internet having filled resolved and resolve_note. If that call was left
      // out for want of a lease or WAN, both are empty and the reason becomes "not resolved".
      if (r.resolved != k_internet_addr)
        fail(res, inv_name, r.resolved.empty() ? (r.resolve_note.empty() ? "not resolved" : r.resolve_note)
                                               : "resolved to " + r.resolved);
      if (!inet) fail(res, inv_internet, lan && wan ? r.why : "no lease or no WAN");
    }
    std::vector<std::string> env = check_env(m, r);
    if (booted) {
      // Something to find on the LAN client: a web server.
      exec_client(m, 0, "mkdir -p /var/lanweb && echo lan-client > /var/lanweb/index.html && busybox httpd -p 8000 -h /var/lanweb");
      // The feature's own effect: each check passes within its bound.
      for (const sweep_row::command &c : row.checks) {
        // Declared outside the lambda so that it keeps the last attempt, whose output and status
        // go into the failure text.
        sandbox_core::run_result s;
        bool passed = wait_until(m, "check", 20, [&] {
          s = run_on(m, c.party, c.cmdline, env);
          return s.status == 0;
        });
        if (!passed) {
          std::string out = trim(s.out);
          // The end of the output usually holds the error: 1000 characters become "..." and the
          // last 300.
          if (out.size() > 300) out = "..." + out.substr(out.size() - 300);
          fail(res, inv_feature, c.party + ": " + c.cmdline + ": status " + std::to_string(s.status) +
                                     (out.empty() ? "" : ": " + out));
        }
      }
      // The WAN side: an ISP host that routes the LAN's range through the router.
      std::string lan_ip = nvram_get(m, "lan_ipaddr"), lan_mask = nvram_get(m, "lan_netmask");
      std::vector<std::pair<std::string, std::string>> targets;
      if (!bridged && !r.wan_ipaddr.empty() && r.wan_ipaddr != "0.0.0.0") {
        targets.push_back({"wan", r.wan_ipaddr});
        in_addr a{}, mk{};
        if (inet_pton(AF_INET, lan_ip.c_str(), &a) == 1 && inet_pton(AF_INET, lan_mask.c_str(), &mk) == 1) {
          in_addr net{a.s_addr & mk.s_addr};
          int bits = __builtin_popcount(ntohl(mk.s_addr));
          char n[INET_ADDRSTRLEN];
          inet_ntop(AF_INET, &net, n, sizeof n);
          exec(m, party::isp, "ip route replace " + std::string(n) + "/" + std::to_string(bits) + " via " + r.wan_ipaddr);
        }
        targets.push_back({"lan", lan_ip});
        if (!r.lan_ip.empty()) targets.push_back({"client", r.lan_ip});
      }
      if (targets.empty()) {
        res.invariants[inv_scan].status = "skipped";
        res.invariants[inv_scan].why = "no WAN address to scan";
      }
      std::vector<std::string> reached = targets.empty() ? std::vector<std::string>{} : scan(m.parties[int(party::isp)], targets);
      std::string unexpected;
      // An `open` entry permits an answer but does not demand one: a listed port that stays silent
      // is no failure here. A row that needs the port to work should say so with a check.
      for (const std::string &f : reached)
        if (std::find(row.open.begin(), row.open.end(), f) == row.open.end())
          unexpected += (unexpected.empty() ? "" : ", ") + f;
      if (!unexpected.empty()) fail(res, inv_scan, "the WAN side reaches " + unexpected);

      // Every daemon asked for runs: as rc status says it, for the service that runs it, else as the
      // process table has it.
      std::string missing;
      std::string status = sandbox_core::run(m.sb, {"/sbin/rc", "status", "--json"}, {}).out;
      for (const std::string &d : row.daemons) {
        // The record is the text from the process name up to the next '}', so the state is found
        // only if it follows the name in the same object. A daemon that the status does not list
        // is looked up with pidof.
        size_t at = status.find("\"process\": \"" + d + "\"");
        std::string rec = at == std::string::npos ? "" : status.substr(at, status.find('}', at) - at);
        bool running = rec.empty() ? sandbox_core::run(m.sb, {"pidof", d}, {}).status == 0
                                   : rec.find("\"state\": \"running\"") != std::string::npos;
        if (!running) {
          size_t st = rec.find("\"state\": \"");
          // The 10 is the length of "state": " with its quotes, which leaves the bare word, as in
          // "foo (stopped)".
          missing += (missing.empty() ? "" : ", ") + d +
                     (st == std::string::npos ? "" : " (" + rec.substr(st + 10, rec.find('"', st + 10) - st - 10) + ")");
        }
      }
      if (!missing.empty()) fail(res, inv_daemons, "not running: " + missing);

      // A start in the log is a program that exists.
      read_log(m, r);
      std::set<std::string> programs, absent;
      for (const std::string &l : r.log) {
        size_t at = l.find(": starting ");
        if (at == std::string::npos) continue;
        // Skips the 11 characters of ": starting ", so "rc: starting foo -d" yields foo. The set
        // then asks about each program once, however often it was started.
        std::vector<std::string> w = words_of(l.substr(at + 11));
        if (!w.empty()) programs.insert(w[0]);
      }
      for (const std::string &p : programs) {
        sandbox_core::run_options o;
        o.timeout_ms = 10000;
        // The name is passed as $1, with "sh" filling $0, so the shell does not interpret
        // characters that came from the log.
        if (sandbox_core::run(m.sb, {"/bin/sh", "-c", "command -v \"$1\" >/dev/null", "sh", p}, o).status != 0)
          absent.insert(p);
      }
      std::string list;
      for (const std::string &p : absent) list += (list.empty() ? "" : ", ") + p;
      if (!list.empty()) fail(res, inv_started, "logged as started, not installed: " + list);
    }
    if (booted) {
      // Comes after all other checks, because it stops the services they look at.
      if (!shutdown(m, r) || !r.left.empty()) {
        std::string left;
        for (const std::string &p : r.left) left += (left.empty() ? "" : ", ") + p;
        fail(res, inv_stop, left.empty() ? r.why : "still running: " + left);
      }
    } else {
      res.invariants[inv_stop].status = "skipped";
    }
    // A failure's reason with the router's own words.
    if (!res.ok() && !r.explain.empty()) {
      std::string why;
      // explain runs from oldest to newest, so with 5 lines this starts at index 2 and takes the
      // last three.
      for (size_t i = r.explain.size() > 3 ? r.explain.size() - 3 : 0; i < r.explain.size(); i++)
        why += " | " + r.explain[i];
      for (invariant_result &i : res.invariants)
        if (i.status == "failed" && (&i - res.invariants.data() == inv_boot || &i - res.invariants.data() == inv_lease ||
                                     &i - res.invariants.data() == inv_internet))
          i.why += " (log:" + why + ")";
    }
  }
  // Reached on every path, also when setup failed halfway, so that the sandbox is stopped and the
  // boot follower's thread joined.
  teardown(m);
  // Failures a later change mends, with its words; a row's own marking that no longer fails is
  // said, so that it goes.
  std::vector<bool> used(row.known.size(), false);
  // Runs once all reasons are complete, so WORD may match any of the joined reasons or the log
  // lines added above. The first marking that fits is the one counted as used.
  for (size_t i = 0; i < k_invariant_count; i++) {
    invariant_result &ir = res.invariants[i];
    if (ir.status != "failed") continue;
    for (size_t k = 0; k < row.known.size(); k++) {
      const sweep_row::known_failure &kf = row.known[k];
      if (kf.invariant == k_invariants[i] && (kf.word.empty() || ir.why.find(kf.word) != std::string::npos)) {
        ir.status = "known";
        ir.why = "known: " + kf.text + " (" + ir.why + ")";
        used[k] = true;
        break;
      }
    }
  }
  // A global marking is left out, since it is given for all rows and need not fail in each of
  // them.
  for (size_t k = 0; k < row.known.size(); k++)
    if (!used[k] && !row.known[k].global)
      res.stale.push_back(row.known[k].invariant + ": " + row.known[k].text);
  res.seconds = now_s() - t0;
  return res;
}

namespace {

// A row's result through a pipe: one line per invariant, "status\twhy" (new lines as blanks).
std::string encode(const row_result &r) {
  std::string o = std::to_string(r.seconds) + "\n";
  for (const invariant_result &i : r.invariants) {
    std::string why = i.why;
    for (char &c : why)
      if (c == '\n' || c == '\t') c = ' ';
    o += i.status + "\t" + why + "\n";
  }
  for (const std::string &s : r.stale) o += "stale\t" + s + "\n";
  return o;
}

row_result decode(const std::string &name, const std::string &text) {
  row_result r;
  r.name = name;
  r.invariants.resize(k_invariant_count);
  size_t pos = 0, n = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (first) {
      r.seconds = atof(l.c_str());
      first = false;
      continue;
    }
    size_t tab = l.find('\t');
    // Lines past the last invariant are the stale markings; the 6 skips "stale" and its tab.
    if (n >= k_invariant_count) {
      if (l.rfind("stale\t", 0) == 0) r.stale.push_back(l.substr(6));
      continue;
    }
    r.invariants[n].status = l.substr(0, tab);
    r.invariants[n].why = tab == std::string::npos ? "" : l.substr(tab + 1);
    n++;
  }
  // A child that crashed or was killed before writing its result leaves too few lines. Invariants
  // that arrived are kept, and boot is marked failed so that the row cannot pass by its defaults.
  if (n < k_invariant_count) {
    r.invariants[inv_boot].status = "failed";
    r.invariants[inv_boot].why = "the run of this configuration ended without a result";
  }
  return r;
}

}  // namespace

// Up to `jobs` children run at once and may finish in any order; each result goes into the slot of
// its row, so the returned vector follows the catalogue.
std::vector<row_result> run_sweep(const sweep_catalogue &cat, const config &base, int jobs) {
  struct running {
    pid_t pid;
    int fd;
    size_t row;
    std::string out;
  };
  std::vector<row_result> results(cat.rows.size());
  std::vector<running> now;
  size_t next = 0, finished = 0;
  if (jobs < 1) jobs = 1;
  while (finished < cat.rows.size()) {
    while (next < cat.rows.size() && int(now.size()) < jobs) {
      int p[2];
      // Close-on-exec keeps programs that the child executes from inheriting the write end, which
      // would hold back the end of file the parent waits for.
      if (pipe2(p, O_CLOEXEC) != 0) break;
      // Unwritten stdio buffers would be copied by fork and could then be printed twice.
      fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        close(p[0]);
        std::string s = encode(run_row(cat.rows[next], base));
        sandbox_write_all(p[1], s.data(), s.size());
        // _exit skips the exit handlers and stdio flushing inherited from the parent.
        _exit(0);
      }
      // The parent has to drop its own write end, or read would never report the end of the
      // child's output.
      close(p[1]);
      if (pid < 0) {
        close(p[0]);
        break;
      }
      now.push_back({pid, p[0], next, ""});
      next++;
    }
    std::vector<pollfd> pf;
    for (const running &r : now) pf.push_back({r.fd, POLLIN, 0});
    if (poll(pf.data(), pf.size(), -1) <= 0) continue;
    // Goes backwards because pf and now share indexes: erasing entry i moves only the entries
    // behind it, which have been dealt with.
    for (size_t i = now.size(); i-- > 0;) {
      if (!pf[i].revents) continue;
      char buf[4096];
      ssize_t n = read(now[i].fd, buf, sizeof buf);
      if (n > 0) {
        now[i].out.append(buf, size_t(n));
        continue;
      }
      // Apart from an interrupted read, zero or an error means the child's output is over; it is
      // then reaped, so no zombie stays behind.
      if (n < 0 && errno == EINTR) continue;
      close(now[i].fd);
      while (waitpid(now[i].pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      row_result r = decode(cat.rows[now[i].row].name, now[i].out);
      if (base.progress) {
        fprintf(base.progress, "  %-28s %s (%.0f s)\n", r.name.c_str(), r.ok() ? "ok" : "FAILED", r.seconds);
        fflush(base.progress);
      }
      results[now[i].row] = r;
      finished++;
      now.erase(now.begin() + long(i));
    }
  }
  return results;
}

void print_sweep(FILE *to, const std::vector<row_result> &results) {
  fprintf(to, "%-28s", "configuration");
  for (size_t i = 0; i < k_invariant_count; i++) fprintf(to, " %-9s", k_invariants[i]);
  fprintf(to, " %6s\n", "time");
  int failed = 0, known = 0;
  for (const row_result &r : results) {
    fprintf(to, "%-28s", r.name.c_str());
    for (const invariant_result &i : r.invariants) {
      const char *mark = i.status == "ok" ? "ok" : i.status == "known" ? "known" : i.status == "skipped" ? "-" : "FAILED";
      fprintf(to, " %-9s", mark);
      known += i.status == "known";
    }
    fprintf(to, " %5.0fs\n", r.seconds);
    failed += !r.ok();
  }
  bool any = false;
  for (const row_result &r : results)
    for (size_t i = 0; i < r.invariants.size(); i++) {
      const invariant_result &ir = r.invariants[i];
      // A skipped invariant is listed only if it has a reason. The stop check of a router that did
      // not boot has none and shows just "-" in the table.
      if (ir.status != "failed" && ir.status != "known" && !(ir.status == "skipped" && !ir.why.empty())) continue;
      if (!any) fprintf(to, "\n");
      any = true;
      fprintf(to, "%s: %s: %s%s\n", r.name.c_str(), k_invariants[i], ir.status == "failed" ? "FAILED: " : "",
              ir.why.c_str());
    }
  for (const row_result &r : results)
    for (const std::string &s : r.stale) fprintf(to, "%s: marked known, but passes now: %s\n", r.name.c_str(), s.c_str());
  // Passed and failed count configurations, while known counts invariants: a row with two known
  // failures adds 2 there and still counts as passed.
  fprintf(to, "\n%zu configurations: %zu passed, %d failed; %d known failures\n", results.size(),
          results.size() - size_t(failed), failed, known);
}

// The overall "ok" follows row_result::ok, so known failures leave it true, as does an empty list
// of results. Stale markings appear only in the printed table's notes.
std::string sweep_json(const std::vector<row_result> &results) {
  auto str = [](const std::string &s) { return json_quote(s); };
  bool all = true;
  for (const row_result &r : results) all &= r.ok();
  std::string o = "{\n  \"ok\": " + std::string(all ? "true" : "false") + ",\n  \"configurations\": [";
  for (size_t k = 0; k < results.size(); k++) {
    const row_result &r = results[k];
    char secs[32];
    snprintf(secs, sizeof secs, "%.1f", r.seconds);
    o += std::string(k ? "," : "") + "\n    {\"name\": " + str(r.name) + ", \"ok\": " + (r.ok() ? "true" : "false") +
         ", \"seconds\": " + secs + ", \"invariants\": {";
    for (size_t i = 0; i < r.invariants.size(); i++)
      o += std::string(i ? ", " : "") + str(k_invariants[i]) + ": {\"status\": " + str(r.invariants[i].status) +
           ", \"why\": " + str(r.invariants[i].why) + "}";
    o += "}}";
  }
  return o + "\n  ]\n}\n";
}

}  // namespace vrouter
