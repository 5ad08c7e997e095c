#include <unistd.h>

#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"
#include "services/thin_daemons.h"

const char *notifier_deps(void) { return "warn_enabled"; }
const char *notifier_proc(void) { return "notifier"; }
const char *snmp_deps(void) {
  return "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity "
         "snmpd_rwcommunity";
}
const char *snmp_proc(void) { return "snmpd"; }
const char *sshd_deps(void) {
  return "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port "
         "sshd_rw sshd_passwd_auth sshd_forwarding";
}
const char *sshd_proc(void) { return "dropbear"; }
const char *syslog_deps(void) { return "syslogd_enable syslogd_rem_ip klogd_enable"; }
const char *syslog_proc(void) { return "syslogd"; }
const char *telnetd_deps(void) { return "telnetd_enable http_username http_passwd"; }
const char *telnetd_proc(void) { return "telnetd"; }
const char *ttraff_deps(void) { return "ttraff_enable ttraff_iface wan_proto"; }
const char *ttraff_proc(void) { return "ttraff"; }
const char *vpn_modules_deps(void) { return "pptp_pass"; }
const char *wol_deps(void) { return "wol_enable"; }
const char *wol_proc(void) { return "wol"; }

// The background form: the daemon detaches itself, rc only logs and waits for the launcher.
static void run_background(const char *prog) {
  const char *argv[] = {prog, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

void start_iptqueue(void) {
  if (nvram_invmatchi("iptqueue_enable", 0)) log_eval_va("iptqueue");
}
void stop_iptqueue(void) { stop_process("iptqueue", "daemon"); }

void start_resetbutton(void) { log_eval_va("resetbutton"); }
void stop_resetbutton(void) { stop_process("resetbutton", "daemon"); }

void start_notifier(void) {
  if (nvram_match("warn_enabled", "1")) log_eval_va("notifier");
}
void stop_notifier(void) { stop_process("notifier", "conntrack notifier"); }

void start_watchdog(void) {
  if (nvram_invmatchi("disable_watchdog", 1) && pidof("watchdog") <= 0) log_eval_va("watchdog");
}
void stop_watchdog(void) { stop_process("watchdog", "watchdog timer"); }

void start_process_monitor(void) {
  if (nvram_invmatchi("pmonitor_enable", 0)) run_background("process_monitor");
}
void stop_process_monitor(void) { stop_process("process_monitor", "daemon"); }

void start_radio_timer(void) {
  if (nvram_matchi("radio0_timer_enable", 0) && nvram_matchi("radio1_timer_enable", 0) &&
      nvram_matchi("radio2_timer_enable", 0))
    return;
  if (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
      nvram_match("wlan2_net_mode", "disabled"))
    return;
  run_background("radio_timer");
}
void stop_radio_timer(void) { stop_process("radio_timer", "daemon"); }

void start_ttraff(void) {
  stop_ttraff();
  if (!nvram_matchi("ttraff_enable", 1)) return;
  if (nvram_empty("ttraff_iface") && (nvram_match("wan_proto", "disabled") || getWET())) return;
  run_background("ttraff");
}
void stop_ttraff(void) {
  stop_process("ttraff", "traffic counter daemon");
  nvram_delstates(ttraff_deps());
}

void start_wland(void) {
  stop_wland();
  run_background("wland");
}
void stop_wland(void) { stop_process("wland", "daemon"); }

void start_nstxd(void) {
  if (!nvram_matchi("nstxd_enable", 1)) return;
  stop_nstxd();
  log_eval_va("nstxd");
}
void stop_nstxd(void) { stop_process("nstxd", "daemon"); }

void stop_ntpc(void) { stop_process("ntpclient", "Network Time Protocol client"); }
void stop_httpd(void) {
  stop_process("httpd", "daemon");
  unlink("/var/run/httpd.pid");
}
void stop_cron(void) { stop_process("cron", "daemon"); }
void stop_syslog(void) {
  stop_process("klogd", "kernel log daemon");
  stop_process("syslogd", "syslog daemon");
  nvram_delstates(syslog_deps());
}
void stop_redial(void) { stop_process("redial", "ppp redial daemon"); }
void stop_stabridge(void) { stop_process("relayd", "Client Bridge Relay Daemon"); }
void stop_wifidog(void) { stop_process("wifidog", "daemon"); }
void stop_pppoerelay(void) { stop_process("pppoe-relay", "daemon"); }
void stop_heartbeat(void) {
  stop_process("bpalogin", "bpalogin");
  unlink("/tmp/ppp/link");
}
void stop_upnpd(void) {
  stop_process("upnpd", "daemon");
  unlink("/var/run/upnpd.pid");
}
void stop_telnetd(void) {
  stop_process("telnetd", "daemon");
  nvram_delstates(telnetd_deps());
}
void stop_sshd(void) {
  stop_process("dropbear", "ssh daemon");
  nvram_delstates(sshd_deps());
}
void stop_chilli(void) {
  if (!stop_process("chilli", "daemon")) return;
  static const char *const files[] = {"/tmp/chilli/chilli.conf", "/tmp/chilli/hotss.conf",
                                      "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh",
                                      "/var/run/chilli1"};
  for (const char *f : files) unlink(f);
}
void stop_zebra(void) { stop_process("bird", "daemon"); }
void stop_snmp(void) {
  stop_process("snmpd", "daemon");
  nvram_delstates(snmp_deps());
}
void stop_wol(void) {
  stop_process("wol", "Wake On LAN Daemon");
  nvram_delstates(wol_deps());
}
void stop_splashd(void) { stop_process("nodogsplash", "nodogsplash daemon"); }
void stop_olsrd(void) { stop_process("olsrd", "daemon"); }
