// Daemons whose start and stop are one launch or one stop_process call, the change-check lists of
// the services that have one, and the thin stops of services whose start lives elsewhere.
#pragma once

// Change checks: the NVRAM keys a service's configuration depends on, and its process name.
const char *notifier_deps(void);
const char *notifier_proc(void);
const char *snmp_deps(void);
const char *snmp_proc(void);
const char *sshd_deps(void);
const char *sshd_proc(void);
const char *syslog_deps(void);
const char *syslog_proc(void);
const char *telnetd_deps(void);
const char *telnetd_proc(void);
const char *ttraff_deps(void);
const char *ttraff_proc(void);
const char *vpn_modules_deps(void);
const char *wol_deps(void);
const char *wol_proc(void);

void start_iptqueue(void);
void stop_iptqueue(void);
void start_resetbutton(void);
void stop_resetbutton(void);
void start_notifier(void);
void stop_notifier(void);
void start_watchdog(void);
void stop_watchdog(void);
void start_process_monitor(void);
void stop_process_monitor(void);
void start_radio_timer(void);
void stop_radio_timer(void);
void start_ttraff(void);
void stop_ttraff(void);
void start_wland(void);
void stop_wland(void);
void start_nstxd(void);
void stop_nstxd(void);

// Thin stops of services whose start is built with their own subsystem.
void stop_ntpc(void);
void stop_httpd(void);
void stop_cron(void);
void stop_syslog(void);
void stop_redial(void);
void stop_stabridge(void);
void stop_wifidog(void);
void stop_pppoerelay(void);
void stop_heartbeat(void);  // also the stop of heartbeat_boot and heartbeat_redial
void stop_upnpd(void);
void stop_telnetd(void);
void stop_sshd(void);
void stop_chilli(void);
void stop_zebra(void);
void stop_snmp(void);
void stop_wol(void);
void stop_splashd(void);
void stop_olsrd(void);
