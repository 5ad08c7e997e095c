// pppd option files, PAP/CHAP secrets, the L2TP daemon's and the heartbeat client's configuration.
#include "wan/ppp_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/strings.h"
#include "platform/build_settings.h"
#include "wan/ppp.h"

pppd_dialect pppd_build_dialect(void) {
  // The sandbox runs either pppd: RC_PPPD_DIALECT in the environment stands in for the build's.
  const char *d = getenv("RC_PPPD_DIALECT");
  if (!d || !*d) d = RC_PPPD_DIALECT;
  return strcmp(d, "stock") ? pppd_dialect::device : pppd_dialect::stock;
}

std::string pppd_mppc_lines(bool on, pppd_dialect d) {
  if (d == pppd_dialect::stock) return on ? "" : "noccp\n";
  return on ? "mppc\n" : "noccp\nnomppc\n";
}

std::string pppd_mppe_required_line(pppd_dialect d) {
  // A stock pppd negotiates stateless MPPE unless told otherwise.
  return d == pppd_dialect::stock ? "require-mppe\n" : "mppe required,stateless\n";
}

std::string pppd_no_ipv6_line(pppd_dialect d) { return d == pppd_dialect::stock ? "noipv6\n" : ""; }

std::string pppd_event_script_lines(pppd_dialect d) {
  return d == pppd_dialect::stock ? "ip-up-script /tmp/ppp/ip-up\nip-down-script /tmp/ppp/ip-down\n" : "";
}

bool pppd_quote(std::string_view v, std::string &out) {
  if (has_line_break(v)) return false;
  out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return true;
}

namespace {

// "<option> <quoted value>\n", or nothing (logged) when the value cannot be one word. The value
// itself is never logged: it may be a password.
std::string quoted_line(const char *option, std::string_view v, const char *key) {
  std::string q;
  if (!pppd_quote(v, q)) {
    zo_loginfo("pppd", "%s holds a line break: option %s left out", key, option);
    return "";
  }
  return strprintf("%s %s\n", option, q.c_str());
}

std::string credential(const char *key) {
  std::string v = nvram_safe_get(key);
  if (v.size() > 79) v.resize(79);
  return v;
}

// A free-text pppd line of the user's: written as it stands, but one line stays one line.
std::string user_line(const char *key) {
  const char *v = nvram_safe_get(key);
  if (has_line_break(v)) {
    zo_loginfo("pppd", "%s holds a line break: left out", key);
    return "";
  }
  return strprintf("%s\n", v);
}

// The idle time for dial on demand in seconds (ppp_idletime is in minutes).
long idle_seconds(void) {
  return setting_int("ppp", "ppp_idletime", 0, 1000000, 0) * 60;
}

// A positive MTU setting, or 0.
long mtu_of(const char *key) { return setting_int("ppp", key, 1, 65535, 0); }

int write_or_report(const char *path, const std::string &text, mode_t mode) {
  if (write_file(path, text, mode) == 0) return 0;
  int e = errno;
  errno = e ? e : EIO;
  perror(path);
  return -1;
}

}  // namespace

bool host_or_address(const char *v, const char *service, const char *key) {
  return v && (parse_ipv4(v) || parse_domain(v, {service, key}));
}

std::string ppp_username(void) { return credential("ppp_username"); }
std::string ppp_password(void) { return credential("ppp_passwd"); }

std::string pppoe_options_text(const char *nic, bool dual, pppd_dialect d) {
  bool demand = !dual && nvram_matchi("ppp_demand", 1);
  std::string t;
  if (demand) t += "connect true\n";

  t += strprintf("plugin %s", pppoe_plugin_path);
  std::string q;
  const char *service = nvram_safe_get("pppoe_service");
  if (*service) {
    if (pppd_quote(service, q))
      t += " rp_pppoe_service " + q;
    else
      zo_loginfo("pppd", "pppoe_service holds a line break: left out");
  }
  const char *uniq = nvram_safe_get("pppoe_host_uniq");
  if (*uniq) {
    if (pppd_quote(uniq, q))
      t += " host-uniq " + q;
    else
      zo_loginfo("pppd", "pppoe_host_uniq holds a line break: left out");
  }
  t += "\n";

  if (nic && parse_ifname(nic, {"pppd", "wan_ifname"})) t += strprintf("nic-%s\n", nic);

  t += pppd_mppc_lines(nvram_matchi("ppp_compression", 1), d);
  t += "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n";
  if (*nvram_safe_get("ppp_mppe"))
    t += user_line("ppp_mppe");
  else
    t += "nomppe\n";
  if (nvram_matchi("ppp_mlppp", 1)) t += "mp\n";
  t += "usepeerdns\n";
  t += quoted_line("user", ppp_username(), "ppp_username");
  t += quoted_line("password", ppp_password(), "ppp_passwd");
  t += nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n";

  if (nvram_matchi("mtu_enable", 1)) {
    if (long mtu = mtu_of("wan_mtu")) t += strprintf("mtu %ld\nmru %ld\n", mtu, mtu);
  } else {
    if (long mtu = mtu_of("pppoe_ppp_mtu")) t += strprintf("mtu %ld\n", mtu);
    if (long mru = mtu_of("pppoe_ppp_mru")) t += strprintf("mru %ld\n", mru);
  }
  if (nvram_matchi("ppp_debug", 1)) t += "debug\n";

  if (demand) {
    long idle = idle_seconds();
    t += strprintf("demand\nidle %ld\n10.112.112.112:10.112.112.113\nlcp-echo-interval %ld\n"
                   "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\n"
                   "ktune\n",
                   idle, idle * 2);
  } else {
    t += "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";
  }
  if (nvram_matchi("ipv6_enable", 1)) {
    if (dual)
      t += "ipv6 ,\n";
    else
      t += demand ? "+ipv6\nipv6 ,::123\n" : "+ipv6\n";
  } else {
    t += pppd_no_ipv6_line(d);
  }
  t += pppd_event_script_lines(d);
  return t;
}

std::string pptp_options_text(const char *server, const char *user, pppd_dialect d) {
  std::string t = "defaultroute\nusepeerdns\n";
  if (host_or_address(server, "pppd", "pptp_server_name")) {
    // pppd runs the pty command through a shell: the server goes in as one shell word, and only
    // once it is known to be a host name or an address.
    std::string cmd = strprintf("pptp %s", shell_quote(server).c_str());
    // Without a local address of its own, pptp binds to any.
    if (std::optional<ipv4_addr> local = parse_ipv4(nvram_safe_get("wan_ipaddr"), {"pppd", "wan_ipaddr"}))
      cmd += strprintf(" --localbind %s", local->text().c_str());
    cmd += " --nolaunchpppd";
    if (nvram_matchi("pptp_reorder", 0)) cmd += " --nobuffer";
    bool sync = nvram_matchi("pptp_synchronous", 1);
    if (sync) cmd += " --sync";
    std::string q;
    pppd_quote(cmd, q);
    t += strprintf("pty %s\n", q.c_str());
    if (sync) t += "sync\n";
  }
  std::string name = user ? user : "";
  if (name.size() > 79) name.resize(79);
  t += quoted_line("user", name, "ppp_username");
  if (nvram_matchi("mtu_enable", 1))
    if (long mtu = mtu_of("wan_mtu")) t += strprintf("mtu %ld\n", mtu);

  if (nvram_matchi("ppp_demand", 1))
    t += strprintf("idle %ld\ndemand\npersist\n%s:%s\nipcp-accept-remote\nipcp-accept-local\n"
                   "connect true\nnoipdefault\nktune\n",
                   idle_seconds(), "10.64.64.64", "10.112.112.112");
  if (nvram_matchi("pptp_encrypt", 0))
    t += "nomppe\nnoccp\n";
  else
    t += pppd_mppe_required_line(d);
  t += "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
       "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";
  t += pppd_no_ipv6_line(d) + pppd_event_script_lines(d);
  // The user's own extra options, by design as they stand.
  t += nvram_safe_get("pptp_extraoptions");
  return t;
}

std::string l2tp_options_text(pppd_dialect d) {
  std::string t;
  if (nvram_matchi("mtu_enable", 1))
    if (long mtu = mtu_of("wan_mtu")) t += strprintf("mtu %ld\nmru %ld\n", mtu, mtu);
  t += "defaultroute\nusepeerdns\n";
  t += quoted_line("user", ppp_username(), "ppp_username");
  if (nvram_matchi("ppp_demand", 1))
    t += strprintf("idle %ld\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\n"
                   "ktune\n",
                   idle_seconds());
  t += "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n";
  if (nvram_matchi("l2tp_encrypt", 0))
    t += "nomppe\nnoccp\n";
  else
    t += pppd_mppe_required_line(d) + "require-mschap-v2\n";
  t += "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\n"
       "lock\nnoauth\n";
  t += nvram_matchi("ipv6_enable", 1) ? "+ipv6\n" : pppd_no_ipv6_line(d);
  t += pppd_event_script_lines(d);
  return t;
}

std::string xl2tpd_conf_text(void) {
  auto yes_no = [](const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; };
  std::string t =
      "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\n"
      "debug state = no\ndebug tunnel = no\n";
  // The server name is also the tunnel's section name (the connect command names it) and the
  // address its peer: both must be what they claim, or the section would be someone else's text.
  const char *server = nvram_safe_get("l2tp_server_name");
  const char *ip = nvram_safe_get("l2tp_server_ip");
  if (!host_or_address(server, "xl2tpd", "l2tp_server_name")) return t;
  t += strprintf("[lac %s]\n", server);
  // A server whose name did not resolve (yet) is left to the daemon to look up when it dials.
  if (!*ip || !strcmp(ip, "0.0.0.0"))
    t += strprintf("lns = %s\n", server);
  else if (std::optional<ipv4_addr> lns = parse_ipv4(ip, {"xl2tpd", "l2tp_server_ip"}))
    t += strprintf("lns = %s\n", lns->text().c_str());
  t += strprintf("require chap = %s\nrefuse pap = %s\nredial = yes\nredial timeout = 15\n"
                 "require authentication = %s\n",
                 yes_no("l2tp_req_chap"), yes_no("l2tp_ref_pap"), yes_no("l2tp_req_auth"));
  // The daemon takes a value up to the end of its line, and ';' starts a comment there.
  std::string user = ppp_username();
  if (has_line_break(user) || user.find(';') != std::string::npos)
    zo_loginfo("xl2tpd", "ppp_username cannot be written to the tunnel configuration: name left out");
  else
    t += strprintf("name = %s\n", user.c_str());
  t += "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n";
  return t;
}

std::string ppp_secrets_text(void) {
  std::string u, p;
  if (!pppd_quote(ppp_username(), u) || !pppd_quote(ppp_password(), p)) {
    zo_loginfo("pppd", "ppp_username or ppp_passwd holds a line break: no secrets written");
    return "";
  }
  return strprintf("%s * %s *\n", u.c_str(), p.c_str());
}

std::string bpalogin_conf_text(const char *server, const char *domain) {
  std::string t;
  // One setting per line, the value up to the end of it.
  auto line = [&t](const char *name, std::string_view v, const char *key) {
    if (has_line_break(v)) {
      zo_loginfo("heartbeat", "%s holds a line break: %s left out", key, name);
      return;
    }
    t += strprintf("%s %.*s\n", name, static_cast<int>(v.size()), v.data());
  };
  line("username", nvram_safe_get("ppp_username"), "ppp_username");
  line("password", nvram_safe_get("ppp_passwd"), "ppp_passwd");
  std::string s = server ? server : "";
  if (s.size() > 19) s.resize(19);
  line("authserver", s, "hb_server_ip");
  if (domain && *domain) line("authdomain", domain, "wan_get_domain");
  t += "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\n"
       "maxheartbeatinterval 420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n";
  return t;
}

int ppp_dir_prepare(void) {
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return -1;
  make_symlink("/sbin/rc", "/tmp/ppp/ip-up");
  make_symlink("/sbin/rc", "/tmp/ppp/ip-down");
  return 0;
}

int write_pppoe_options(const char *nic, int) {
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return -1;
  return write_or_report("/tmp/ppp/options.pppoe",
                         pppoe_options_text(nic, false, pppd_build_dialect()), 0600);
}

int write_pppoe_dual_options(const char *nic) {
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return -1;
  return write_or_report("/tmp/ppp/options.pppoe",
                         pppoe_options_text(nic, true, pppd_build_dialect()), 0600);
}

int write_pptp_options(const char *server, const char *user) {
  if (ppp_dir_prepare() < 0) return -1;
  make_symlink("/dev/null", "/tmp/ppp/connect-errors");
  if (write_or_report("/tmp/ppp/options.pptp", pptp_options_text(server, user, pppd_build_dialect()),
                      0600) < 0)
    return -1;
  return 0;
}

int write_l2tp_options(void) {
  return write_or_report("/tmp/ppp/options.l2tp", l2tp_options_text(pppd_build_dialect()), 0600);
}

int write_xl2tpd_conf(void) {
  if (make_trusted_dir("/tmp/xl2tpd", 0755) < 0) return -1;
  return write_or_report("/tmp/xl2tpd/xl2tpd.conf", xl2tpd_conf_text(), 0644);
}

int write_ppp_secrets(void) {
  std::string text = ppp_secrets_text();
  if (write_or_report("/tmp/ppp/pap-secrets", text, 0600) < 0) return -1;
  return write_or_report("/tmp/ppp/chap-secrets", text, 0600);
}
