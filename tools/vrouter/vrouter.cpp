#include "vrouter.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "sandbox_layout.h"
#include "vrouter_scripts.h"

namespace vrouter {

const char *const k_isp_addr = "198.51.100.1";
const char *const k_wan_net = "198.51.100.0/24";
// A benchmarking address (198.18.0.0/15): reserved, routed nowhere, and not one of the private or
// documentation ranges a DNS-rebind guard refuses in answers.
const char *const k_internet_addr = "198.18.0.10";
const char *const k_internet_name = "internet.test";
const char *const k_client_mac = "02:00:00:00:01:50";
// IPv6 of the documentation range: the WAN link, the ISP's uplink with the internet host, and the
// prefix the ISP delegates.
const char *const k_internet_addr6 = "2001:db8:ffff::10";
const char *const k_isp_addr6 = "2001:db8:0:1::1";
const char *const k_delegated6 = "2001:db8:1:100::";
// The prefix the ISP delegates instead once the first has been in use, and the lifetime of each: the
// router renews at half of it.
const char *const k_delegated6_next = "2001:db8:1:200::";
const int k_delegated6_lifetime_s = 20;

namespace {

// Indexed by the number of a party, and party_from_name() casts the index back: the order must be
// that of the enum.
const char *const k_party_names[] = {"router", "client", "isp", "internet"};

// The network namespace and host name of LAN client i: client, client2, client3, ...
std::string client_ns(int i) { return i == 0 ? "client" : "client" + std::to_string(i + 1); }

// LAN client i's MAC: the first is k_client_mac, the others follow it.
std::string client_mac(size_t i) {
  std::string mac = k_client_mac;
  char last[4];
  snprintf(last, sizeof last, "%02zx", (0x50 + i) & 0xff);
  return mac.substr(0, mac.size() - 2) + last;
}

// The board's programs that cannot run on a PC (flash, kernel modules, the switch, gratuitous ARP):
// recorded stand-ins, listed in the report.
const char *const k_board_tools[] = {"/usr/sbin/gratarp", "/usr/sbin/setmac", "/usr/sbin/convertnvram",
                                     "/sbin/mtd",         "/sbin/insmod",     "/sbin/modprobe",
                                     "/sbin/rmmod",       "/bin/tar"};

// The firmware's start and stop commands and its LED tool, links to rc.
const char *const k_rc_links[] = {"/sbin/startservice", "/sbin/stopservice", "/sbin/startservice_f",
                                  "/sbin/startservices", "/sbin/stopservices",
                                  "/usr/sbin/ledtool"};
// WIDE's dhcp6c runs its state script only when it is a plain file (a symbolic link is refused as
// "cannot be executed safely"): the board has rc there under a hard link, or a copy.
const char *const k_rc_plain_links[] = {"/sbin/dhcp6c-state"};

// The virtual board's pppd is this machine's, which refuses the device's own options ("mppe"): rc
// writes the ones it takes.
const char *const k_board_env = "RC_PPPD_DIALECT=stock";

// A script of scripts/ as it is installed: the sandbox's own folder put in where it names it.
std::string script_text(const char *text) {
  std::string s = text;
  const std::string word = "@SANDBOX_STATE_DIR@";
  for (size_t at; (at = s.find(word)) != std::string::npos;) s.replace(at, word.size(), SANDBOX_STATE_DIR);
  return s;
}

// Takes newlines, spaces and carriage returns off the end but just spaces off the front. A line of
// ps such as "  812 dnsmasq" becomes "812 dnsmasq".
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  return s.substr(i);
}

// Splits at newlines and keeps empty lines in the middle, while a final newline adds no empty
// line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then lands past the end and
    // the loop stops.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// The first line that starts with the key and its "=" wins. The "=" is part of the comparison, so
// the key "ip" does not match a line "ipaddr=...". A missing key and an empty value both give "".
std::string value_of(const std::string &kv_text, const std::string &key) {
  for (const std::string &l : lines_of(kv_text))
    if (l.compare(0, key.size() + 1, key + "=") == 0) return l.substr(key.size() + 1);
  return "";
}

// A file inside a party (its own mount namespace), opened through its init's root.
bool read_party_file(machine &m, pid_t init, const std::string &path, std::string &content) {
  if (init == 0) return sandbox_core::read_file(m.sb, path, content);
  content.clear();
  int root = open(("/proc/" + std::to_string(init) + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return false;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const char *rel = path.c_str();
  while (*rel == '/') rel++;
  int fd = -1;
  for (int tries = 0; tries < 1000; tries++) {
    fd = int(syscall(SYS_openat2, root, rel, &how, sizeof how));
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  close(root);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

std::string party_file(machine &m, party p, const std::string &path) {
  std::string s;
  read_party_file(m, m.parties[int(p)], path, s);
  return s;
}

// Runs a shell command that has to succeed. err is written on failure alone, so calls can be
// chained with && and the message is that of the one that broke the chain.
bool must(machine &m, party p, const std::string &cmdline, std::string &err) {
  sandbox_core::run_result r = exec(m, p, cmdline);
  if (r.status == 0) return true;
  // The command's standard error explains the failure best; its standard output takes that place
  // when standard error is empty.
  err = std::string(k_party_names[int(p)]) + ": " + cmdline + ": " + trim(r.err.empty() ? r.out : r.err) +
        " (status " + std::to_string(r.status) + ")\n";
  return false;
}

// Writes into the router's own tree. strerror() has to come right after the failed write, before
// another call changes errno.
bool write_into(machine &m, const std::string &path, const std::string &text, mode_t mode, std::string &err) {
  if (sandbox_core::write_file(m.sb, path, text, mode)) return true;
  err = "cannot write " + path + " in the sandbox: " + strerror(errno) + "\n";
  return false;
}

// A file written by a process of the party (its own /tmp, /var and /etc are not the sandbox's).
bool write_in_party(machine &m, pid_t init, const std::string &name, const std::string &path, const std::string &text,
                    const char *mode, std::string &err) {
  sandbox_core::run_options o;
  o.party = init;
  o.input = text;
  o.timeout_ms = 10000;
  sandbox_core::run_result r =
      sandbox_core::run(m.sb, {"/bin/sh", "-c", "mkdir -p \"${1%/*}\" && cat > \"$1\" && chmod \"$2\" \"$1\"", "sh", path, mode}, o);
  if (r.status == 0) return true;
  err = name + ": cannot write " + path + ": " + r.err;
  return false;
}

bool write_in_party(machine &m, party p, const std::string &path, const std::string &text, const char *mode,
                    std::string &err) {
  return write_in_party(m, m.parties[int(p)], k_party_names[int(p)], path, text, mode, err);
}

// The last value a setting is given in the configuration.
std::string setting_of(const config &cfg, const std::string &key) {
  std::string v;
  for (const std::string &kv : cfg.nvram)
    if (kv.compare(0, key.size() + 1, key + "=") == 0) v = kv.substr(key.size() + 1);
  return v;
}

// With wan_proto=disabled the WAN port is one more LAN port: an ISP's DHCP server there would
// answer the LAN clients in competition with the router's own.
bool wan_bridged(const config &cfg) { return setting_of(cfg, "wan_proto") == "disabled"; }

// ISP and internet host: addresses, forwarding, the DHCP and DNS server, the web server.
bool start_isp(machine &m, std::string &err) {
  std::string lease = std::to_string(m.cfg.isp_lease_minutes) + "m";
  std::string isp = k_isp_addr;
  std::string prefix = isp.substr(0, isp.rfind('.') + 1);
  std::string inet = k_internet_addr;
  std::string inet_gw = inet.substr(0, inet.rfind('.') + 1) + "1";
  if (!must(m, party::isp,
            "ip addr add " + isp + "/24 dev eth0 && ip addr add " + inet_gw + "/24 dev uplink && ip link set uplink up"
            " && echo 1 > /proc/sys/net/ipv4/ip_forward",
            err))
    return false;
  if (!must(m, party::internet,
            "ip addr add " + inet + "/24 dev eth0 && ip route add default via " + inet_gw, err))
    return false;
  // The ISP's DHCP and DNS: the WAN gets an address of the link, the ISP as gateway and name
  // server; the name server knows the internet host and nothing else.
  std::string dnsmasq = "dnsmasq --conf-file=/dev/null --pid-file=/run/dnsmasq.pid --interface=eth0 --bind-interfaces"
                        " --user=root --no-resolv --no-hosts --log-facility=/var/log/dnsmasq.log --log-dhcp --log-queries"
                        " --host-record=" + std::string(k_internet_name) + "," + inet;
  if (!wan_bridged(m.cfg))
    dnsmasq += " --dhcp-leasefile=/var/lib/dnsmasq.leases --dhcp-authoritative --dhcp-range=" + prefix + "100," +
               prefix + "199,255.255.255.0," + lease + " --dhcp-option=option:router," + isp +
               " --dhcp-option=option:dns-server," + isp + (m.cfg.isp_no_ping ? " --no-ping" : "");
  if (!write_in_party(m, party::isp, "/var/lib/start-dnsmasq", "#!/bin/sh\nexec " + dnsmasq + "\n", "0755", err))
    return false;
  if (!must(m, party::isp, "/var/lib/start-dnsmasq", err)) return false;
  if (m.cfg.isp_ipv6) {
    // Router advertisements on the WAN link (the router's WAN address); the internet host behind.
    std::string radvd = std::string("interface eth0 {\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n MaxRtrAdvInterval 10;\n"
                        " AdvOtherConfigFlag on;\n prefix ") + k_isp_addr6 + "/64 {\n  AdvOnLink on;\n  AdvAutonomous on;\n };\n};\n";
    std::string isp6 = k_isp_addr6, inet6 = k_internet_addr6;
    if (!write_in_party(m, party::isp, "/var/lib/radvd.conf", radvd, "0644", err) ||
        !must(m, party::isp,
              "sysctl -qw net.ipv6.conf.all.forwarding=1 && ip -6 addr add " + isp6 + "/64 dev eth0 nodad && ip -6 addr add " +
                  inet6.substr(0, inet6.rfind(':') + 1) + "1/64 dev uplink nodad && radvd -C /var/lib/radvd.conf -p /run/radvd.pid"
                  " -m logfile -l /var/log/radvd.log",
              err) ||
        !must(m, party::internet,
              "ip -6 addr add " + inet6 + "/64 dev eth0 nodad && ip -6 route add default via " +
                  inet6.substr(0, inet6.rfind(':') + 1) + "1",
              err))
      return false;
  }
  if (!write_in_party(m, party::internet, "/var/www/cgi-bin/whoami", script_text(scripts::whoami), "0755", err)) return false;
  if (!write_in_party(m, party::internet, "/var/www/index.html", "internet host\n", "0644", err)) return false;
  // IPv4 only: the page shows the caller as the NAT made it, not as an IPv4-mapped IPv6 address.
  return must(m, party::internet, "busybox httpd -p 0.0.0.0:80 -h /var/www", err);
}

// The store the router boots with: factory-fresh, or the factory defaults with the given settings
// over them, committed as the web interface would leave it.
bool write_store(machine &m, std::string &err) {
  if (m.cfg.nvram.empty()) return true;
  sandbox_core::run_options o;
  o.timeout_ms = 30000;
  o.path = "/sbin/rc";
  o.env = {k_board_env};
  sandbox_core::run_result r = sandbox_core::run(m.sb, {"rc", "defaults", "start"}, o);
  if (r.status != 0) {
    err = "the factory defaults: " + r.err;
    return false;
  }
  // All of them in one run of the store's own import (a saved store has thousands), later ones
  // over earlier ones; NUL-ended, so a value may hold new lines. The file sits in the sandbox's
  // own folder, out of the boot's sight.
  std::string settings;
  for (const std::string &kv : m.cfg.nvram) settings += kv + '\0';
  const char *const file = SANDBOX_STATE_DIR "/boot-settings";
  if (!sandbox_core::write_file(m.sb, file, settings, 0600)) {
    err = std::string("cannot write ") + file;
    return false;
  }
  o.path.clear();
  r = sandbox_core::run(m.sb, {"/usr/sbin/nvram", "import", file}, o);
  if (r.status != 0) {
    err = "nvram import: " + r.err;
    return false;
  }
  r = sandbox_core::run(m.sb, {"/usr/sbin/nvram", "commit"}, o);
  if (r.status != 0) {
    err = "nvram commit: " + r.err;
    return false;
  }
  return true;
}

}  // namespace

// Follows a step's output file while the step runs, and init_start's after it (the daemons it
// started and the rc runs they start write there): the boot's own steps with their times, and
// progress while one of them takes long.
struct boot_follower {
  // Held by reference and used by the worker thread, so the machine must outlive the follower.
  machine &m;
  std::string path;
  bool progress_lines;
  // Guards timeline, which the worker extends while steps() copies it. The two flags are atomic
  // and need no lock.
  std::mutex lock;
  std::vector<std::pair<std::string, double>> timeline;
  // done asks the worker for one last read and then its end. quiet silences the progress lines and
  // nothing else: the timeline goes on growing.
  std::atomic<bool> done{false}, quiet{false};
  // A pipe that ends the worker's poll() at once. If it cannot be made both ends stay -1, which
  // poll() ignores, and the worker sees done when its timeout runs out.
  int wake[2] = {-1, -1};
  std::thread worker;

  boot_follower(machine &mm, const std::string &p) : m(mm), path(p), progress_lines(true) {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    // Started last, once the pipe is there for the worker to poll.
    worker = std::thread([this] { follow(); });
  }
  ~boot_follower() {
    // The flag is set before the byte is sent, so the woken worker finds it set on its next pass.
    // The pipe is closed after the join because the worker still polls it until then.
    done = true;
    if (wake[1] >= 0) sandbox_write_all(wake[1], "x", 1);
    worker.join();
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }
  // Returns a copy, since the worker may add a step as soon as the lock is released.
  std::vector<std::pair<std::string, double>> steps() {
    std::lock_guard<std::mutex> g(lock);
    return timeline;
  }
  void follow() {
    // The path is inside the sandbox while this thread runs outside it, so the file is reached
    // through the holder's root.
    std::string host = "/proc/" + std::to_string(m.sb.holder) + "/root" + path;
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int fd = -1;
    // How far the file has been read. pread() takes the offset from here, and each pass continues
    // where the last one stopped.
    size_t seen = 0;
    // pending keeps a line whose newline has not been written yet; it is completed by a later
    // pass.
    std::string pending, current;
    double current_since = now_s(), said = now_s();
    for (;;) {
      // Read before the file is, not after: what was written before done was set is still picked
      // up by this last pass. Tested after the read, the flag could end the loop with lines
      // unread.
      bool last = done.load();
      // The open is tried again on each pass until it succeeds, and the watch is added with it.
      if (fd < 0) {
        fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && in >= 0) inotify_add_watch(in, host.c_str(), IN_MODIFY);
      }
      if (fd >= 0) {
        char buf[8192];
        ssize_t n;
        while ((n = pread(fd, buf, sizeof buf, off_t(seen))) > 0) {
          seen += size_t(n);
          pending.append(buf, size_t(n));
        }
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          // "airbag: dhcpc bound" becomes the step "dhcpc bound". Its time is when the line was
          // read here, measured from the boot's start, so it can lag the write slightly.
          if (line.rfind("airbag: ", 0) == 0) {
            current = line.substr(8);
            current_since = now_s();
            std::lock_guard<std::mutex> g(lock);
            timeline.push_back({current, current_since - m.t0});
          }
        }
      }
      if (last) break;
      double t = now_s();
      // A step is mentioned once it has lasted 3 s and then at most every 3 s: one that takes 7 s
      // gets lines at about 3 and 6 s.
      if (!quiet && !current.empty() && t - current_since >= 3 && t - said >= 3) {
        progress(m, "  ... in %s (%.0f s)\n", current.c_str(), t - current_since);
        said = t;
      }
      // The file's changes, the end, or a second for the progress line.
      pollfd p[2] = {{in, POLLIN, 0}, {wake[0], POLLIN, 0}};
      // With inotify the timeout serves just the progress line, so a second is enough. Without it
      // the timeout is what finds new output, hence the 50 ms.
      if (poll(p, 2, in >= 0 ? 1000 : 50) > 0 && (p[0].revents & POLLIN)) {
        char ev[4096];
        // The events are read and dropped: the file itself tells what is new. Left in the queue,
        // they would make the next poll() return at once, over and over.
        while (read(in, ev, sizeof ev) > 0) {
        }
      }
    }
    if (fd >= 0) close(fd);
    if (in >= 0) close(in);
  }
};

namespace {

std::string host_path(machine &m, const std::string &path) {
  return "/proc/" + std::to_string(m.sb.holder) + "/root" + path;
}

// One boot step: rc STEP start, its output in a file of its own (daemons it starts keep writing
// there after it ends). With config::trace, strace follows it and all it starts, until collect().
bool run_step(machine &m, report &r, const std::string &name, bool keep_following) {
  step s;
  s.name = name;
  std::string dir = SANDBOX_STATE_DIR "/boot/", log = dir + name + ".log";
  std::string err;
  if (!write_into(m, log, "", 0644, err)) {
    r.failed = name;
    r.why = err;
    return false;
  }
  int out = open(host_path(m, log).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  sandbox_core::run_options o;
  o.path = "/sbin/rc";
  o.capture = false;
  o.out_fd = out;
  o.err_fd = out;
  int limit_s = m.cfg.wait_s * 2;
  o.timeout_ms = limit_s * 1000;
  // The boot step names on standard error, for the timeline.
  o.env = {"RC_DEBUG=2", k_board_env};
  s.start_s = now_s() - m.t0;
  sandbox_core::run_result res;
  auto *f = new boot_follower(m, log);
  if (!m.cfg.trace) {
    res = sandbox_core::run(m.sb, {"rc", name, "start"}, o);
  } else {
    // strace stays attached to the daemons the step leaves behind: the step's end is its status file.
    std::string trace = dir + name + ".trace", status = dir + name + ".status";
    m.traces.push_back(trace);
    o.path = "/bin/sh";
    sandbox_core::run_result started = sandbox_core::run(
        m.sb,
        {"sh", "-c",
         "strace -I 1 -f -q -ttt -e trace=execve,clone,clone3,fork,vfork -e signal=none -o \"$1\" /bin/sh -c '/sbin/rc \"$1\" start; echo $? > "
         "\"$2\"' sh \"$2\" \"$3\" & echo $! > \"$1.pid\"",
         "sh", trace, name, status},
        o);
    res.status = started.status;
    if (started.status == 0) {
      std::string text;
      bool ended = wait_until(m, ("the end of " + name).c_str(), limit_s,
                              [&] { return sandbox_core::read_file(m.sb, status, text) && !text.empty(); });
      res.status = ended ? atoi(text.c_str()) : 124;
    }
  }
  if (keep_following) {
    delete m.follower;
    m.follower = f;
    f->quiet = true;
    r.timeline = f->steps();
  } else {
    delete f;
  }
  if (out >= 0) close(out);
  s.seconds = now_s() - m.t0 - s.start_s;
  s.status = res.status;
  for (const std::string &l : lines_of(party_file(m, party::router, log)))
    if (l.rfind("airbag: ", 0) != 0 && l.find("_deps exists") == std::string::npos &&
        l.rfind("call ", 0) != 0 && !trim(l).empty())
      s.output += l + "\n";
  s.ok = res.status == 0;
  progress(m, "  %-16s %6.2f s%s\n", name.c_str(), s.seconds, s.ok ? "" : "  FAILED");
  r.steps.push_back(s);
  if (!s.ok && r.failed.empty()) {
    r.failed = name;
    r.why = res.status == 124 ? "did not finish within " + std::to_string(limit_s) + " s"
                              : "rc " + name + " start exited with status " + std::to_string(res.status);
    if (!s.output.empty()) r.why += "; its output:\n" + s.output;
  }
  return s.ok;
}

// The virtual board's own scripts: what they run is not rc's doing.
bool board_script(const std::string &path) {
  return path == "/etc/hotplug2.startup" || path == "/etc/preinit" || path == "/etc/postinit" ||
         path == "/sbin/startservices" || path == "/sbin/stopservices" || path == "/usr/local/sbin/dhcp6c";
}

// The processes the traced boot started, by kind (see proc_counts).
void count_processes(machine &m, report &r) {
  struct proc {
    std::string path, name, parent;  // the last program the process became; its parent's key
    bool exec = false, exited = false, board = false;  // board: it ran a board script
  };
  std::map<std::string, proc> procs;  // by "trace file:pid"
  // Reads each trace line by line and records for each process its parent, its last program and
  // whether it ended. Sorting them into kinds comes afterwards, when the parents are known.
  for (const std::string &t : m.traces) {
    std::string text;
    sandbox_core::read_file(m.sb, t, text);
    bool first = true;
    std::map<std::string, std::string> unfinished;  // a call cut by another process's line, by pid
    for (std::string l : lines_of(text)) {
      // strace -f begins each line with the pid, so the text before the first space names the
      // process.
      size_t sp = l.find(' ');
      if (sp == std::string::npos) continue;
      std::string key = t + ":" + l.substr(0, sp);
      size_t cut = l.find(" <unfinished ...>");
      if (cut != std::string::npos) {
        unfinished[key] = l.substr(0, cut);
        continue;
      }
      // Joins the two halves of a cut call. 'execve("/bin/ls" <unfinished ...>' and later '<...
      // execve resumed>, ["ls"], ...) = 0' become one line again, so the tests below see the
      // program and the result together. The 9 is the length of " resumed>".
      size_t resumed = l.find(" resumed>");
      if (resumed != std::string::npos && unfinished.count(key)) {
        l = unfinished[key] + l.substr(resumed + 9);
        unfinished.erase(key);
      }
      if (l.find("+++ exited") != std::string::npos || l.find("+++ killed") != std::string::npos) {
        procs[key].exited = true;
        continue;
      }
      // A successful fork or clone ends in "= " and the child's pid, digits to the end of the
      // line. "= -1 EAGAIN (...)" or "= ?" fails the digit test and creates no child.
      size_t eq = l.rfind("= ");
      bool forked = (l.find("clone") != std::string::npos || l.find("fork") != std::string::npos) &&
                    eq != std::string::npos && l.find_first_not_of("0123456789", eq + 2) == std::string::npos &&
                    eq + 2 < l.size();
      if (forked) {
        // Creates the child's entry if it has no line of its own yet, and hangs it under the
        // process that made the call.
        procs[t + ":" + l.substr(eq + 2)].parent = key;
        continue;
      }
      // A search along PATH tries several places and fails in most, so just the execve that
      // returned 0 counts.
      size_t e = l.find("execve(\"");
      if (e == std::string::npos || l.find(") = 0") == std::string::npos) continue;
      if (first) {  // the shell that waits for the step
        first = false;
        continue;
      }
      // A process may become several programs in turn, and the last one gives path and name. The
      // board mark stays once set: the iptables-restore script ends in an exec of another program
      // and still counts as the board's.
      proc &p = procs[key];
      p.exec = true;
      p.path = l.substr(e + 8, l.find('"', e + 8) - e - 8);
      p.board |= board_script(p.path);
      p.name = p.path.substr(p.path.rfind('/') + 1);
      // The name comes from the first argument where there is one, because one binary can serve
      // under many names: /sbin/rc called as "ledtool" is listed as ledtool. A directory in front
      // of it is cut off.
      size_t a = l.find("[\"", e);
      if (a != std::string::npos) {
        p.name = l.substr(a + 2, l.find('"', a + 2) - a - 2);
        p.name = p.name.substr(p.name.rfind('/') + 1);
      }
    }
  }
  // Which paths are rc: resolved inside the router.
  std::set<std::string> paths;
  for (const auto &[key, p] : procs)
    if (p.exec) paths.insert(p.path);
  // Prints those of its arguments that resolve to the same file as /sbin/rc, which catches the
  // links as well. The exit 0 hides the status of the last comparison, which may well be a
  // mismatch.
  std::string script =
      "rc=$(readlink -f /sbin/rc); for p; do [ \"$(readlink -f \"$p\")\" = \"$rc\" ] && echo \"$p\"; done; exit 0";
  // The final "sh" becomes $0; without it the first path would be taken for the script's name and
  // skipped.
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  std::set<std::string> rc_paths;
  for (const std::string &l : lines_of(sandbox_core::run(m.sb, argv, {}).out)) rc_paths.insert(l);
  // A daemon forks away from the process that ran it: it is known by its name among what still runs.
  std::set<std::string> running;
  // The entries look like "dnsmasq 812" and are cut at the last space, as a name may hold spaces
  // itself. The kernel keeps 15 characters of a process name, so the traced name is shortened to
  // 15 before it is compared below.
  for (const std::string &p : router_processes(m)) running.insert(p.substr(0, p.rfind(' ')));
  std::map<std::string, int> by;
  for (const auto &[key, p] : procs) {
    if (!p.exec) continue;
    bool board = false;
    std::string k = key;
    // Climbs from the process through its parents until one that ran a board script is found. The
    // limit of 64 ends the climb even if reused pids have made a circle of parents.
    for (int depth = 0; depth < 64 && !k.empty() && !board; depth++) {
      auto it = procs.find(k);
      if (it == procs.end()) break;
      board = it->second.board;
      k = it->second.parent;
    }
    std::string label;
    // The order of these tests decides. An rc run counts as rc even below a board script, and
    // something still running counts as a daemon wherever it came from; what remains is split by
    // whether a board script started it.
    if (rc_paths.count(p.path)) {
      r.procs.rc_runs++;
      label = "rc: " + p.name;
    } else if (!p.exited || running.count(p.name.substr(0, 15))) {
      r.procs.daemons++;
      label = "daemon: " + p.name;
    } else if (board) {
      r.procs.board++;
      label = "board script: " + p.name;
    } else {
      r.procs.helpers++;
      label = "helper: " + p.name;
    }
    by[label]++;
  }
  for (const auto &[label, n] : by) r.procs.by_program.push_back({label, n});
}

// A wait of its own in the list of steps.
void wait_step(machine &m, report &r, const std::string &name, double start, bool ok, const std::string &why,
               double end = -1) {
  step s;
  s.name = name;
  s.start_s = start - m.t0;
  s.seconds = (end >= 0 ? end : now_s()) - start;
  s.ok = ok;
  s.status = ok ? 0 : 1;
  r.steps.push_back(s);
  progress(m, "  %-16s %6.2f s%s\n", name.c_str(), s.seconds, ok ? "" : "  FAILED");
  if (!ok && r.failed.empty()) {
    r.failed = name;
    r.why = why;
  }
}

}  // namespace

// The monotonic clock is not moved when the system time is set. Its zero means nothing by itself,
// so the values are of use as differences.
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Does nothing when no stream is configured. The flush shows a line at once even when the stream
// is a pipe. A boot_follower's thread calls this too.
void progress(machine &m, const char *fmt, ...) {
  if (!m.cfg.progress) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(m.cfg.progress, fmt, ap);
  va_end(ap);
  fflush(m.cfg.progress);
}

// p is left as it was when the name is unknown. The comparison is exact, so "Client" is not found.
bool party_from_name(const std::string &name, party &p) {
  for (int i = 0; i < 4; i++)
    if (name == k_party_names[i]) {
      p = party(i);
      return true;
    }
  return false;
}

const char *party_name(party p) { return k_party_names[int(p)]; }

sandbox_core::run_result exec(machine &m, party p, const std::string &cmdline, bool capture, int timeout_ms) {
  sandbox_core::run_options o;
  o.party = m.parties[int(p)];
  o.capture = capture;
  o.timeout_ms = timeout_ms;
  if (p == party::router) o.env.push_back(k_board_env);
  if (!capture) {
    if (const char *term = getenv("TERM")) o.env.push_back(std::string("TERM=") + term);
  }
  return sandbox_core::run(m.sb, {"/bin/sh", "-c", cmdline}, o);
}

// Takes off one newline, the one the tool adds, and leaves other white space in the value. The
// exit status is not looked at: a key that prints nothing reads as "".
std::string nvram_get(machine &m, const std::string &key) {
  sandbox_core::run_options o;
  o.timeout_ms = 10000;
  sandbox_core::run_result r = sandbox_core::run(m.sb, {"/usr/sbin/nvram", "get", key}, o);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Turns the lines of ps around, from "812 dnsmasq" to "dnsmasq 812". count_processes() cuts the
// pid off again at the last space, so the form must stay.
std::vector<std::string> router_processes(machine &m) {
  std::vector<std::string> out;
  sandbox_core::run_options o;
  o.timeout_ms = 10000;
  sandbox_core::run_result r = sandbox_core::run(m.sb, {"ps", "-e", "-o", "pid=,comm="}, o);
  for (const std::string &l : lines_of(r.out)) {
    std::string t = trim(l);
    size_t sp = t.find(' ');
    if (sp == std::string::npos) continue;
    std::string pid = t.substr(0, sp), comm = trim(t.substr(sp + 1));
    // The sandbox's first process is there even with nothing booted, and ps is there because of
    // this call. With either in the list, shutdown() would find something left each time.
    if (pid == "1" || comm == "ps") continue;
    out.push_back(comm + " " + pid);
  }
  return out;
}

bool setup(machine &m, const config &cfg, std::string &err) {
  m.cfg = cfg;
  // The router asks for a prefix (settings given still win).
  if (cfg.isp_ipv6) m.cfg.nvram.insert(m.cfg.nvram.begin(), {"ipv6_enable=1", "ipv6_typ=ipv6pd", "radvd_enable=1"});
  if (!sandbox_core::start(m.sb, cfg.progs, err)) return false;
  for (const char *tool : k_board_tools)
    if (!sandbox_core::add_standin(m.sb, tool, {}, err)) return false;
  sandbox_core::run_result r0;
  for (const char *link : k_rc_links) {
    sandbox_core::run_result r = sandbox_core::run(m.sb, {"ln", "-sf", "/sbin/rc", link}, {});
    if (r.status != 0) {
      err = std::string("cannot link ") + link + " to rc: " + r.err;
      return false;
    }
  }
  for (const char *link : k_rc_plain_links) {
    sandbox_core::run_result r =
        sandbox_core::run(m.sb, {"/bin/sh", "-c", "ln -f /sbin/rc \"$1\" 2>/dev/null || cp -f /sbin/rc \"$1\"", "sh", link}, {});
    if (r.status != 0) {
      err = std::string("cannot put rc at ") + link + ": " + r.err;
      return false;
    }
  }
  // The kernel's netfilter tables through one backend, the one the rule set is loaded with.
  r0 = sandbox_core::run(m.sb,
                         {"/bin/sh", "-c",
                          "for t in iptables iptables-save iptables-restore; do "
                          "ln -sf /usr/sbin/xtables-legacy-multi /usr/local/sbin/$t; done"},
                         {});
  if (r0.status != 0) {
    err = "cannot install iptables: " + r0.err;
    return false;
  }
  if (!write_into(m, "/etc/hotplug2.startup", script_text(scripts::hotplug2_startup), 0755, err) ||
      !write_into(m, "/etc/lease_update.sh", script_text(scripts::lease_update), 0700, err) ||
      !write_into(m, "/etc/preinit", script_text(scripts::preinit), 0755, err) ||
      !write_into(m, "/etc/postinit", script_text(scripts::postinit), 0755, err) ||
      (access("/usr/sbin/dhcp6c", X_OK) == 0 && !write_into(m, "/usr/local/sbin/dhcp6c", script_text(scripts::dhcp6c), 0755, err)))
    return false;
  // The image's UPnP daemon is a miniupnpd under the name upnpd; its SNMP agent reads only the
  // file rc writes (this machine's own agent settings are not the board's); its accounts are
  // those rc writes.
  r0 = sandbox_core::run(m.sb,
                         {"/bin/sh", "-c",
                          "[ ! -x /usr/sbin/miniupnpd ] || ln -sf /usr/sbin/miniupnpd /usr/sbin/upnpd; "
                          "rm -f /etc/snmp/snmpd.conf /etc/snmp/snmpd.local.conf; "
                          // The board's accounts are the ones rc writes, not this machine's.
                          "ln -sf /tmp/etc/passwd /etc/passwd && ln -sf /tmp/etc/group /etc/group && rm -f /etc/shadow"},
                         {});
  // The boot mounts a fresh /dev; the system log collector's socket stays reachable here.
  sandbox_core::run_result r = sandbox_core::run(
      m.sb, {"/bin/sh", "-c", "mkdir -p " SANDBOX_STATE_DIR "/dev && mount --bind /dev " SANDBOX_STATE_DIR "/dev"},
      {});
  if (r.status != 0) {
    err = "cannot keep the system log reachable: " + r.err;
    return false;
  }
  if (!sandbox_core::keep_readable_log(m.sb)) {
    err = "cannot keep the system log in /var/log/messages\n";
    return false;
  }
  // LAN port to the client (to a switch of the clients when there are more), WAN port to the ISP,
  // the ISP's uplink to the internet host.
  int clients = std::max(1, cfg.clients);
  if (clients == 1) {
    if (sandbox_core::add_port(m.sb, "ixp0", "client", "eth0", "", err) != 0) return false;
  } else {
    if (sandbox_core::add_port(m.sb, "ixp0", "lanswitch", "uplink", "", err) != 0) return false;
    std::string sw = "ip link add sw0 type bridge && ip link set uplink master sw0 && ip link set sw0 up";
    for (int i = 0; i < clients; i++) {
      std::string ns = client_ns(i), port = "c" + std::to_string(i + 1);
      if (sandbox_core::ensure_netns(m.sb, ns, err) != 0) return false;
      sw += " && ip link add " + port + " type veth peer name eth0 netns " + ns + " && ip link set " + port +
            " master sw0 up";
    }
    r0 = sandbox_core::in_ns(m.sb, "lanswitch", sw, {});
    if (r0.status != 0) {
      err = "cannot make the LAN switch: " + r0.err;
      return false;
    }
  }
  if (sandbox_core::add_port(m.sb, "ixp1", "isp", "eth0", "", err) != 0 ||
      sandbox_core::ensure_netns(m.sb, "internet", err) != 0)
    return false;
  r = sandbox_core::run(m.sb,
                        {SANDBOX_IP, "-n", "isp", "link", "add", "uplink", "type", "veth", "peer", "name", "eth0",
                         "netns", "internet"},
                        {});
  if (r.status != 0) {
    err = "cannot link the ISP to the internet host: " + r.err;
    return false;
  }
  const char *ns[4] = {nullptr, "client", "isp", "internet"};
  for (int i = 1; i < 4; i++) {
    m.parties[i] = sandbox_core::start_party(m.sb, ns[i], ns[i], err);
    if (m.parties[i] <= 0) return false;
  }
  m.clients = {m.parties[int(party::client)]};
  for (int i = 1; i < clients; i++) {
    pid_t p = sandbox_core::start_party(m.sb, client_ns(i), client_ns(i), err);
    if (p <= 0) return false;
    m.clients.push_back(p);
  }
  if (!must(m, party::internet, "ip link set eth0 up", err)) return false;
  if (!start_isp(m, err)) return false;
  return write_store(m, err);
}

bool boot(machine &m, report &r) {
  // The origin of the times in the report, taken before the first step so that the step starts at
  // about 0.
  m.t0 = now_s();
  // The order is that of the boot, and a failed step ends it, as the later ones build on it. The
  // last argument is true for init_start alone, whose daemons still name steps after it has ended.
  for (const char *name : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
    if (!run_step(m, r, name, !strcmp(name, "init_start"))) return false;
  return true;
}

bool wait_wan(machine &m, report &r) {
  double start = now_s();
  r.wan_proto = nvram_get(m, "wan_proto");
  r.wan_ifname = nvram_get(m, "wan_ifname");
  bool dhcp = r.wan_proto == "dhcp";
  std::string why;
  bool ok = false;
  if (r.wan_proto == "disabled") {
    // Expected: no WAN, its port is a LAN port.
    std::string bridge = nvram_get(m, "lan_ifname");
    std::string ports = trim(exec(m, party::router, "ls /sys/class/net/" + bridge + "/brif 2>/dev/null").out);
    bool joined = false;
    for (const std::string &p : lines_of(ports)) joined |= p == "ixp1";
    r.wan_note = joined ? "the WAN port ixp1 joined the LAN bridge " + bridge +
                              " (no WAN; the ISP's DHCP server is kept off that port, so the router's alone serves)"
                        : "";
    ok = joined;
    if (!ok) why = "wan_proto is disabled, but the WAN port ixp1 is not in the LAN bridge " + bridge + ": " + ports;
    wait_step(m, r, "WAN port in LAN", start, ok, why);
    return ok;
  }
  if (dhcp && !wait_until(m, "waiting for a DHCP client on the WAN", 3, [&] {
        return sandbox_core::run(m.sb, {"pidof", "udhcpc"}, {}).status == 0 || nvram_get(m, "wanup") == "1";
      })) {
    why = "no DHCP client runs on the WAN port " + r.wan_ifname + " (wan_proto is dhcp)";
  } else {
    ok = wait_until(m, "waiting for the WAN to come up", m.cfg.wait_s, [&] {
      if (nvram_get(m, "wanup") != "1") return false;
      std::string ip = nvram_get(m, "wan_ipaddr");
      return !ip.empty() && ip != "0.0.0.0";
    });
    if (!ok) {
      std::string leases = party_file(m, party::isp, "/var/lib/dnsmasq.leases");
      if (dhcp && trim(leases).empty())
        why = "the ISP's DHCP server gave the WAN no lease within " + std::to_string(m.cfg.wait_s) + " s";
      else
        why = "the WAN-up completion did not finish within " + std::to_string(m.cfg.wait_s) + " s (wanup is \"" +
              nvram_get(m, "wanup") + "\")";
    }
  }
  r.wan_ipaddr = nvram_get(m, "wan_ipaddr");
  r.wan_netmask = nvram_get(m, "wan_netmask");
  r.wan_gateway = nvram_get(m, "wan_gateway");
  // The servers the router's DNS asks, as it uses them.
  r.wan_dns.clear();
  for (const std::string &l : lines_of(party_file(m, party::router, "/tmp/resolv.dnsmasq")))
    if (l.rfind("nameserver ", 0) == 0) r.wan_dns += (r.wan_dns.empty() ? "" : " ") + trim(l.substr(11));
  if (r.wan_dns.empty()) r.wan_dns = nvram_get(m, "wan_get_dns");
  // The time to the WAN's bound event (the WAN-up completion), not to the end of this wait, which
  // may begin late (after the LAN lease).
  double done = now_s(), from = start;
  for (const step &s : r.steps)
    if (s.name == "init_start") from = m.t0 + s.start_s;
  if (ok) {
    if (m.follower) r.timeline = m.follower->steps();
    double bound = -1;
    for (const auto &[name, t] : r.timeline)
      if (name == "dhcpc bound" || name == "wan_done") bound = m.t0 + t;
    if (bound >= from) done = bound;
  }
  wait_step(m, r, "WAN up", from, ok, why, done);
  return ok;
}

bool client_lease(machine &m, report &r) {
  double start = now_s();
  std::string err, why;
  bool ok = true;
  for (size_t i = 0; i < m.clients.size() && ok; i++) {
    std::string host = client_ns(int(i));
    ok = write_in_party(m, m.clients[i], host, "/var/lib/udhcpc.script", script_text(scripts::udhcpc), "0755", err) &&
         exec_client(m, i, "ip link set eth0 down && ip link set eth0 address " + client_mac(i) +
                               " && ip link set eth0 up && { udhcpc -f -i eth0 -s /var/lib/udhcpc.script -x hostname:" +
                               host + " -T 1 -t 10 -A 1 -p /run/udhcpc.pid </dev/null >/var/log/udhcpc.log 2>&1 & }")
                 .status == 0;
    if (!ok) err = host + ": cannot start its DHCP client";
  }
  why = err;
  auto lease_of = [&](size_t i) {
    std::string text;
    read_party_file(m, m.clients[i], "/var/lib/lease", text);
    return text;
  };
  if (ok) {
    // A router without a DHCP server is not waited for long; one that restarts its dnsmasq (the
    // WAN-up does) is without it for a moment only.
    bool no_server = false;
    double missing_since = -1;
    ok = wait_until(m, "waiting for the LAN clients' leases", m.cfg.wait_s, [&] {
      bool all = true;
      for (size_t i = 0; i < m.clients.size() && all; i++) all = !lease_of(i).empty();
      if (all) return true;
      double t = now_s();
      if (sandbox_core::run(m.sb, {"pidof", "dnsmasq"}, {}).status == 0)
        missing_since = -1;
      else if (missing_since < 0)
        missing_since = t;
      no_server = t - start > 3 && missing_since >= 0 && t - missing_since >= 3;
      return no_server;
    });
    if (no_server) {
      ok = false;
      why = "no DHCP server (dnsmasq) runs on the router";
    } else if (!ok) {
      why = "a LAN client got no lease from the router within " + std::to_string(m.cfg.wait_s) + " s";
    }
  }
  r.clients.clear();
  for (size_t i = 0; i < m.clients.size(); i++) {
    std::string text = lease_of(i);
    lease l{value_of(text, "ip"),   value_of(text, "mask"),  value_of(text, "router"),
            trim(value_of(text, "dns")), value_of(text, "lease"), value_of(text, "server")};
    r.clients.push_back(l);
  }
  const lease &first = r.clients.front();
  r.lan_ip = first.ip;
  r.lan_mask = first.mask;
  r.lan_router = first.router;
  r.lan_dns = first.dns;
  r.lan_lease_s = first.lease_s;
  r.lan_server = first.server;
  wait_step(m, r, "LAN lease", start, ok, why);
  return ok;
}

bool client_internet(machine &m, report &r) {
  double start = now_s();
  std::string url = std::string("http://") + k_internet_name + "/cgi-bin/whoami";
  std::string why;
  // The checks run busybox's own tools (installed with the virtual router), not whatever nslookup
  // and wget the machine may or may not have. Its wget is bounded by timeout(1): the one of
  // busybox 1.35 crashes on its own -T.
  std::string applets = exec(m, party::client, "busybox --list").out;
  bool has_nslookup = false, has_wget = false;
  for (const std::string &a : lines_of(applets)) {
    has_nslookup |= a == "nslookup";
    has_wget |= a == "wget";
  }
  r.resolve_note = has_nslookup ? "" : "not checked: this busybox has no nslookup";
  if (!has_wget) {
    why = "cannot check: this busybox has no wget";
    wait_step(m, r, "internet", start, false, why);
    return false;
  }
  bool ok = wait_until(m, "waiting for the LAN client to reach the internet host", m.cfg.wait_s, [&] {
    std::string cmd = (has_nslookup ? "busybox nslookup " + std::string(k_internet_name) + " 2>&1; " : "") +
                      "echo @@; timeout 3 busybox wget -q -O- " + url;
    sandbox_core::run_result res = exec(m, party::client, cmd, true, 10000);
    std::string out = res.out;
    size_t at = out.find("@@\n");
    std::string dns = at == std::string::npos ? out : out.substr(0, at);
    std::string page = at == std::string::npos ? "" : trim(out.substr(at + 3));
    r.resolved.clear();
    size_t name = dns.find("Name:");
    if (name != std::string::npos) {
      size_t addr = dns.find("Address:", name);
      if (addr != std::string::npos) {
        std::string a = trim(dns.substr(addr + 8, dns.find('\n', addr) - addr - 8));
        // Older busybox: "Address 1: a.b.c.d name".
        if (a.size() > 2 && a[1] == ':') a = trim(a.substr(2));
        r.resolved = a.substr(0, a.find(' '));
      }
    }
    why = has_nslookup && r.resolved.empty()
              ? "the LAN client cannot resolve " + std::string(k_internet_name) + ": " + trim(dns)
              : "the LAN client cannot reach " + url + ": " + trim(res.err);
    if (res.status != 0 || page.empty()) return false;
    r.seen_as = page;
    return !has_nslookup || !r.resolved.empty();
  });
  if (ok) r.internet_s = now_s() - m.t0;
  wait_step(m, r, "internet", start, ok, why);
  return ok;
}

bool client_ipv6(machine &m, report &r) {
  double start = now_s();
  r.ipv6 = true;
  std::string why;
  std::string duid;
  std::function<bool(const char *, std::string &)> serve;
  // The first address of `res` ("N: dev inet6 ADDR/LEN scope global ...") that starts with `in`.
  auto global_of = [&](const sandbox_core::run_result &res, const std::string &in = "") {
    for (const std::string &l : lines_of(res.out)) {
      size_t at = l.find(" inet6 ");
      if (at == std::string::npos) continue;
      std::string a = l.substr(at + 7, l.find('/', at + 7) - at - 7);
      if (a.rfind(in, 0) == 0) return a;
    }
    return std::string();
  };
  bool ok = wait_until(m, "waiting for the router's DHCPv6 client", m.cfg.wait_s, [&] {
    return sandbox_core::read_file(m.sb, "/var/dhcp6c_duid", duid) && duid.size() > 2;
  });
  if (!ok) why = "the router started no DHCPv6 client (no /var/dhcp6c_duid)";
  if (ok) {
    // The ISP delegates to that client: WIDE's server knows its hosts by their DUID.
    std::string hex;
    for (size_t i = 2; i < duid.size(); i++) {
      char b[4];
      snprintf(b, sizeof b, "%s%02x", i > 2 ? ":" : "", (unsigned char)duid[i]);
      hex += b;
    }
    std::string len = nvram_get(m, "ipv6_pf_len");
    if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) len = "64";
    serve = [&, hex, len](const char *prefix, std::string &err) {
      std::string conf = std::string("option domain-name-servers ") + k_isp_addr6 + ";\nhost router {\n duid " + hex +
                         ";\n prefix " + prefix + "/" + len + " " + std::to_string(k_delegated6_lifetime_s) + ";\n};\n";
      // A server started afresh has no binding: the router's next renewal is refused and it asks again.
      return write_in_party(m, party::isp, "/var/lib/dhcp6s.conf", conf, "0644", err) &&
             must(m, party::isp,
                  "if [ -s /run/dhcp6s.pid ]; then p=$(cat /run/dhcp6s.pid); kill $p; "
                  "while kill -0 $p 2>/dev/null; do sleep 0.05; done; fi && "
                  "mkdir -p /var/lib/dhcpv6 && (umask 077; head -c 32 /dev/urandom | base64 > /var/lib/dhcp6sctlkey) && "
                  // WIDE's server answers from a port of its own choosing; an ISP's answers from 547,
                  // the one port the router's firewall takes DHCPv6 replies from. The mapping of the
                  // server before stays tracked until it times out, and holds port 547 until then.
                  "sysctl -qw net.netfilter.nf_conntrack_udp_timeout=1 net.netfilter.nf_conntrack_udp_timeout_stream=1 && "
                  "{ ip6tables -t nat -C POSTROUTING -o eth0 -p udp --dport 546 -j SNAT --to-source :547 2>/dev/null || "
                  "ip6tables -t nat -A POSTROUTING -o eth0 -p udp --dport 546 -j SNAT --to-source :547; } && "
                  "dhcp6s -k /var/lib/dhcp6sctlkey -c /var/lib/dhcp6s.conf -P /run/dhcp6s.pid eth0",
                  err);
    };
    std::string err;
    ok = serve(k_delegated6, err);
    if (!ok) why = "the ISP's DHCPv6 server did not start: " + err;
  }
  if (ok) {
    ok = wait_until(m, "waiting for the delegated prefix", m.cfg.wait_s, [&] {
      r.prefix6 = nvram_get(m, "ipv6_prefix");
      return !r.prefix6.empty();
    });
    if (!ok) why = "the router got no delegated prefix within " + std::to_string(m.cfg.wait_s) + " s";
  }
  // The WAN's own address comes from the ISP's advertisements, which may come after the prefix.
  std::string wan = nvram_get(m, "wan_ifname");
  wait_until(m, "waiting for the router's global IPv6 address on the WAN", ok ? 15 : 0, [&] {
    r.wan6 = global_of(exec(m, party::router, "ip -6 -o addr show dev " + wan + " scope global"));
    return !r.wan6.empty();
  });
  // The ISP routes the delegated prefix to the router that asked for it, by its link-local address.
  std::string link = global_of(exec(m, party::router, "ip -6 -o addr show dev " + wan + " scope link"));
  if (ok && !link.empty())
    exec(m, party::isp, std::string("ip -6 route replace ") + k_delegated6 + "/48 via " + link + " dev eth0");
  if (ok) {
    ok = wait_until(m, "waiting for the LAN client's global IPv6 address", m.cfg.wait_s, [&] {
      r.client6 = global_of(exec_client(m, 0, "ip -6 -o addr show dev eth0 scope global"));
      return !r.client6.empty();
    });
    if (!ok) why = "the LAN client got no global IPv6 address within " + std::to_string(m.cfg.wait_s) + " s";
  }
  if (ok) {
    ok = r.ping6 = wait_until(m, "waiting for the internet host over IPv6", m.cfg.wait_s, [&] {
      return exec_client(m, 0, std::string("ping -6 -c 1 -W 2 ") + k_internet_addr6).status == 0;
    });
    if (!ok) why = std::string("the LAN client cannot ping ") + k_internet_addr6;
  }
  if (ok) {
    // The ISP delegates another prefix; the LAN follows it at the router's next renewal.
    std::string err, next = k_delegated6_next;
    ok = serve(k_delegated6_next, err);
    if (!ok) why = "the ISP's DHCPv6 server did not start again: " + err;
    ok = ok && wait_until(m, "waiting for the new delegated prefix", m.cfg.wait_s, [&] {
           r.prefix6_next = nvram_get(m, "ipv6_prefix");
           return r.prefix6_next == next;
         });
    if (!ok && why.empty()) why = "the router kept " + r.prefix6_next + " when the ISP delegated " + next;
    ok = ok && wait_until(m, "waiting for the LAN client's address in the new prefix", m.cfg.wait_s, [&] {
           r.client6_next = global_of(exec_client(m, 0, "ip -6 -o addr show dev eth0 scope global"), next.substr(0, next.size() - 1));
           return !r.client6_next.empty();
         });
    if (!ok && why.empty()) why = "the LAN client got no address in " + next + "/64 within " + std::to_string(m.cfg.wait_s) + " s";
    ok = ok && (r.ping6_next = wait_until(m, "waiting for the internet host from the new address", m.cfg.wait_s, [&] {
                  return exec_client(m, 0, "ping -6 -c 1 -W 2 -I " + r.client6_next + " " + k_internet_addr6).status == 0;
                }));
    if (!ok && why.empty()) why = "the LAN client cannot ping " + std::string(k_internet_addr6) + " from " + r.client6_next;
  }
  wait_step(m, r, "IPv6", start, ok, why);
  return ok;
}

void collect(machine &m, report &r) {
  if (m.follower) r.timeline = m.follower->steps();
  if (!m.traces.empty()) {
    // strace detaches and leaves the daemons running.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "for f; do kill -TERM $(cat \"$f.pid\") 2>/dev/null; done; "
                                     "while pidof strace >/dev/null; do sleep 0.05; done",
                                     "sh"};
    argv.insert(argv.end(), m.traces.begin(), m.traces.end());
    sandbox_core::run_options o;
    o.timeout_ms = 10000;
    sandbox_core::run(m.sb, argv, o);
    count_processes(m, r);
    m.traces.clear();
  }
  sandbox_core::run_result res = sandbox_core::run(m.sb, {"iptables-save"}, {});
  r.rules = 0;
  for (const std::string &l : lines_of(res.out))
    if (l.rfind("-A ", 0) == 0) r.rules++;
  r.daemons = router_processes(m);
  // What runs, what is stopped, what is not installed, as the router itself says it.
  sandbox_core::run_options so;
  so.timeout_ms = 10000;
  sandbox_core::run_result st = sandbox_core::run(m.sb, {"/sbin/rc", "status"}, so);
  r.status.clear();
  if (st.status == 0)
    for (const std::string &l : lines_of(st.out))
      if (!trim(l).empty()) r.status.push_back(trim(l));
  std::string log;
  sandbox_core::read_file(m.sb, SANDBOX_COMMAND_LOG, log);
  r.board_tools.clear();
  for (const auto &c : sandbox_core::parse_command_log(log)) {
    std::string line;
    for (const std::string &a : c) line += (line.empty() ? "" : " ") + a;
    r.board_tools.push_back(line);
  }
  read_log(m, r);
}

// A line of the router's log that says something went wrong: a warning or worse, or words that
// tell of a refusal or a failure.
static bool tells_why(const std::string &line, int pri) {
  if (pri >= 0 && (pri & 7) <= 4) return true;
  static const char *const words[] = {"cannot", "can't", "ouldn't", "fail", "refus", "not ", "no ", "error",
                                      "invalid", "unknown", "skipped", "denied", "unreachable", "timed out"};
  std::string low = line;
  for (char &c : low) c = char(tolower((unsigned char)c));
  for (const char *w : words)
    if (low.find(w) != std::string::npos) return true;
  return false;
}

void read_log(machine &m, report &r) {
  sandbox_core::sync_log(m.sb);
  std::string sys;
  sandbox_core::read_file(m.sb, SANDBOX_SYSLOG, sys);
  r.log.clear();
  r.log_pri.clear();
  for (const auto &rec : sandbox_core::parse_syslog(sys)) {
    r.log.push_back(rec.line);
    r.log_pri.push_back(rec.pri);
  }
  r.messages.clear();
  sandbox_core::read_file(m.sb, "/var/log/messages", r.messages);
  // The last such lines (at most 15, each once) stand under a failure in the report.
  r.explain.clear();
  std::set<std::string> seen;
  for (size_t i = r.log.size(); i-- > 0 && r.explain.size() < 15;)
    if (tells_why(r.log[i], r.log_pri[i]) && seen.insert(r.log[i]).second) r.explain.push_back(r.log[i]);
  std::reverse(r.explain.begin(), r.explain.end());
}

sandbox_core::run_result exec_client(machine &m, size_t i, const std::string &cmdline, int timeout_ms,
                                     const std::vector<std::string> &env) {
  sandbox_core::run_options o;
  o.party = i < m.clients.size() ? m.clients[i] : m.parties[int(party::client)];
  o.timeout_ms = timeout_ms;
  o.env = env;
  return sandbox_core::run(m.sb, {"/bin/sh", "-c", cmdline}, o);
}

bool export_store(machine &m, std::string &out) {
  sandbox_core::run_options o;
  o.timeout_ms = 30000;
  sandbox_core::run_result r = sandbox_core::run(m.sb, {"/usr/sbin/nvram", "show", "-0"}, o);
  out = r.out;
  return r.status == 0;
}

bool parse_settings(const std::string &text, const std::string &name, std::vector<std::string> &out,
                    std::string &err) {
  bool ok = true;
  if (text.find('\0') != std::string::npos) {
    // NUL-ended records: values may hold new lines; nothing is a comment.
    size_t pos = 0, n = 0;
    while (pos < text.size()) {
      size_t end = text.find('\0', pos);
      if (end == std::string::npos) end = text.size();
      std::string kv = text.substr(pos, end - pos);
      pos = end + 1;
      n++;
      if (kv.empty()) continue;
      if (kv.find('=') == std::string::npos || kv[0] == '=') {
        err += name + ": record " + std::to_string(n) + ": not KEY=VALUE\n";
        ok = false;
        continue;
      }
      out.push_back(kv);
    }
    return ok;
  }
  int lineno = 0;
  for (std::string l : lines_of(text)) {
    lineno++;
    while (!l.empty() && l.back() == '\r') l.pop_back();
    size_t i = l.find_first_not_of(" \t");
    if (i == std::string::npos || l[i] == '#') continue;
    l.erase(0, i);
    if (l.find('=') == std::string::npos || l[0] == '=') {
      err += name + ":" + std::to_string(lineno) + ": not KEY=VALUE: " + l + "\n";
      ok = false;
      continue;
    }
    out.push_back(l);
  }
  return ok;
}

bool shutdown(machine &m, report &r) {
  bool ok = run_step(m, r, "init_stop", false);
  // Killed daemons take a moment to be reaped.
  wait_until(m, "waiting for the router's processes to end", 5, [&] { return router_processes(m).empty(); });
  r.left = router_processes(m);
  read_log(m, r);
  if (!r.left.empty() && r.failed.empty()) {
    r.failed = "init_stop";
    std::string names;
    for (const std::string &p : r.left) names += (names.empty() ? "" : ", ") + p;
    r.why = "still running after init_stop: " + names;
    ok = false;
  }
  return ok;
}

void teardown(machine &m) {
  // The follower goes first: its thread reads a file through the sandbox's holder, and deleting it
  // joins the thread before the sandbox is stopped.
  delete m.follower;
  m.follower = nullptr;
  sandbox_core::stop(m.sb);
  for (pid_t &p : m.parties) p = 0;
}

}  // namespace vrouter
