// pppd option files, PAP/CHAP secrets, the L2TP daemon's and the heartbeat client's configuration.
#include "wan/ppp_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/conf_text.h"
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

// The lines differ because the mppc words are written for the device dialect only. On a stock
// pppd, compression that is on needs no line at all, and noccp turns the whole negotiation off.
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
  // These are the links to /sbin/rc that ppp_dir_prepare makes, so a stock pppd reports its link
  // events to rc. The device dialect gets no such lines.
  return d == pppd_dialect::stock ? "ip-up-script /tmp/ppp/ip-up\nip-down-script /tmp/ppp/ip-down\n" : "";
}

namespace {

std::string credential(const char *key) {
  std::string v = nvram_safe_get(key);
  // The same cut serves the option files and the secrets. pppd looks a secret up by the user name,
  // so the two must be cut alike; pptp_options_text limits its own name to 79 as well.
  if (v.size() > 79) v.resize(79);
  return v;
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
  say_error(path);
  return -1;
}

}  // namespace

bool host_or_address(const char *v, const char *service, const char *key) {
  // The address is tried first and without a log context, so an ordinary host name is not logged
  // as a bad address. A null pointer is refused.
  return v && (parse_ipv4(v) || parse_domain(v, {service, key}));
}

std::string ppp_username(void) { return credential("ppp_username"); }
std::string ppp_password(void) { return credential("ppp_passwd"); }

std::string pppoe_options_text(const char *nic, bool dual, pppd_dialect d) {
  bool demand = !dual && nvram_matchi("ppp_demand", 1);
  conf_text t("pppd");
  if (demand) t.add("connect true\n");

  std::string plugin = strprintf("plugin %s", pppoe_plugin_path);
  if (const char *service = nvram_safe_get("pppoe_service"); *service)
    t.piece(plugin, " rp_pppoe_service {}", {pppd_word(service, "pppoe_service")});
  if (const char *uniq = nvram_safe_get("pppoe_host_uniq"); *uniq)
    t.piece(plugin, " host-uniq {}", {pppd_word(uniq, "pppoe_host_uniq")});
  t.line("{}", {as_is(plugin, "pppoe_service")});

  if (nic && parse_ifname(nic, {"pppd", "wan_ifname"})) t.line("nic-{}", {as_is(nic, "wan_ifname")});

  t.add(pppd_mppc_lines(nvram_matchi("ppp_compression", 1), d));
  t.add("noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n");
  // The user's own pppd line, as it stands; one line stays one line.
  if (const char *mppe = nvram_safe_get("ppp_mppe"); *mppe)
    t.line("{}", {as_is(mppe, "ppp_mppe")});
  else
    t.add("nomppe\n");
  if (nvram_matchi("ppp_mlppp", 1)) t.add("mp\n");
  t.add("usepeerdns\n");
  t.line("user {}", {pppd_word(ppp_username(), "ppp_username")});
  t.line("password {}", {secret(pppd_word(ppp_password(), "ppp_passwd"))});
  t.add(nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n");

  if (nvram_matchi("mtu_enable", 1)) {
    if (long mtu = mtu_of("wan_mtu")) t.add(strprintf("mtu %ld\nmru %ld\n", mtu, mtu));
  } else {
    if (long mtu = mtu_of("pppoe_ppp_mtu")) t.add(strprintf("mtu %ld\n", mtu));
    if (long mru = mtu_of("pppoe_ppp_mru")) t.add(strprintf("mru %ld\n", mru));
  }
  if (nvram_matchi("ppp_debug", 1)) t.add("debug\n");

  if (demand) {
    long idle = idle_seconds();
    t.add(strprintf("demand\nidle %ld\n10.112.112.112:10.112.112.113\nlcp-echo-interval %ld\n"
                   "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\n"
                   "ktune\n",
                   idle, idle * 2));
  } else {
    t.add("persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
  }
  if (nvram_matchi("ipv6_enable", 1)) {
    if (dual)
      t.add("ipv6 ,\n");
    else
      t.add(demand ? "+ipv6\nipv6 ,::123\n" : "+ipv6\n");
  } else {
    t.add(pppd_no_ipv6_line(d));
  }
  t.add(pppd_event_script_lines(d));
  return t.text();
}

std::string pptp_options_text(const char *server, const char *user, pppd_dialect d) {
  conf_text t("pppd");
  t.add("defaultroute\nusepeerdns\n");
  std::string cmd;
  // pppd runs the pty command through a shell: the server goes in as one shell word, and only
  // once it is known to be a host name or an address.
  if (host_or_address(server, "pppd", "pptp_server_name") &&
      t.piece(cmd, "pptp {}", {shell_word(server, "pptp_server_name")})) {
    // Without a local address of its own, pptp binds to any.
    if (std::optional<ipv4_addr> local = parse_ipv4(nvram_safe_get("wan_ipaddr"), {"pppd", "wan_ipaddr"}))
      cmd += strprintf(" --localbind %s", local->text().c_str());
    cmd += " --nolaunchpppd";
    if (nvram_matchi("pptp_reorder", 0)) cmd += " --nobuffer";
    bool sync = nvram_matchi("pptp_synchronous", 1);
    if (sync) cmd += " --sync";
    if (t.line("pty {}", {pppd_word(cmd, "pptp_server_name")}) && sync) t.add("sync\n");
  }
  std::string name = user ? user : "";
  if (name.size() > 79) name.resize(79);
  t.line("user {}", {pppd_word(name, "ppp_username")});
  if (nvram_matchi("mtu_enable", 1))
    if (long mtu = mtu_of("wan_mtu")) t.add(strprintf("mtu %ld\n", mtu));

  if (nvram_matchi("ppp_demand", 1))
    t.add(strprintf("idle %ld\ndemand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\n"
                    "connect true\nnoipdefault\nktune\n",
                    idle_seconds()));
  if (nvram_matchi("pptp_encrypt", 0))
    t.add("nomppe\nnoccp\n");
  else
    t.add(pppd_mppe_required_line(d));
  t.add("default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
       "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n");
  t.add(pppd_no_ipv6_line(d) + pppd_event_script_lines(d));
  // The user's own extra options, by design as they stand.
  t.add(nvram_safe_get("pptp_extraoptions"));
  return t.text();
}

std::string l2tp_options_text(pppd_dialect d) {
  conf_text t("pppd");
  if (nvram_matchi("mtu_enable", 1))
    if (long mtu = mtu_of("wan_mtu")) t.add(strprintf("mtu %ld\nmru %ld\n", mtu, mtu));
  t.add("defaultroute\nusepeerdns\n");
  t.line("user {}", {pppd_word(ppp_username(), "ppp_username")});
  if (nvram_matchi("ppp_demand", 1))
    t.add(strprintf("idle %ld\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\n"
                   "ktune\n",
                   idle_seconds()));
  t.add("default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n");
  if (nvram_matchi("l2tp_encrypt", 0))
    t.add("nomppe\nnoccp\n");
  else
    t.add(pppd_mppe_required_line(d)).add("require-mschap-v2\n");
  t.add("novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\n"
        "lock\nnoauth\n");
  t.add(nvram_matchi("ipv6_enable", 1) ? "+ipv6\n" : pppd_no_ipv6_line(d));
  t.add(pppd_event_script_lines(d));
  return t.text();
}

std::string xl2tpd_conf_text(void) {
  auto yes_no = [](const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; };
  conf_text t("xl2tpd");
  t.add("[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\n"
        "debug state = no\ndebug tunnel = no\n");
  // The server name is also the tunnel's section name (the connect command names it) and the
  // address its peer: both must be what they claim, or the section would be someone else's text.
  const char *server = nvram_safe_get("l2tp_server_name");
  const char *ip = nvram_safe_get("l2tp_server_ip");
  if (!host_or_address(server, "xl2tpd", "l2tp_server_name") ||
      !t.line("[lac {}]", {as_is(server, "l2tp_server_name")}))
    return t.text();
  // A server whose name did not resolve (yet) is left to the daemon to look up when it dials.
  if (!*ip || !strcmp(ip, "0.0.0.0"))
    t.line("lns = {}", {as_is(server, "l2tp_server_name")});
  else if (std::optional<ipv4_addr> lns = parse_ipv4(ip, {"xl2tpd", "l2tp_server_ip"}))
    t.line("lns = {}", {as_is(lns->text(), "l2tp_server_ip")});
  t.line("require chap = {}", {as_is(yes_no("l2tp_req_chap"), "l2tp_req_chap")});
  t.line("refuse pap = {}", {as_is(yes_no("l2tp_ref_pap"), "l2tp_ref_pap")});
  t.add("redial = yes\nredial timeout = 15\n");
  t.line("require authentication = {}", {as_is(yes_no("l2tp_req_auth"), "l2tp_req_auth")});
  // The daemon takes a value up to the end of its line, and ';' starts a comment there.
  t.line("name = {}", {as_is(ppp_username(), "ppp_username", ";")});
  t.add("pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n");
  return t.text();
}

std::string ppp_secrets_text(void) {
  conf_text t("pppd");
  t.line("{} * {} *", {pppd_word(ppp_username(), "ppp_username"), secret(pppd_word(ppp_password(), "ppp_passwd"))});
  return t.text();
}

std::string bpalogin_conf_text(const char *server, const char *domain) {
  // One setting per line, the value up to the end of it.
  conf_text t("heartbeat");
  t.line("username {}", {as_is(nvram_safe_get("ppp_username"), "ppp_username")});
  t.line("password {}", {secret(as_is(nvram_safe_get("ppp_passwd"), "ppp_passwd"))});
  std::string s = server ? server : "";
  if (s.size() > 19) s.resize(19);
  t.line("authserver {}", {as_is(s, "hb_server_ip")});
  if (domain && *domain) t.line("authdomain {}", {as_is(domain, "wan_get_domain")});
  t.add("localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\n"
       "maxheartbeatinterval 420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n");
  return t.text();
}

int ppp_dir_prepare(void) {
  // The directory comes first, since the links are made inside it.
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return -1;
  make_symlink("/sbin/rc", "/tmp/ppp/ip-up");
  make_symlink("/sbin/rc", "/tmp/ppp/ip-down");
  return 0;
}

int write_pppoe_options(const char *nic, int) {
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return -1;
  // The dual session writes this same path, so the later of the two calls decides what pppd reads.
  // Mode 0600 protects the password in it.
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
  // Readable by all, unlike the other files here: it carries the user name but not the password.
  return write_or_report("/tmp/xl2tpd/xl2tpd.conf", xl2tpd_conf_text(), 0644);
}

int write_ppp_secrets(void) {
  // Both files get the same line, so the login works whether the server asks for PAP or CHAP.
  std::string text = ppp_secrets_text();
  if (write_or_report("/tmp/ppp/pap-secrets", text, 0600) < 0) return -1;
  return write_or_report("/tmp/ppp/chap-secrets", text, 0600);
}
