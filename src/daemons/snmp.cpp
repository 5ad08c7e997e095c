// The SNMP agent. Its configuration holds the community names, which are its passwords, and snmpd
// runs as root: a line break in a setting would add a directive of its own (an "extend" runs a
// command on any read), so every value is checked before it is written.
#include <string>

#include "daemons/internal.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/reload.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/conf_text.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "snmp", .start = start_snmp,
             .deps = "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity "
                     "snmpd_rwcommunity", .proc = "snmpd", .stop = stop_snmp, .restart = start_snmp});
void stop_snmp(void);

namespace {
const char *const snmpd_conf_path = "/tmp/snmpd.conf";
const char *const snmpd_pid_path = "/var/run/snmpd.pid";
}  // namespace

bool snmp_community_ok(std::string_view c) {
  if (c.empty() || c.size() > 64) return false;
  // One token of printable characters: a blank would add a source, a quote or '#' change the parse.
  for (unsigned char ch : c)
    if (ch <= ' ' || ch >= 0x7f || ch == '"' || ch == '\'' || ch == '#' || ch == '\\') return false;
  return true;
}

std::string snmpd_conf(std::string_view location, std::string_view contact, std::string_view name,
                       std::string_view ro, std::string_view rw) {
  conf_text out("snmp");
  struct text_line {
    const char *directive, *key;
    std::string_view value;
  } texts[] = {{"syslocation", "snmpd_syslocation", location},
               {"syscontact", "snmpd_syscontact", contact},
               {"sysname", "snmpd_sysname", name}};
  for (const text_line &t : texts) {
    if (t.value.empty() || !out.carries({as_is(t.value, t.key)})) continue;
    // The agent holds these as SNMP display strings of at most 255 bytes and refuses a longer line.
    if (t.value.size() > 255) {
      zo_loginfo("snmp", "%s is longer than 255 bytes, left out", t.key);
      continue;
    }
    out.line(std::string(t.directive) + " {}", {as_is(t.value, t.key)});
  }
  struct community_line {
    const char *directive, *key;
    std::string_view value;
  } communities[] = {{"rocommunity", "snmpd_rocommunity", ro}, {"rwcommunity", "snmpd_rwcommunity", rw}};
  for (const community_line &c : communities) {
    if (c.value.empty()) continue;
    // The value is a password: the refusal does not show it.
    if (!snmp_community_ok(c.value)) {
      zo_loginfo("snmp", "%s is not a single printable word, left out", c.key);
      continue;
    }
    out.line(std::string(c.directive) + " {}", {secret(as_is(c.value, c.key))});
  }
  out.add("sysservices 9\n");
  out.add("pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
  return out.text();
}

void start_snmp(void) {
  if (nvram_matchi("snmpd_enable", 0)) {
    stop_service("snmp");
    return;
  }
  std::string conf = snmpd_conf(nvram_safe_get("snmpd_syslocation"), nvram_safe_get("snmpd_syscontact"),
                                nvram_safe_get("snmpd_sysname"), nvram_safe_get("snmpd_rocommunity"),
                                nvram_safe_get("snmpd_rwcommunity"));
  // A running agent keeps its old configuration when the new one cannot be written.
  if (write_file(snmpd_conf_path, conf, 0600) != 0) return;
  if (reload_daemon("snmpd", snmpd_pid_path) == 0) return;
  // An agent its pid file does not name is started afresh rather than doubled.
  stop_snmp();
  remove_file(snmpd_pid_path);
  // The agent (root) makes its AgentX socket in this folder: one someone else made is not used.
  if (make_trusted_dir("/var/agentx", 0755) != 0) return;
  const char *argv[] = {"snmpd", "-c", snmpd_conf_path, "-p", snmpd_pid_path, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}
void stop_snmp(void) { stop_process("snmpd", "daemon"); }
