// The hotspot portal: chilli, either configured by the user or preset for the hosted hotspot
// service. Its files hold RADIUS and portal secrets (0600), and its ip-up and ip-down scripts run
// as root: interface names are checked and quoted, chilli's own variables are quoted, and no setting
// can add a line to either configuration.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/internal.h"
#include "network/network.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/reload.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/protocols.h"

// Turns nvram settings into chilli's configuration and interface scripts, then reloads or starts
// the daemon; start_chilli also serves as the restart, so it handles the switched-off case too. It
// settles which of the two portal modes is in force, fills in default interfaces, writes both
// scripts from one set of facts, then writes that mode's configuration and removes the other's.
// The text builders return strings, and a line whose value put or conf_line refuses is left out
// rather than ending the build. Which configuration file exists decides what the daemon is started
// with, so the files must be settled first. Registration finishes in the background and hands its
// key over through pending_key.
SERVICE_ROW({.name = "chilli", .start = start_chilli, .stop = stop_chilli, .restart = start_chilli});

namespace {

const char *const chilli_dir = "/tmp/chilli";
// The two configuration builders spell out this path and the next one as literals in their ipup
// and ipdown lines, so a change here has to be made there as well.
const char *const ipup_path = "/tmp/chilli/ip-up.sh";
const char *const ipdown_path = "/tmp/chilli/ip-down.sh";
const char *const hotss_conf_path = "/tmp/chilli/hotss.conf";
const char *const chilli_conf_path = "/tmp/chilli/chilli.conf";
const char *const fonusers_path = "/tmp/chilli/fonusers.local";
// The reload, --statedir and --pidfile arguments in start_chilli repeat this path as text and must
// change with it.
const char *const state_dir = "/var/run/chilli1";

// Asks the same writer that builds the configuration lines whether it can carry the value, without
// writing anything, so this test and the output agree.
bool no_controls(std::string_view v) { return conf_text(nullptr).carries({plain_text(v, "")}); }

// The values of chilli's lines, by their kinds.
using kind = value_kind;

// One line of fmt and its values through the writer, appended to out; a refused value leaves it out.
void put(std::string &out, std::string_view fmt, std::initializer_list<conf_value> values) {
  // A fresh writer for each call means text() holds this line alone, so one refused value cannot
  // affect lines already in out.
  conf_text t("chilli");
  t.line(fmt, values);
  out += t.text();
}

// One "name value" line when the value passes its check; a refused value leaves its line out.
void conf_line(std::string &out, const char *name, const char *key, std::string_view v, kind k) {
  // An unset option is normal: it gives no line and no refusal message.
  if (v.empty()) return;
  conf_text t("chilli");
  std::string fmt = std::string(name) + " {}";
  // Free text: the writer refuses what chilli's lines cannot carry.
  if (k == kind::text || k == kind::secret || k == kind::word) {
    conf_value cv = plain_text(v, key, k == kind::word ? " " : "");
    t.line(fmt, {k == kind::secret ? secret(cv) : cv});
    out += t.text();
    return;
  }
  bool ok = false;
  switch (k) {
    // A domain has a length limit of its own, 63 bytes, on top of the parse; the remaining kinds
    // rely on valid_value alone.
    case kind::domain: ok = v.size() <= 63 && parse_domain(v); break;
    default: ok = valid_value(k, v); break;
  }
  if (!ok) {
    value_refused({"chilli", key}, v,
                  k == kind::host || k == kind::host_list ? "a host list"
                  : k == kind::domain_list                ? "a list of domains (a leading dot is taken)"
                                                          : "a setting chilli takes");
    return;
  }
  t.line(fmt, {as_is(v, key)});
  out += t.text();
}

bool dns_set(const char *key) {
  const char *v = nvram_safe_get(key);
  return *v && strcmp(v, "0.0.0.0");
}

// DNS servers for the portal's clients: the lease's, else the static ones, else the local resolver.
void dns_lines(std::string &out) {
  // The source is picked by whether a setting is filled in, not by whether its addresses parse. A
  // filled wan_get_dns with no usable address therefore gives no dns line and does not fall
  // through to wan_dns.
  const char *key = dns_set("wan_get_dns") ? "wan_get_dns" : dns_set("wan_dns") ? "wan_dns" : nullptr;
  if (key) {
    int n = 0;
    for (std::string_view w : split_entries(nvram_safe_get(key))) {
      if (n == 2) break;
      if (!parse_ipv4(w, {"chilli", key})) continue;
      put(out, "dns" + std::to_string(++n) + " {}", {as_is(w, key)});
    }
  } else if (dns_set("sv_localdns")) {
    conf_line(out, "dns1", "sv_localdns", nvram_safe_get("sv_localdns"), kind::ipv4);
    // The alternative server is considered only when sv_localdns is set, so a dns2 line from here
    // follows the attempt at dns1.
    if (dns_set("altdns1")) conf_line(out, "dns2", "altdns1", nvram_safe_get("altdns1"), kind::ipv4);
  }
}

void uamdomain_lines(std::string &out, const char *key) {
  for (std::string_view w : split_entries(nvram_safe_get(key))) conf_line(out, "uamdomain", key, w, kind::domain_list);
}

// The login scheme: http or https, https by default.
const char *uam_scheme(void) { return nvram_match("hotss_customuamproto", "http") ? "http" : "https"; }

// The completion callback takes no arguments, so the key waits here between hotss_register and
// record_registration. A later registration overwrites it.
std::string pending_key;
void record_registration(void) {
  nvram_set("hotss_remotekey", pending_key.c_str());
  nvram_commit();
}

// Judges by settings alone and does not look at the mount: either all four USB settings match,
// with jffs as the mount point, or jffs_mounted is 1. The result decides whether the con-up and
// con-down scripts are created and named in the configuration.
bool persistent_storage(void) {
  return (nvram_match("usb_enable", "1") && nvram_match("usb_storage", "1") && nvram_match("usb_automnt", "1") &&
          nvram_match("usb_mntpoint", "jffs")) ||
         nvram_match("jffs_mounted", "1");
}

}  // namespace

// The level counts only while log_enable is 1. Level 0 or below gives the plain targets, level 1
// logs drops only, and level 2 or more logs accepts as well.
portal_targets chilli_targets(void) {
  int level = nvram_match("log_enable", "1") ? nvram_geti("log_level") : 0;
  if (level <= 0) return {"DROP", "ACCEPT"};
  if (level == 1) return {"logdrop", "ACCEPT"};
  return {"logdrop", "logaccept"};
}

// Builds ip-up.sh or ip-down.sh from the same facts. Both must be made from equal facts, because
// iptables -D removes a rule only when its specification matches the one inserted. $DEV, $NET and
// $MASK are left for the shell to expand when chilli runs the script.
std::string chilli_script(const chilli_script_facts &f, bool up) {
  std::string out = "#!/bin/sh\n";
  // The up script uses both operations, delete before insert, so running it again replaces a rule
  // instead of stacking a second copy. The down script takes only the first, the delete. A delete
  // that finds nothing does not stop the script, as it has no "set -e".
  const char *ops[] = {"-D", "-I"};
  int nops = up ? 2 : 1;
  for (int i = 0; i < nops; i++) {
    for (const char *rule : {"INPUT -i", "FORWARD -i", "FORWARD -o"})
      put(out, "iptables {} {} \"$DEV\" -j {}", {as_is(ops[i], "rule"), as_is(rule, "rule"), as_is(f.accept, "log_level")});
  }
  std::optional<std::string> portal = parse_ifname(f.portal_if, {"chilli", f.portal_key});
  // On a portal interface other than br0, input from addresses outside the portal network goes to
  // the drop target. A refused interface name loses this rule and the rp_filter line below, while
  // the rest of the script is still written.
  if (portal && *portal != "br0")
    for (int i = 0; i < nops; i++)
      put(out, "iptables -t filter {} INPUT -i {} ! -s \"$NET/$MASK\" -j {}",
          {as_is(ops[i], "rule"), shell_word(*portal, f.portal_key), as_is(f.drop, "log_level")});
  // With the WAN disabled there is no address to name, so the source is masqueraded. Otherwise
  // SNAT needs both a valid interface and a valid IPv4 address; if either is refused, the script
  // has no NAT rule.
  if (f.wan_disabled) {
    for (int i = 0; i < nops; i++)
      put(out, "iptables -t nat {} POSTROUTING -s \"$NET/$MASK\" -j MASQUERADE", {as_is(ops[i], "rule")});
  } else {
    std::optional<std::string> wan = parse_ifname(f.wan_if, {"chilli", "wan_ifname"});
    std::optional<ipv4_addr> ip = parse_ipv4(f.wan_ip, {"chilli", "wan_ipaddr"});
    if (wan && ip)
      for (int i = 0; i < nops; i++)
        put(out, "iptables -t nat {} POSTROUTING -o {} -s \"$NET/$MASK\" -j SNAT --to-source={}",
            {as_is(ops[i], "rule"), shell_word(*wan, "wan_ifname"), as_is(ip->text(), "wan_ipaddr")});
  }
  // Unlike the drop rule this applies to br0 too, and only the up script has it: ip-down.sh does
  // not put the old rp_filter value back.
  if (up && portal)
    put(out, "echo 1 > {}", {shell_word("/proc/sys/net/ipv4/conf/" + *portal + "/rp_filter", f.portal_key)});
  return out;
}

// Derives a 12-digit key from the MD5 of the address text. The text is hashed as given, so the
// same address in another letter case or with other separators yields a different key.
std::string chilli_remote_key(std::string_view mac) {
  zo_md5_ctx ctx;
  zo_md5_begin(&ctx);
  zo_md5_hash(mac.data(), mac.size(), &ctx);
  unsigned char d[16];
  zo_md5_end(d, &ctx);
  std::string key;
  // Each pair of neighbouring digest bytes gives two digits: 200 and 155 add up to 355 and give
  // "55", 3 and 4 give "07". Six rounds read bytes 0 to 6, and the zero padding keeps the length
  // at exactly 12, which start_chilli tests for.
  for (int i = 0; i < 6; i++) key += strprintf("%02d", (unsigned(d[i]) + unsigned(d[i + 1])) % 100);
  return key;
}

// Joins the parts as name-operator_location. An empty result means a part was refused, and the
// caller then leaves the SSID alone.
std::string hotss_ssid(std::string_view name, std::string_view operator_id, std::string_view location_id) {
  if (!no_controls(name) || !parse_account_id(operator_id) || !parse_account_id(location_id)) return "";
  std::string ssid = strprintf("%.*s-%.*s_%.*s", int(name.size()), name.data(), int(operator_id.size()),
                               operator_id.data(), int(location_id.size()), location_id.data());
  // An SSID is at most 32 bytes; never cut inside a character.
  if (ssid.size() > 32) {
    // ssid[n] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
    // split a character, so n moves back to that character's lead byte. A three-byte character at
    // offsets 31 to 33 makes n go from 32 to 31, and the whole character is dropped.
    size_t n = 32;
    while (n > 0 && (static_cast<unsigned char>(ssid[n]) & 0xc0) == 0x80) n--;
    ssid.resize(n);
  }
  return ssid;
}

// Builds the hosted service's configuration from the hotss_ settings. start_chilli must have
// filled in hotss_interface beforehand, or the dhcpif line is missing.
std::string hotss_conf(bool persistent) {
  std::string out;
  if (persistent) out += "conup /jffs/etc/chilli/con-up.sh\ncondown /jffs/etc/chilli/con-down.sh\n";
  out += "ipup /tmp/chilli/ip-up.sh\nipdown /tmp/chilli/ip-down.sh\n";
  conf_line(out, "radiusserver1", "hotss_radius1", nvram_safe_get("hotss_radius1"), kind::host);
  conf_line(out, "radiusserver2", "hotss_radius2", nvram_safe_get("hotss_radius2"), kind::host);
  conf_line(out, "radiussecret", "hotss_secret", nvram_safe_get("hotss_secret"), kind::secret);
  conf_line(out, "dhcpif", "hotss_interface", nvram_safe_get("hotss_interface"), kind::ifname);
  conf_line(out, "net", "hotss_net", nvram_safe_get("hotss_net"), kind::network);
  const char *login = nvram_empty("hotss_customuam") ? nvram_safe_get("hotss_login_host")
                                                     : nvram_safe_get("hotss_customuam");
  // The host is checked once here, and three later lines depend on the result: uamserver,
  // uamhomepage and the payment host's uamallowed. An empty host fails as well, and the remaining
  // lines are still written.
  bool login_ok = *login && valid_value(value_kind::host, login);
  if (!login_ok) value_refused({"chilli", "hotss_customuam"}, login, "a host name");
  if (login_ok) put(out, "uamserver {}://{}/customer/hotspotlogin.php", {as_is(uam_scheme(), "hotss_uamenable"), as_is(login, "hotss_customuam")});
  dns_lines(out);
  conf_line(out, "uamsecret", "hotss_secret", nvram_safe_get("hotss_secret"), kind::secret);
  out += "uamanydns\n";
  const char *op = nvram_safe_get("hotss_operatorid"), *loc = nvram_safe_get("hotss_locationid");
  // Both identifiers must pass, since they are used together in radiusnasid and in the home page's
  // query string.
  bool ids = parse_account_id(op) && parse_account_id(loc);
  if (!ids) zo_loginfo("chilli", "hotss_operatorid or hotss_locationid is not an account identifier");
  if (ids) put(out, "radiusnasid {}_{}", {as_is(op, "hotss_operatorid"), as_is(loc, "hotss_locationid")});
  if (!nvram_match("hotss_loginonsplash", "1") && ids && login_ok)
    put(out, "uamhomepage {}://{}/customer/index.php?operator={}&location={}{}",
        {as_is(uam_scheme(), "hotss_uamenable"), as_is(login, "hotss_customuam"), as_is(op, "hotss_operatorid"),
         as_is(loc, "hotss_locationid"), as_is(nvram_match("hotss_customsplash", "1") ? "&forward=1" : "", "hotss_customsplash")});
  out += "coaport 3799\ncoanoipcheck\n";
  conf_line(out, "domain", "hotss_domain", nvram_safe_get("hotss_domain"), kind::domain);
  if (nvram_match("hotss_uamenable", "1")) {
    conf_line(out, "uamallowed", "hotss_uamallowed", nvram_safe_get("hotss_uamallowed"), kind::host_list);
    uamdomain_lines(out, "hotss_uamdomain");
  }
  // The walled garden of the service's profile: its payment provider's hosts and networks.
  const char *pay = nvram_safe_get("hotss_wg_host");
  // The payment hosts and the login host are checked as one list, so a refusal drops both from
  // this line.
  if (*pay && login_ok) conf_line(out, "uamallowed", "hotss_wg_host", strprintf("%s,%s", pay, login), kind::host_list);
  // Each entry gets its own line, so one refused entry does not cost the others.
  for (std::string_view w : split_entries(nvram_safe_get("hotss_wg_allowed")))
    conf_line(out, "uamallowed", "hotss_wg_allowed", w, kind::host_list);
  for (std::string_view w : split_entries(nvram_safe_get("hotss_wg_domains")))
    conf_line(out, "uamdomain", "hotss_wg_domains", w, kind::domain_list);
  out += "interval 300\n";
  return out;
}

// Builds the user's own portal configuration from the chilli_ settings, sharing dns_lines with the
// hosted one. chilli_interface must already have its default.
std::string chilli_conf(bool persistent) {
  std::string out = "ipup /tmp/chilli/ip-up.sh\nipdown /tmp/chilli/ip-down.sh\n";
  conf_line(out, "radiusserver1", "chilli_radius", nvram_safe_get("chilli_radius"), kind::host);
  conf_line(out, "radiusserver2", "chilli_backup", nvram_safe_get("chilli_backup"), kind::host);
  conf_line(out, "radiussecret", "chilli_pass", nvram_safe_get("chilli_pass"), kind::secret);
  conf_line(out, "dhcpif", "chilli_interface", nvram_safe_get("chilli_interface"), kind::ifname);
  conf_line(out, "uamserver", "chilli_url", nvram_safe_get("chilli_url"), kind::url);
  if (persistent) out += "conup /jffs/etc/chilli/con-up.sh\ncondown /jffs/etc/chilli/con-down.sh\n";
  // Uses the same condition under which start_chilli writes the user file, so the two have to stay
  // in step.
  if (!nvram_empty("fon_userlist")) put(out, "localusers {}", {as_is(fonusers_path, "fon_userlist")});
  // A server given for the portal itself takes the place of the whole dns_lines choice, with
  // sv_localdns as the second server if it is set.
  if (!nvram_empty("chilli_dns1")) {
    conf_line(out, "dns1", "chilli_dns1", nvram_safe_get("chilli_dns1"), kind::ipv4);
    if (dns_set("sv_localdns")) conf_line(out, "dns2", "sv_localdns", nvram_safe_get("sv_localdns"), kind::ipv4);
  } else {
    dns_lines(out);
  }
  conf_line(out, "uamsecret", "chilli_uamsecret", nvram_safe_get("chilli_uamsecret"), kind::secret);
  // Only an explicit "0" turns this off; an unset option leaves it on.
  if (!nvram_match("chilli_uamanydns", "0")) out += "uamanydns\n";
  conf_line(out, "uamallowed", "chilli_uamallowed", nvram_safe_get("chilli_uamallowed"), kind::host_list);
  uamdomain_lines(out, "chilli_uamdomain");
  conf_line(out, "net", "chilli_net", nvram_safe_get("chilli_net"), kind::network);
  if (nvram_match("chilli_macauth", "1")) {
    out += "macauth\n";
    const char *pw = nvram_empty("chilli_macpasswd") ? nvram_default_get("chilli_macpasswd_default", "password")
                                                     : nvram_safe_get("chilli_macpasswd");
    conf_line(out, "macpasswd", "chilli_macpasswd", pw, kind::secret);
  }
  if (nvram_match("chilli_802.1Xauth", "1")) out += "eapolenable\n";
  conf_line(out, "radiusnasid", "chilli_radiusnasid", nvram_safe_get("chilli_radiusnasid"), kind::word);
  // The user's own configuration lines, as given (without carriage returns).
  std::string extra = nvram_safe_get("chilli_additional");
  // The cleaned text is stored back, so the rewrite and commit happen once and later starts find
  // no carriage return. The local copy is replaced too, so this run already writes the cleaned
  // text.
  if (extra.find('\r') != std::string::npos) {
    std::string clean;
    for (char c : extra)
      if (c != '\r') clean += c;
    nvram_set("chilli_additional", clean.c_str());
    nvram_async_commit();
    extra = clean;
  }
  if (!extra.empty()) {
    out += extra;
    if (extra.back() != '\n') out += '\n';
  }
  return out;
}

// Turns "user=password" entries into "user:password" lines. The split is at the first '=', so a
// password may contain more of them: "ann=a=b" becomes "ann:a=b".
std::string fonusers_local(std::string_view list) {
  std::string out;
  int n = 0;
  for (std::string_view w : split_entries(list)) {
    // Counted before any check, so the number in a message is the entry's place in the setting,
    // skipped entries included.
    ++n;
    size_t eq = w.find('=');
    // An entry without '=' or longer than 127 bytes is passed over without a message.
    if (eq == std::string_view::npos || w.size() > 127) continue;
    std::string_view user = w.substr(0, eq), pass = w.substr(eq + 1);
    // A ':' in the user name would move the boundary between the two fields of the output line.
    if (user.empty() || user.find(':') != std::string_view::npos || !no_controls(w)) {
      zo_loginfo("chilli", "fon_userlist entry %d is not a user name and password, skipped", n);
      continue;
    }
    put(out, "{}:{}", {in_entry(as_is(user, "fon_userlist"), n), in_entry(secret(as_is(pass, "fon_userlist")), n)});
  }
  return out;
}

void start_chilli(void) {
  // If both modes are enabled, the hosted one wins in the choices below.
  bool chilli_on = nvram_match("chilli_enable", "1"), hotss_on = nvram_match("hotss_enable", "1");
  // chilli_def_enable set to 0 is the mark left further down when the hosted mode switched
  // chilli_enable on by itself. This test must come before the general off test, because
  // chilli_enable is still 1 here and the user's portal would start instead.
  if (chilli_on && nvram_match("chilli_def_enable", "0") && !hotss_on) {
    // The hosted service switched chilli on, and it is off now.
    nvram_unset("chilli_def_enable");
    nvram_seti("chilli_enable", 0);
    stop_service("chilli");
    return;
  }
  if (!chilli_on && !hotss_on) {
    nvram_unset("chilli_def_enable");
    stop_service("chilli");
    return;
  }
  insmod("tun");
  bool persistent = persistent_storage();
  std::string wdev = get_wdev();
  // These defaults must be stored before the scripts and configurations are built, since those
  // read the interface from nvram again.
  if (nvram_empty("chilli_interface")) nvram_set("chilli_interface", wdev.c_str());
  if (nvram_empty("hotss_interface")) nvram_set("hotss_interface", wdev.c_str());
  // Nothing has been written yet at this point, so a failure leaves the earlier files and a
  // running daemon as they were.
  if (make_trusted_dir(chilli_dir, 0700) != 0) return;

  // One rule picks the portal interface for both scripts.
  chilli_script_facts f;
  portal_targets t = chilli_targets();
  f.drop = t.drop;
  f.accept = t.accept;
  f.portal_key = hotss_on ? "hotss_interface" : "chilli_interface";
  f.portal_if = nvram_safe_get(f.portal_key);
  f.wan_disabled = wan_disabled();
  std::string wan_if = safe_get_wan_face(), wan_ip = get_wan_ipaddr();
  f.wan_if = wan_if;
  f.wan_ip = wan_ip;
  write_file(ipup_path, chilli_script(f, true), 0700);
  write_file(ipdown_path, chilli_script(f, false), 0700);
  // The configuration names these two scripts whenever storage is persistent, so they must exist.
  // Only a missing one gets the empty stub, which keeps scripts already there.
  if (persistent) {
    mkdir_p("/jffs/etc/chilli", 0755);
    for (const char *p : {"/jffs/etc/chilli/con-up.sh", "/jffs/etc/chilli/con-down.sh"})
      if (!f_exists(p)) write_file(p, "#!/bin/sh\n", 0700);
  }

  if (hotss_on) {
    // cron stays stopped until hotss.conf is in place. This branch has no early return, and one
    // added here would leave cron down.
    stop_service("cron");
    // The mark is set only when chilli was off before. If chilli_enable was already 1 there is no
    // mark, and switching the hosted mode off later leaves chilli enabled.
    if (!nvram_match("chilli_enable", "1")) {
      nvram_seti("chilli_enable", 1);
      nvram_seti("chilli_def_enable", 0);
    }
    const char *op = nvram_safe_get("hotss_operatorid"), *loc = nvram_safe_get("hotss_locationid");
    // The SSID is preset once, so a name chosen afterwards survives restarts. Without valid
    // identifiers hotss_preconfig stays unset and the next start tries again.
    if (!nvram_match("hotss_preconfig", "1")) {
      std::string ssid = hotss_ssid(nvram_default_get("hotss_name", "HotSpot"), op, loc);
      if (!ssid.empty()) {
        nvram_seti("hotss_preconfig", 1);
        nvram_set("wl0_ssid", ssid.c_str());
      } else {
        zo_loginfo("chilli", "hotss_operatorid or hotss_locationid is not an account identifier, no SSID preset");
      }
    }
    // A stored key of any length other than 12 counts as not registered, so registration is
    // attempted at each start until one succeeds.
    if (strlen(nvram_safe_get("hotss_remotekey")) != 12) hotss_register(op, loc);
    remove_file(chilli_conf_path);  // a file of the user's own portal would be read instead
    remove_file(fonusers_path);
    if (write_file(hotss_conf_path, hotss_conf(persistent), 0600) != 0)
      zo_loginfo("chilli", "%s cannot be written", hotss_conf_path);
    start_service("cron");
  } else {
    nvram_unset("chilli_def_enable");
    remove_file(hotss_conf_path);  // the hosted service's file would win over the user's
    std::string users = fonusers_local(nvram_safe_get("fon_userlist"));
    if (!nvram_empty("fon_userlist") && write_file(fonusers_path, users, 0600) != 0)
      zo_loginfo("chilli", "%s cannot be written", fonusers_path);
    if (write_file(chilli_conf_path, chilli_conf(persistent), 0600) != 0)
      zo_loginfo("chilli", "%s cannot be written", chilli_conf_path);
  }

  // A zero return means the running daemon took the new files, so nothing is restarted and clients
  // are not cut off by a stop.
  if (reload_daemon("chilli", "/var/run/chilli1/chilli.pid") == 0) return;
  // A portal its pid file does not name is started afresh rather than doubled; its files stay.
  stop_process("chilli", "daemon");
  // Set in this process's environment, from which the chilli process started below inherits it.
  setenv("CHILLISTATEDIR", state_dir, 1);
  if (make_trusted_dir(state_dir, 0700) != 0) return;
  // The hosted file wins if it exists, which is why each branch above removes the other mode's
  // configuration.
  const char *conf = f_exists(hotss_conf_path) ? hotss_conf_path : chilli_conf_path;
  int r = eval_va("chilli", "--statedir=/var/run/chilli1", "--pidfile=/var/run/chilli1/chilli.pid", "-c", conf);
  zo_logstart("chillispot", r);
  if (hotss_on) zo_logstart("hotspotsystem", r);
}

// Computes the key from the WAN address, falling back to et0macaddr_safe, and sends it with the
// wireless address and the account to the registration host. Each failed check logs a message and
// returns with nothing stored, so the next start tries again.
void hotss_register(const char *operator_id, const char *location_id) {
  char mac[18] = "";
  get_wan_hwaddr_swapped(mac);
  std::string mac_text = valid_mac(mac) ? mac : nvram_safe_get("et0macaddr_safe");
  if (!valid_mac(mac_text.c_str())) {
    zo_loginfo("chilli", "no MAC address for the hotspot key");
    return;
  }
  std::string key = chilli_remote_key(mac_text);
  std::string wl_mac = nvram_safe_get("wl0_hwaddr");
  const char *host = nvram_safe_get("hotss_reg_host");
  // These values go into the URL without any escaping, so each has to pass its check before the
  // URL is built.
  if (!valid_mac(wl_mac.c_str()) || !parse_domain(host, {"chilli", "hotss_reg_host"}) ||
      !parse_account_id(operator_id) || !parse_account_id(location_id)) {
    zo_loginfo("chilli", "the hotspot registration lacks a valid host, MAC address or account, not registered");
    return;
  }
  // The URL carries the address with dashes: 02:00:00:00:00:01 is sent as 02-00-00-00-00-01.
  for (char &c : wl_mac)
    if (c == ':') c = '-';
  std::string url = strprintf("http://%s/up.php?mac=%s&operator=%s&location=%s&remotekey=%s", host, wl_mac.c_str(),
                              operator_id, location_id, key.c_str());
  // The key marks the router as registered: it is kept only once the service took it.
  pending_key = key;
  const char *argv[] = {"/usr/bin/wget", "-q", "-T", "20", "-O", "/dev/null", url.c_str(), nullptr};
  eval_background(argv, 30, record_registration);
}

void stop_chilli(void) {
  // On a zero return the files are left alone. They are removed only after the stop, because the
  // configuration names ip-down.sh as the script chilli runs when its interface goes down.
  if (!stop_process("chilli", "daemon")) return;
  static const char *const files[] = {chilli_conf_path, hotss_conf_path, ipup_path, ipdown_path};
  for (const char *f : files) remove_file(f);
  // The state folder holds chilli's own files.
  eval_va("rm", "-rf", state_dir);
}
