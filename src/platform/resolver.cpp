// A stub resolver: the hosts file, then one A question at a time to the resolver file's servers.
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/net_socket.h"
#include "platform/strings.h"

namespace {

// Turns a host name into an IPv4 address by plain text scanning and hand-built DNS messages. The
// hosts text is searched first; on a miss the resolver text yields servers, search domains and
// limits, from which the candidate names are made. Each candidate becomes one query, sent to the
// servers in turn for a number of rounds, and every datagram received goes through the reply
// parser before it counts. The parsers work on the text or bytes given to them, so they run
// without files or a network. No state is kept between calls.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The blank-separated words of one line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) i++;
    // A run of trailing blanks leaves i equal to start, so no word is ever empty and callers may
    // read w[0][0]. The words are views into the line and live only as long as its text.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls each once per line, without the newline. A last line with no newline still counts, an
// empty text gives no call, and "a\n" gives one. The callback cannot stop the walk.
template <typename Each>
void each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    each(line);
  }
}

// A decimal option value, clamped to [lo, hi]; def when it is not a number.
int option_value(std::string_view v, int def, int lo, int hi) {
  // Six digits at most keep n below 1000000, so the sum cannot overflow an int.
  if (v.empty() || v.size() > 6) return def;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return def;
    n = n * 10 + (c - '0');
  }
  // With hi 5, "9" becomes 5, while "x" has already returned def.
  return n < lo ? lo : n > hi ? hi : n;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares ASCII letters without regard to case and ignores one trailing dot on either side, so
// "VPN.example." equals "vpn.example".
bool same_name(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Network byte order: 0x12 0x34 reads as 0x1234. The caller must have checked that two bytes are
// there.
uint16_t get16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

// The name at offset at of msg, dotted; at is moved past it (past the first pointer when it is
// compressed). False when it runs off the message or loops.
bool read_name(const unsigned char *msg, size_t len, size_t &at, std::string &out) {
  out.clear();
  size_t p = at;
  bool jumped = false;
  // Only pointers count as hops. Plain labels always move p forward and end at len or at the 255
  // limit, so the hop count is what stops a pointer cycle.
  for (int hops = 0; hops < 64;) {
    if (p >= len) return false;
    unsigned n = msg[p];
    if (n == 0) {
      if (!jumped) at = p + 1;
      return out.size() <= 255;
    }
    if ((n & 0xc0) == 0xc0) {
      if (p + 1 >= len) return false;
      // The caller continues after the first pointer, two bytes long, wherever the rest of the
      // name is stored; later jumps must not touch at.
      if (!jumped) at = p + 2;
      jumped = true;
      // The low 14 bits are an offset from the start of the message: 0xc0 0x0c leads to byte 12.
      p = size_t(n & 0x3f) << 8 | msg[p + 1];
      hops++;
      continue;
    }
    // A length byte with just one of the top two bits set is neither a label nor a pointer and is
    // refused.
    if (n & 0xc0 || p + 1 + n > len) return false;
    if (!out.empty()) out += '.';
    out.append(reinterpret_cast<const char *>(msg + p + 1), n);
    if (out.size() > 255) return false;
    p += 1 + n;
  }
  return false;
}

constexpr uint16_t k_type_a = 1, k_type_cname = 5, k_class_in = 1;

// Asks one server; the reply's answer, or not_a_reply when none came in time.
dns_answer ask(const resolver_conf::server &srv, const std::string &query, std::string_view name,
               uint16_t id, int timeout_s) {
  sockaddr_storage ss{};
  socklen_t sslen;
  if (srv.family == AF_INET6) {
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(53);
    s6->sin6_addr = srv.addr6;
    sslen = sizeof(*s6);
  } else {
    auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(53);
    s4->sin_addr = srv.addr;
    sslen = sizeof(*s4);
  }
  // Connected: the kernel hands over only datagrams from the server's own address and port, from
  // a source port it picked at random.
  scoped_socket s(srv.family, SOCK_DGRAM, 0);
  // The empty result is not_a_reply, the default kind, so a local failure makes the caller go on
  // to the next server just as silence does.
  if (s.fd < 0 || connect(s.fd, reinterpret_cast<sockaddr *>(&ss), sslen) < 0) return {};
  if (send(s.fd, query.data(), query.size(), 0) != ssize_t(query.size())) return {};
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long budget_ms = long(timeout_s) * 1000;
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2000 - 800 =
    // 1200 ms.
    long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= budget_ms) return {};
    pollfd pfd{s.fd, POLLIN, 0};
    // The time left is at least 1 ms here, so poll never gets a negative timeout, which would wait
    // forever. Measuring from start also keeps unusable datagrams and signals from extending the
    // wait.
    int r = poll(&pfd, 1, int(budget_ms - spent));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    unsigned char buf[1500];
    ssize_t n = recv(s.fd, buf, sizeof(buf), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {};  // refused: nothing listens there
    }
    dns_answer a = dns_parse_reply(buf, size_t(n), name, id);
    if (a.kind != dns_answer::not_a_reply) return a;
    // Someone else's datagram, or a forged one: the real answer may still come.
  }
}

uint16_t random_id() {
  uint16_t id = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting when the kernel's random pool is not
  // ready yet; the id then comes from the clock and the process id.
  if (getrandom(&id, sizeof(id), GRND_NONBLOCK) != sizeof(id)) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    id = uint16_t(t.tv_nsec ^ getpid());
  }
  return id;
}

}  // namespace

resolver_conf parse_resolver_conf(std::string_view text) {
  resolver_conf c;
  each_line(text, [&c](std::string_view line) {
    std::vector<std::string_view> w = words_of(line);
    if (w.empty() || w[0][0] == '#' || w[0][0] == ';') return;
    if (w[0] == "nameserver" && w.size() >= 2 && c.servers.size() < 3) {
      // inet_pton needs a terminated string, which a view into the line is not.
      std::string a(w[1]);
      resolver_conf::server s;
      if (inet_pton(AF_INET, a.c_str(), &s.addr) == 1) {
        c.servers.push_back(s);
      } else if (inet_pton(AF_INET6, a.c_str(), &s.addr6) == 1) {
        s.family = AF_INET6;
        c.servers.push_back(s);
      }
    } else if ((w[0] == "domain" || w[0] == "search") && w.size() >= 2) {
      // Each such line replaces the list, so the last one wins.
      c.search.clear();
      for (size_t i = 1; i < w.size() && c.search.size() < 6; i++) c.search.emplace_back(w[i]);
      // The condition above guarantees at least one entry, so this only ever shortens the list.
      if (w[0] == "domain") c.search.resize(1);
    } else if (w[0] == "options") {
      for (size_t i = 1; i < w.size(); i++) {
        std::string_view o = w[i];
        size_t colon = o.find(':');
        std::string_view key = o.substr(0, colon), v = colon == o.npos ? "" : o.substr(colon + 1);
        // The current value is passed as the default, so a malformed or missing number keeps what
        // an earlier line set.
        if (key == "ndots") c.ndots = option_value(v, c.ndots, 0, 15);
        if (key == "timeout") c.timeout_s = option_value(v, c.timeout_s, 1, 30);
        if (key == "attempts") c.attempts = option_value(v, c.attempts, 1, 5);
      }
    }
  });
  if (c.servers.empty()) {
    resolver_conf::server local;
    local.addr.s_addr = htonl(INADDR_LOOPBACK);
    c.servers.push_back(local);
  }
  return c;
}

std::optional<in_addr> hosts_lookup(std::string_view hosts, std::string_view name) {
  std::optional<in_addr> found;
  each_line(hosts, [&](std::string_view line) {
    if (found) return;
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> w = words_of(line);
    if (w.size() < 2) return;
    in_addr a;
    // A line with an IPv6 address fails here and is passed over, so a later IPv4 line can still
    // answer.
    if (inet_pton(AF_INET, std::string(w[0]).c_str(), &a) != 1) return;
    for (size_t i = 1; i < w.size(); i++)
      if (same_name(w[i], name)) {
        found = a;
        return;
      }
  });
  return found;
}

std::vector<std::string> resolver_candidates(std::string_view name, const resolver_conf &conf) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
    return {std::string(name)};
  }
  int dots = 0;
  for (char c : name) dots += c == '.';
  std::vector<std::string> out;
  // This test and the one after the loop are opposites, so the bare name is tried exactly once,
  // either first or last.
  if (dots >= conf.ndots) out.emplace_back(name);
  for (const std::string &d : conf.search) {
    std::string_view dom = d;
    if (!dom.empty() && dom.back() == '.') dom.remove_suffix(1);
    // A search domain of "." is empty by now and adds nothing.
    if (!dom.empty()) out.push_back(std::string(name) + "." + std::string(dom));
  }
  if (dots < conf.ndots) out.emplace_back(name);
  return out;
}

std::string dns_query_a(std::string_view name, uint16_t id) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // 253 characters become 255 bytes once the first length byte and the closing zero are added, the
  // longest name DNS allows.
  if (name.empty() || name.size() > 253) return "";
  // Header: the id, "recursion desired", one question.
  std::string q = {char(id >> 8), char(id & 0xff), 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  // The bound includes name.size() so that a dot left at the end yields an empty label and is
  // refused.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    size_t n = dot - start;
    // A longer label would set the top bits of its length byte, which mark a pointer.
    if (n == 0 || n > 63) return "";
    q += char(n);
    q.append(name.substr(start, n));
    start = dot + 1;
  }
  q += '\0';
  q += {0, char(k_type_a), 0, char(k_class_in)};
  return q;
}

dns_answer dns_parse_reply(const unsigned char *msg, size_t len, std::string_view name, uint16_t id) {
  dns_answer out;
  // A reply needs a whole header, the id sent, the response bit and exactly one question. Until
  // the question matches too, out stays not_a_reply and ask goes on waiting.
  if (len < 12 || get16(msg) != id || !(msg[2] & 0x80) || get16(msg + 4) != 1) return out;
  size_t at = 12;
  std::string qname;
  if (!read_name(msg, len, at, qname) || at + 4 > len || !same_name(qname, name) ||
      get16(msg + at) != k_type_a || get16(msg + at + 2) != k_class_in)
    return out;
  at += 4;
  switch (msg[3] & 0x0f) {
    case 0:
      break;
    case 3:
      out.kind = dns_answer::no_such_name;
      return out;
    default:
      out.kind = dns_answer::server_failed;
      return out;
  }
  // The chain of aliases starts at the name asked for; an A record of any name in it answers.
  std::string target(name), owner, alias;
  // One pass in the reply's order: a CNAME owned by target moves target on, and later records are
  // compared with the new name.
  for (unsigned i = 0, count = get16(msg + 6); i < count; i++) {
    if (!read_name(msg, len, at, owner) || at + 10 > len) return out;
    uint16_t type = get16(msg + at), cls = get16(msg + at + 2), rdlen = get16(msg + at + 8);
    at += 10;
    if (at + rdlen > len) return out;
    if (cls == k_class_in && same_name(owner, target)) {
      if (type == k_type_a && rdlen == 4) {
        out.kind = dns_answer::address;
        memcpy(&out.addr, msg + at, 4);
        return out;
      }
      size_t rd = at;
      // The alias must end within its own record data, though its pointers may lead back into the
      // message. It is read through rd, so at still steps over the record by rdlen.
      if (type == k_type_cname && read_name(msg, at + rdlen, rd, alias)) target = alias;
    }
    at += rdlen;
  }
  out.kind = dns_answer::no_address;
  return out;
}

std::optional<in_addr> resolve_ipv4_with(std::string_view name, std::string_view hosts,
                                         std::string_view resolv_conf) {
  if (name.empty()) return std::nullopt;
  if (std::optional<in_addr> a = hosts_lookup(hosts, name)) return a;
  resolver_conf conf = parse_resolver_conf(resolv_conf);
  for (const std::string &cand : resolver_candidates(name, conf)) {
    // One id serves all rounds and servers of a candidate, so the query is built once.
    uint16_t id = random_id();
    std::string query = dns_query_a(cand, id);
    // A candidate that cannot be encoded is skipped without counting as a silent server.
    if (query.empty()) continue;
    bool answered = false;
    // A server_failed reply is handled like silence: the next server is asked, then the next
    // round. With three servers and the default limits, a candidate can take 2 x 3 x 5 = 30 s.
    for (int round = 0; round < conf.attempts && !answered; round++) {
      for (const resolver_conf::server &srv : conf.servers) {
        dns_answer a = ask(srv, query, cand, id, conf.timeout_s);
        if (a.kind == dns_answer::address) return a.addr;
        // The name does not exist, or has no address: another server would say the same.
        if (a.kind == dns_answer::no_such_name || a.kind == dns_answer::no_address) {
          answered = true;
          break;
        }
      }
    }
    // No server answered at all: the next name would only wait as long again.
    if (!answered) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<in_addr> resolve_ipv4(const char *name) {
  if (!name) return std::nullopt;
  std::string hosts, conf;
  // Either text may be empty: no host then matches, and the only server is 127.0.0.1.
  read_file("/etc/hosts", hosts);
  read_file("/etc/resolv.conf", conf);
  return resolve_ipv4_with(name, hosts, conf);
}
