// Shared by the files of the other services (portals, routing daemons, remote access, cron and the
// system log, SNMP, Wake-on-LAN and UPnP) and their tests; no other folder calls them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "services/services.h"

// The services below build their argument vectors and job lines apart from their starts, so that
// every value's check can be tried without running a daemon.

// Writes the value of the NVRAM key to path (0600), with a final line feed; -1 when the value is
// empty or the file cannot be written.
int write_key_file(const char *key, const char *path);
// dropbear's arguments from the settings; a port or window the daemon would refuse takes its
// default (logged). banner: the login banner file exists.
std::vector<std::string> dropbear_args(bool banner);

// httpd's arguments; empty when neither plain HTTP nor TLS is on. A port that is not 1-65535 is left
// out (logged), so the server takes its own.
std::vector<std::string> httpd_args(bool http, bool https, std::string_view http_port,
                                    std::string_view https_port);

// A time field as cron reads it: digits, letters (names of days and months), '*', ',', '/', '-'.
bool cron_field_ok(std::string_view field);
// The job lines; "" when a field is not a cron field (logged under the key it came from).
std::string cron_reconnect_job(std::string_view minutes, std::string_view hours);
std::string cron_reboot_job(std::string_view minutes, std::string_view hours, std::string_view weekdays);
std::string cron_peer_backup_jobs(bool pppoe_server, bool pptp_server);
// The user's own job text: carriage returns left out, then one line feed.
std::string cron_user_jobs(std::string_view text);
// The hosted hotspot service's keep-alive, at the minute 3 after now.
std::string cron_hotss_job(const struct tm &now, std::string_view host, std::string_view operator_id,
                           std::string_view location_id);

// syslogd's arguments after its name. remote: the remote log host ("" for none), a host name or an
// IPv4 address with an optional ":port"; anything else is left out (logged).
std::vector<std::string> syslogd_args(bool jffs_log, std::string_view remote);

// The provider that ddns_enable selects: its key names, identifiers, the host names that passed
// their check and the two cache paths ("" when too long for the client).
struct ddns_provider {
  int index = 0;
  std::string user_key, passwd_key, hostname_key, wildcard_key;
  std::string ipv4_id, ipv6_id;
  bool ipv6_only = false;
  std::vector<std::string> hosts;
  std::string cache_ipv4, cache_ipv6;
};
// 0, or -1 when ddns_enable is not a provider (1 to 65).
int ddns_provider_of(ddns_provider &p);
// Appends the provider sections to out; -1 (logged) when the account cannot be written.
int write_inadyn_provider(const ddns_provider &p, std::string &out);
// The configuration's first lines for provider index: the update period and the forced-update
// interval of ddns_force.
std::string inadyn_conf_head(int index);
// A value as the client's configuration quotes it.
std::string inadyn_string(std::string_view v);
// The client's log level from the setting: its own levels only, "notice" otherwise.
std::string ddns_loglevel(std::string_view level);
bool ddns_value_ok(std::string_view v);
// The custom provider's server: a domain name or an IPv4 address, with an optional ":port".
bool ddns_server_ok(std::string_view v);

// One token of printable characters, as the agent reads a community name.
bool snmp_community_ok(std::string_view c);
// The configuration text; a value that fails its check leaves its line out (logged).
std::string snmpd_conf(std::string_view location, std::string_view contact, std::string_view name,
                       std::string_view ro, std::string_view rw);

// Its configuration; "" when an interface name does not pass (logged).
std::string upnpd_conf(std::string_view wan_if, std::string_view lan_if, std::string_view lan_ip,
                       std::string_view lan_mask);

// zebra: bird with RIPv2, OSPF or BGP.
struct bird_settings {
  bool rip = false, ospf = false, bgp = false;  // the protocols on
  bool wan = false, lan = false;                // where they run
  std::string_view router_id, lan_ifname, wan_ifname;
  std::string_view wan_rip_ifname;  // the station interface, or the WAN interface
  const char *wan_rip_key = "wan_ifname";
  std::string_view ospf_password;
  std::string_view bgp_as, bgp_neighbor_ip, bgp_neighbor_as;
};
// The configuration; "" when the router id is not an address (logged). A bad interface, AS number
// or neighbour leaves its line or section out, an OSPF password that cannot be written the OSPF
// section (logged). protocols gets the number of protocol sections written.
std::string bird_conf(const bird_settings &s, int *protocols = nullptr);
bool ospf_password_ok(std::string_view p);

// olsrd: the OLSR mesh daemon.
struct olsrd_settings {
  std::string_view lan_ipaddr, pollsize, redundancy, coverage, lqfisheye, lqaging, hysteresis, lqlevel;
  bool smartgw = false;
  std::string_view interfaces, hna;
};
// The generated configuration; a value that fails its check leaves its line, interface or
// network out (logged).
std::string olsrd_conf(const olsrd_settings &s);
// A decimal number as olsrd reads its intervals: digits with at most one '.'.
bool olsrd_number_ok(std::string_view v);

// chilli: the hotspot portal, user-configured or preset for the hosted hotspot service.
struct portal_targets {
  const char *drop, *accept;
};
// The rule targets by the firewall's log level.
portal_targets chilli_targets(void);
struct chilli_script_facts {
  const char *drop = "DROP", *accept = "ACCEPT";
  const char *portal_key = "chilli_interface";  // where the portal interface was read
  std::string_view portal_if, wan_if, wan_ip;
  bool wan_disabled = false;
};
// ip-up.sh (up) or ip-down.sh. An interface or address that does not pass leaves its lines out.
std::string chilli_script(const chilli_script_facts &f, bool up);
// The hosted service's 12-digit key of the router, from its MAC address text.
std::string chilli_remote_key(std::string_view mac);
// The SSID preset "<name>-<operator>_<location>", at most 32 bytes; "" when an identifier is not one.
std::string hotss_ssid(std::string_view name, std::string_view operator_id, std::string_view location_id);
std::string hotss_conf(bool persistent);
std::string chilli_conf(bool persistent);
// "user:password" lines of the local users ("user=password" words).
std::string fonusers_local(std::string_view list);
// Registers the router with the hosted service in the background; the key is kept once it worked.
void hotss_register(const char *operator_id, const char *location_id);

// wifidog: the authentication-server portal gateway.
std::string wifidog_conf(void);

// splashd: the nodogsplash splash portal.
std::string splashd_conf(void);
