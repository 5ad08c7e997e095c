// Dynamic DNS: inadyn publishes the WAN address under the user's host names at one provider. Its
// configuration holds the account's password, and inadyn runs as root: every value goes into the
// file as one quoted string, so no setting can add a directive (a checkip-command runs as root).
#include <cstring>
#include <string>
#include <vector>

#include "daemons/internal.h"
#include "platform/conf_text.h"
#include "platform/build_settings.h"
#include "platform/conf_text.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "ddns_success", .main = ddns_success_main});
SERVICE_ROW({.name = "ddns", .start = start_ddns, .stop = stop_ddns});

namespace {

const char *const ddns_dir = "/tmp/ddns";
const char *const conf_path = "/tmp/ddns/inadyn.conf";
const char *const log_path = "/tmp/ddns/ddns.log";
const char *const lock_path = "/tmp/ddns/.start.lock";

// Provider identifiers by the index in ddns_enable. 5 is the user's own server.
const char *const ipv4_ids[66] = {
    "",
    "default@dyndns.org",
    "default@freedns.afraid.org",
    "default@zoneedit.com",
    "default@no-ip.com",
    "",
    "default@easydns.com",
    "default@tunnelbroker.net",
    "default@dnsomatic.com",
    "default@dynv6.com",
    "default@changeip.com",
    "default@duckdns.org",
    "default@loopia.com",
    "default@dynu.com",
    "ipv4@nsupdate.info",
    "default@dhis.org",
    "default@spdyn.de",
    "default@selfhost.de",
    "default@dnsexit.com",
    "default@ovh.com",
    "default@strato.com",
    "default@ddnss.de",
    "default@sitelutions.com",
    "default@gira.de",
    "default@cloudflare.com",
    "default@domains.google.com",
    "default@dnspod.cn",
    "default@cloudxns.net",
    "default@freemyip.com",
    "default@duiadns.net",
    "default@pdd.yandex.ru",
    "default@noip.com",
    "default@ipv4.dynv6.com",
    "default@dnshome.de",
    "default@desec.io",
    "default@ipv64.net",
    "default@myonlineportal.net",
    "default@twodns.de",
    "default@goip.de",
    "default@inwx.com",
    "default@joker.com",
    "default@domaindiscount24.com",
    "default@mythic-beasts.com",
    "default@njal.la",
    "default@porkbun.com",
    "default@core-networks.de",
    "default@infomaniak.com",
    "default@opendns.com",
    "default@dyn.com",
    "default@1984.is",
    "default@dy.fi",
    "default@dnsmadeeasy.com",
    "default@freedns.42.pl",
    "default@regfish.de",
    "default@schokokeks.org",
    "default@simply.com",
    "default@all-inkl.com",
    "default@udmedia.de",
    "default@ydns.io",
    "default@spdns.de",
    "default@now-dns.com",
    "default@cloudns.net",
    "default@gandi.net",
    "default@dynserv.org",
    "default@he.net",
    "default@zzzz.io",
};

// The indexes whose provider also takes IPv6 updates.
bool has_ipv6_id(int i) {
  // Index 5, the user's own server, is not listed, so it gets a single section and no IPv6
  // identifier.
  static const unsigned char with[] = {2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 17, 19,
                                       20, 21, 24, 25, 26, 27, 29, 32, 33, 34, 36, 37, 38, 39, 40,
                                       42, 43, 44, 45, 46, 47, 49, 54, 56, 59, 60, 62, 63, 64};
  for (unsigned char w : with)
    if (w == i) return true;
  return false;
}

// The keys of the account settings: the first provider's carry no number, the others' end in it.
void name_account_keys(ddns_provider &p) {
  std::string suffix = p.index > 1 ? strprintf("_%d", p.index) : "";
  p.user_key = "ddns_username" + suffix;
  p.passwd_key = "ddns_passwd" + suffix;
  p.hostname_key = "ddns_hostname" + suffix;
  p.wildcard_key = "ddns_wildcard" + suffix;
}

// The client's own log levels. At debug it logs the account's password and the authorization header.
bool loglevel_known(std::string_view l) {
  return l == "none" || l == "err" || l == "info" || l == "notice" || l == "debug";
}

}  // namespace

bool ddns_value_ok(std::string_view v) { return conf_text(nullptr).carries({inadyn_word(v, "")}); }

bool ddns_server_ok(std::string_view v) {
  size_t colon = v.rfind(':');
  std::string_view host = v.substr(0, colon);
  if (colon != std::string_view::npos && !parse_port(v.substr(colon + 1))) return false;
  return !host.empty() && (parse_ipv4(host) || parse_domain(host));
}

int ddns_provider_of(ddns_provider &p) {
  long idx = setting_int("ddns", "ddns_enable", 0, 65, 0);  // 0: no provider
  if (idx == 0) return -1;
  p = ddns_provider{};
  p.index = int(idx);
  name_account_keys(p);
  p.ipv4_id = ipv4_ids[p.index];
  if (nvram_match("ipv6_enable", "1") && nvram_match("ddns_ipv6", "1") && has_ipv6_id(p.index)) {
    const char *at = strchr(ipv4_ids[p.index], '@');
    p.ipv6_id = strprintf("ipv6%s", at ? at : "");
  }
  p.ipv6_only = !p.ipv6_id.empty() && nvram_match("ddns_ipv6_only", "1");

  // Host names are refused whole, never cut: a cut name is someone else's host.
  int n = 0;
  for (std::string_view word : split_entries(nvram_safe_get(p.hostname_key.c_str()))) {
    ++n;
    if (word.size() > 127 || !parse_domain(word)) {
      value_refused({"ddns", p.hostname_key.c_str(), n, "host name"}, word, "a domain name");
      continue;
    }
    p.hosts.emplace_back(word);
  }
  std::string names;
  for (const std::string &h : p.hosts) strspcattach(names, h);
  p.cache_ipv4 = strprintf("%s/%s-%s.cache", ddns_dir, p.ipv4_id.c_str(), names.c_str());
  if (p.cache_ipv4.size() > 127) p.cache_ipv4.clear();
  if (!p.ipv6_id.empty()) {
    p.cache_ipv6 = strprintf("%s/%s-%s.cache", ddns_dir, p.ipv6_id.c_str(), names.c_str());
    if (p.cache_ipv6.size() > 127) p.cache_ipv6.clear();
  }
  return 0;
}

int write_inadyn_provider(const ddns_provider &p, std::string &out) {
  // A line break in a secret would end its string; such an account cannot be written.
  const char *user = nvram_safe_get(p.user_key.c_str()), *passwd = nvram_safe_get(p.passwd_key.c_str());
  conf_text t("ddns");
  if (!t.carries({inadyn_word(user, p.user_key.c_str()), secret(inadyn_word(passwd, p.passwd_key.c_str()))}))
    return -1;
  if (p.hosts.empty()) {
    zo_loginfo("ddns", "%s: no host name to update", p.hostname_key.c_str());
    return -1;
  }
  std::string custom_server = nvram_safe_get("ddns_custom_5"), custom_path = nvram_safe_get("ddns_path_5");
  if (p.index == 5) {
    // The user's own provider is nothing without its server: the client would have no one to ask.
    if (!ddns_server_ok(custom_server)) {
      value_refused({"ddns", "ddns_custom_5"}, custom_server, "a server name");
      return -1;
    }
    if (!parse_text(custom_path, {"ddns", "ddns_path_5"}) || !ddns_value_ok(custom_path)) return -1;
  }

  // Everything in the user agent reaches the request's head: a control character there would add a
  // header of its own, so such a value takes its default.
  auto agent_part = [](const char *key, const char *def) -> std::string {
    std::string v = nvram_default_get(key, def);
    if (ddns_value_ok(v)) return v;
    value_refused({"ddns", key}, v, "a text without control characters");
    return def;
  };
  std::string agent = strprintf("%s %s/%s %s", RC_PRODUCT_NAME, agent_part("ZO_BOARD", "").c_str(),
                                agent_part("os_version", "").c_str(),
                                agent_part("ddns_contact", "admin@localhost").c_str());
  t.line("user-agent = {}", {inadyn_word(agent, "user-agent")});

  bool wan_ip = nvram_match("ddns_wan_ip", "1");
  auto section = [&](const std::string &header) {
    t.line("{} {", {as_is(header, "ddns_enable")});
    if (p.index == 11 || p.index == 28) {
      t.line("password = {}", {secret(inadyn_word(passwd, p.passwd_key.c_str()))});
    } else {
      t.line("username = {}", {inadyn_word(user, p.user_key.c_str())});
      if (p.index == 27 || p.index == 32)
        t.add("password = \"wzyqwrxa\"\n");
      else
        t.line("password = {}", {secret(inadyn_word(passwd, p.passwd_key.c_str()))});
    }
    // The names are parsed domain names: each one string of the list.
    std::string hosts;
    for (size_t i = 0; i < p.hosts.size(); i++) hosts += (i ? ", " : "") + inadyn_string(p.hosts[i]);
    t.line("hostname = {{}}", {as_is(hosts, "ddns_hostname")});  // the list's braces around its one place
    t.add(nvram_match("ddns_ssl", "1") ? "ssl = true\n" : "ssl = false\n");
    if (nvram_match(p.wildcard_key.c_str(), "1")) t.add("wildcard = true\n");
    if (p.index == 5) {
      t.line("ddns-server = {}", {inadyn_word(custom_server, "ddns_custom_5")});
      t.line("ddns-path = {}", {inadyn_word(custom_path, "ddns_path_5")});
    }
  };

  if (!p.ipv6_id.empty()) t.add("allow-ipv6 = true\n");
  if (p.ipv6_id.empty() || !(p.index == 16 || p.ipv6_only)) {
    section(p.index == 5 ? "custom namecheap" : "provider " + p.ipv4_id);
    if (wan_ip) t.add("checkip-command = \"/sbin/service checkwanip main\"\n");
    t.add("}\n");
    if (p.ipv6_id.empty()) {
      out += t.text();
      return 0;
    }
  }
  section("provider " + p.ipv6_id);
  if (wan_ip) {
    t.add("checkip-command = \"/sbin/service checkwanip main\"\n");
  } else {
    // The address-echo service: a host name, written bare as the client takes it.
    const char *echo = nvram_default_get("ddns_checkip6", "ipv6.icanhazip.com");
    if (!parse_domain(echo, {"ddns", "ddns_checkip6"})) echo = "ipv6.icanhazip.com";
    t.line("checkip-server = {}", {as_is(echo, "ddns_checkip6")});
    t.add("checkip-path = /cdn-cgi/trace\n");
  }
  t.add("}\n");
  out += t.text();
  return 0;
}

std::string ddns_loglevel(std::string_view level) {
  // An unset level takes the default without a log message; only an unknown one is reported.
  if (level.empty()) return "notice";
  if (!loglevel_known(level)) {
    value_refused({"ddns", "ddns_loglevel"}, level, "a log level (none, err, info, notice, debug)");
    return "notice";
  }
  if (level == "debug") zo_loginfo("ddns", "log level debug: the client's log shows the account's credentials");
  return std::string(level);
}

std::string inadyn_conf_head(int index) {
  std::string out = index == 7 ? "period = 900\n" : "period = 600\n";
  // inadyn keeps the interval in a C long: 32 bits on the board. A refused interval leaves the
  // client's own.
  std::optional<long> days = setting_int_unless_refused("ddns", "ddns_force", 0, 24855, 0);
  if (days) out += strprintf("forced-update = %lld\n", (long long)*days * 86400LL);
  return out;
}

namespace {
// The settings a successful update was made with, each with the key that remembers its value then.
std::vector<std::pair<const char *, std::string>> remembered_settings(const ddns_provider &p) {
  return {{"ddns_enable_buf", "ddns_enable"},   {"ddns_username_buf", p.user_key},
          {"ddns_passwd_buf", p.passwd_key},    {"ddns_hostname_buf", p.hostname_key},
          {"ddns_ipv6_buf", "ddns_ipv6"},       {"ddns_ssl_buf", "ddns_ssl"},
          {"ddns_wildcard_buf", p.wildcard_key}, {"ddns_custom_buf", "ddns_custom_5"},
          {"ddns_path_buf", "ddns_path_5"}};
}
}  // namespace

void start_ddns(void) {
  ddns_provider p;
  if (ddns_provider_of(p) != 0) return;
  if (make_trusted_dir(ddns_dir, 0744) != 0) return;
  // Starts overlap (the WAN coming up, the web page, a boot): one at a time, and each replaces the
  // client a former one left, so one client runs whatever the order.
  file_lock lock = lock_file(lock_path);
  if (!lock) return;
  stop_process("inadyn", "dynamic dns daemon");
  std::string conf = inadyn_conf_head(p.index);
  if (write_inadyn_provider(p, conf) != 0) {
    // The old file is not these settings: nothing may start from it.
    remove_file(conf_path);
    zo_loginfo("ddns", "configuration refused, the client is not started");
    return;
  }
  conf += "\n";
  if (write_file(conf_path, conf, 0600) != 0) {
    zo_loginfo("ddns", "%s: cannot be written", conf_path);
    return;
  }

  // Settings changed since the last successful update: what was published then says nothing now.
  for (const auto &[buf, key] : remembered_settings(p)) {
    if (strcmp(nvram_safe_get(buf), nvram_safe_get(key.c_str()))) {
      nvram_unset("ddns_cache");
      nvram_unset("ddns_cache_ipv6");
      remove_file(log_path);
      if (!p.cache_ipv4.empty()) remove_file(p.cache_ipv4.c_str());
      if (!p.cache_ipv6.empty()) remove_file(p.cache_ipv6.c_str());
      break;
    }
  }

  if (!nvram_empty("ddns_cache") && !p.cache_ipv4.empty()) nvram2file("ddns_cache", p.cache_ipv4.c_str());
  if (!nvram_empty("ddns_cache_ipv6") && !p.cache_ipv6.empty())
    nvram2file("ddns_cache_ipv6", p.cache_ipv6.c_str());

  std::string level = ddns_loglevel(nvram_safe_get("ddns_loglevel"));
  bool first = nvram_match("ddns_once", "0");
  std::vector<const char *> argv = {"inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success", "--exec-mode=compat",
                                    "-f", conf_path, "-P", "/var/run/inadyn.pid", "-l", level.c_str()};
  if (first) {
    argv.push_back("-t");
    argv.push_back("30");
  }
  argv.push_back("-C");
  int r = eval_argv(argv, false, false);
  zo_logstart("ddns", r);
  if (first) nvram_seti("ddns_once", 1);
}

void stop_ddns(void) {
  // The process is stopped first, so that it cannot write its files again after they are removed.
  stop_process("inadyn", "dynamic dns daemon");
  ddns_provider p;
  if (ddns_provider_of(p) == 0) {
    if (!p.cache_ipv4.empty()) remove_file(p.cache_ipv4.c_str());
    if (!p.cache_ipv6.empty()) remove_file(p.cache_ipv6.c_str());
  }
  // The configuration stays in place during a restart and goes only when the service is switched
  // off.
  if (nvram_matchi("ddns_enable", 0)) remove_file(conf_path);
  remove_file(log_path);
}

namespace {
// The first line of a cache file inadyn wrote, with its line feed, up to 79 characters.
bool cache_line(const std::string &path, std::string &line) {
  std::string text;
  if (path.empty() || !read_trusted_file(path.c_str(), text)) return false;
  size_t eol = text.find('\n');
  // The line feed is kept when there is one; without it the whole text is the line. The cut at 79
  // below can drop the line feed.
  line = text.substr(0, eol == std::string::npos ? text.size() : eol + 1);
  if (line.size() > 79) line.resize(79);
  return true;
}
}  // namespace

int ddns_success_main(int, char **) {
  ddns_provider p;
  if (ddns_provider_of(p) == 0) {
    std::string line;
    if (cache_line(p.cache_ipv4, line)) nvram_set("ddns_cache", line.c_str());
    if (cache_line(p.cache_ipv6, line)) nvram_set("ddns_cache_ipv6", line.c_str());
  }
  if (p.user_key.empty()) name_account_keys(p);
  std::vector<nvram_change> bufs;
  for (const auto &[buf, key] : remembered_settings(p)) bufs.push_back({buf, nvram_safe_get(key.c_str())});
  nvram_set_many(bufs);
  nvram_async_commit();
  return 0;
}
