// The other services: portals, routing daemons, remote access, cron and the system log, SNMP,
// Wake-on-LAN and UPnP. A daemon the table stops by name alone is described here for its row
// (`.daemon = sshd_daemon`); a stop with more steps is a function in the service's file.
#pragma once

#include "services/services.h"

// Change checks: the NVRAM keys each configuration depends on.
inline constexpr const char *snmp_deps =
    "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity "
    "snmpd_rwcommunity";
inline constexpr const char *sshd_deps =
    "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port "
    "sshd_rw sshd_passwd_auth sshd_forwarding";
inline constexpr const char *syslog_deps = "syslogd_enable syslogd_rem_ip klogd_enable";
inline constexpr const char *telnetd_deps = "telnetd_enable http_username http_passwd";
inline constexpr const char *wol_deps = "wol_enable";

inline constexpr rc_daemon cron_daemon = {.process = "cron", .label = "daemon"};
inline constexpr rc_daemon wifidog_daemon = {.process = "wifidog", .label = "daemon"};
inline constexpr rc_daemon telnetd_daemon = {.process = "telnetd", .label = "daemon"};
inline constexpr rc_daemon sshd_daemon = {.process = "dropbear", .label = "ssh daemon"};
inline constexpr rc_daemon zebra_daemon = {.process = "bird", .label = "daemon"};
inline constexpr rc_daemon olsrd_daemon = {.process = "olsrd", .label = "daemon"};
inline constexpr rc_daemon snmp_daemon = {.process = "snmpd", .label = "daemon"};
inline constexpr rc_daemon wol_daemon = {.process = "wol", .label = "Wake On LAN Daemon"};
inline constexpr rc_daemon splashd_daemon = {.process = "nodogsplash", .label = "nodogsplash daemon"};

void stop_httpd(void);
void stop_syslog(void);
void stop_upnpd(void);
void stop_chilli(void);
