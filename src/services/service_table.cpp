// The service table. The order is fixed: shutdown walks it in this order and the usage text lists it
// in this order. Every service has its line at its place; a service that is not built yet is a
// comment there and its line replaces the comment when it lands. A row names its entry points, its
// change check (deps, proc) as text, and for a thin daemon the daemon itself: .daemon = {.process,
// .label} gives the generic stop, and .starts with a switch the generic start.
#include "daemons/daemons.h"
#include "dhcp/dhcp.h"
#include "firewall/firewall.h"
#include "network/network.h"
#include "qos/qos.h"
#include "services/services.h"
#include "services/thin_daemons.h"
#include "sysinit/defaults.h"
#include "sysinit/sysinit.h"
#include "vpn/vpn.h"
#include "wan/ppp.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

// Each row ties a service name to the functions or the daemon description that the dispatcher runs
// for it. A row's own function wins over the daemon's generic one, so cron starts through
// start_cron and stops through cron_daemon. service_empty makes a method exist without doing work:
// conntrack accepts stop, and can be restarted as an empty stop followed by a start. Some rows
// share a stop, so a shutdown calls stop_heartbeat three times, and such a function must bear
// being repeated. The null name at the end stops every walk over the table, and the check below
// holds the rows to the order of rc_service_names.
constexpr rc_service rc_services[] = {
    {.name = "addpppoeconnected", .main = addpppoeconnected_main},
    {.name = "addpppoetime", .main = addpppoetime_main},
    // beep
    {.name = "bonding", .start = start_bonding, .stop = stop_bonding},
    {.name = "bridgesif", .start = start_bridgesif, .stop = stop_bridgesif},
    {.name = "bridging", .start = start_bridging, .stop = stop_bridging},
    {.name = "check_bootfails", .start = start_check_bootfails},
    {.name = "checkhostapd", .start = start_checkhostapd},
    {.name = "checkwanip", .main = checkwanip_main},
    // chilli
    {.name = "config_vlan", .start = start_config_vlan},
    {.name = "configurewifi", .start = start_configurewifi},
    {.name = "conntrack", .start = start_conntrack, .stop = service_empty},
    {.name = "crashtest", .start = start_crashtest},
    {.name = "cron", .start = start_cron, .daemon = cron_daemon},
    {.name = "ddns_success", .main = ddns_success_main},
    {.name = "ddns", .start = start_ddns, .stop = stop_ddns},
    {.name = "deconfigurewifi", .start = start_deconfigurewifi},
    {.name = "defaults", .start = start_defaults},
    {.name = "delpppoeconnected", .main = delpppoeconnected_main},
    {.name = "detectdrivers", .start = start_detectdrivers},
    {.name = "devinit", .start = start_devinit},
    {.name = "devinit_arch", .start = service_empty},
    {.name = "dhcp6c_state", .main = dhcp6c_state_main},
    {.name = "dhcp6c", .start = start_dhcp6c, .daemon = dhcp6c_daemon},
    {.name = "dhcp6s", .start = start_dhcp6s, .daemon = dhcp6s_daemon},
    {.name = "dhcpc", .stop = stop_dhcpc, .main = dhcpc_main},
    {.name = "dhcpc_tv", .main = dhcpc_tv_main},
    {.name = "dhcpfwd", .start = start_dhcpfwd, .daemon = dhcpfwd_daemon},
    {.name = "disconnected_pppoe", .main = disconnected_pppoe_main},
    {.name = "dns_clear_resolv", .start = start_dns_clear_resolv, .stop = service_empty},
    {.name = "restart_dns", .main = restart_dns_main},
    {.name = "dnsmasq", .start = start_dnsmasq, .stop = stop_dnsmasq, .restart = restart_dnsmasq},
    {.name = "drivers", .start = service_empty, .stop = service_empty},
    {.name = "drivers_net", .start = service_empty},
    {.name = "duallink", .start = start_duallink},
    {.name = "filter", .main = filter_main},
    {.name = "filtersync", .main = filtersync_main},
    {.name = "firewall", .start = start_firewall, .stop = stop_firewall},
    {.name = "force_to_dial", .start = start_force_to_dial, .stop = service_empty},
    {.name = "get_nfmark", .main = get_nfmark_main},
    {.name = "get_wanface", .main = get_wanface_main},
    {.name = "get_wanip", .main = get_wanip_main},
    {.name = "getbridge", .main = getbridge_main},
    {.name = "getipmask", .main = getipmask_main},
    {.name = "getmask", .main = getmask_main},
    {.name = "gpio", .main = gpio_main},
    {.name = "hb_connect", .main = hb_connect_main},
    {.name = "hb_disconnect", .main = hb_disconnect_main},
    {.name = "heartbeat_boot", .start = start_heartbeat_boot, .stop = stop_heartbeat},
    {.name = "heartbeat_redial", .start = start_heartbeat_redial, .stop = stop_heartbeat},
    {.name = "heartbeat", .stop = stop_heartbeat},
    {.name = "hostapdwan", .start = service_empty},
    {.name = "hostname", .start = start_hostname},
    {.name = "hotplug_net", .start = start_hotplug_net, .stop = service_empty},
    {.name = "httpd", .start = start_httpd, .stop = stop_httpd},
    {.name = "igmprt", .start = start_igmprt, .daemon = igmprt_daemon},
    {.name = "init_restart", .start = start_init_restart},
    {.name = "init_start", .start = start_init_start},
    {.name = "init_stop", .start = start_init_stop},
    {.name = "ipdown", .main = ipdown_main},
    {.name = "ipfmt", .main = ipfmt_main},
    {.name = "iptqueue", .daemon = {.process = "iptqueue", .label = "daemon", .starts = true, .key = "iptqueue_enable"}},
    {.name = "ipup", .main = ipup_main},
    {.name = "ipv6", .start = start_ipv6, .stop = stop_ipv6},
    {.name = "l2tp_boot", .start = start_l2tp_boot},
    {.name = "l2tp_redial", .start = start_l2tp_redial},
    {.name = "l2tp", .stop = stop_l2tp},
    {.name = "lan", .start = start_lan, .stop = stop_lan},
    // ledtracking
    {.name = "loadfwmodules", .start = start_loadfwmodules},
    // mesh_params
    {.name = "mkfiles", .start = start_mkfiles},
    {.name = "modules", .start = start_modules, .stop = service_empty},
    {.name = "modules_wait", .start = start_modules_wait},
    {.name = "notifier", .deps = "warn_enabled", .proc = "notifier",
     .daemon = {.process = "notifier", .label = "conntrack notifier", .starts = true, .key = "warn_enabled",
                .when = rc_daemon::text_1},
     .stop_keeps_states = true},
    {.name = "nstxd",
     .daemon = {.process = "nstxd", .label = "daemon", .starts = true, .key = "nstxd_enable", .when = rc_daemon::is_1,
                .stop_first = true}},
    {.name = "ntpc", .daemon = {.process = "ntpclient", .label = "Network Time Protocol client"}},
    {.name = "nvram", .start = start_nvram},
    {.name = "olsrd", .start = start_olsrd, .stop = stop_olsrd},
    {.name = "openvpn", .start = start_openvpn, .stop = stop_openvpn},
    {.name = "openvpnserver", .start = start_openvpnserver, .stop = stop_openvpnserver},
    {.name = "openvpnserversys", .start = start_openvpnserversys, .stop = stop_openvpnserversys},
    {.name = "openvpnserverwan", .start = start_openvpnserverwan, .stop = stop_openvpnserverwan},
    {.name = "openvpn_wandone", .stop = stop_openvpn_wandone},
    {.name = "overclocking", .start = service_empty},
    {.name = "post_sysinit", .start = start_post_sysinit},
    {.name = "pppmodules", .start = start_pppmodules, .stop = stop_pppmodules},
    {.name = "pppoerelay", .start = start_pppoerelay, .daemon = pppoerelay_daemon},
    {.name = "pppoeserver", .start = start_pppoeserver, .stop = stop_pppoeserver},
    {.name = "pppoe", .stop = stop_pppoe},
    {.name = "pppoe_dual", .stop = stop_pppoe_dual},
    {.name = "pptpd", .start = start_pptpd, .stop = stop_pptpd, .main = pptpd_main},
    {.name = "pptp", .stop = stop_pptp},
    {.name = "process_monitor",
     .daemon = {.process = "process_monitor", .label = "daemon", .starts = true, .key = "pmonitor_enable",
                .background = true}},
    {.name = "qos", .start = start_qos, .stop = stop_qos},
    // radio_off
    // radio_off_0
    // radio_off_1
    // radio_off_2
    // radio_on
    // radio_on_0
    // radio_on_1
    // radio_on_2
    {.name = "radio_timer", .start = start_radio_timer, .daemon = {.process = "radio_timer", .label = "daemon"}},
    {.name = "radvd", .start = start_radvd, .stop = stop_radvd, .restart = start_radvd},
    {.name = "redial", .start = start_redial, .daemon = redial_daemon},
    {.name = "reset_bootfails", .start = start_reset_bootfails},
    {.name = "resetbutton", .daemon = {.process = "resetbutton", .label = "daemon", .starts = true}},
    {.name = "restarthostapd", .start = start_restarthostapd},
    {.name = "restarthostapd_ifneeded", .start = start_restarthostapd_ifneeded},
    {.name = "restore_defaults", .start = start_restore_defaults},
    {.name = "run_rc_shutdown", .start = start_run_rc_shutdown, .stop = service_empty},
    {.name = "run_rc_startup", .start = start_run_rc_startup, .stop = service_empty},
    {.name = "run_rc_usb", .start = start_run_rc_usb, .stop = service_empty},
    // ses_led_control
    {.name = "set_routes", .start = start_set_routes},
    {.name = "setpasswd", .main = setpasswd_main},
    {.name = "setportprio", .main = setportprio_main},
    {.name = "setup_vlans", .start = start_setup_vlans},
    {.name = "setuserpasswd", .main = setuserpasswd_main},
    {.name = "sfe", .start = start_sfe, .stop = stop_sfe},
    // site_survey
    {.name = "snmp", .start = start_snmp, .deps = snmp_deps, .proc = "snmpd", .stop = stop_snmp,
     .restart = start_snmp},
    // splashd
    {.name = "sshd", .start = start_sshd, .deps = sshd_deps, .proc = "dropbear", .daemon = sshd_daemon},
    {.name = "stabridge", .start = start_stabridge,
     .daemon = {.process = "relayd", .label = "Client Bridge Relay Daemon"}},
    {.name = "supplicant", .main = supplicant_main},
    {.name = "sysctl_cleanup", .start = start_sysctl_cleanup},
    {.name = "sysctl_config", .start = start_sysctl_config},
    {.name = "sysinit", .start = start_sysinit},
    {.name = "syslog", .start = start_syslog, .deps = syslog_deps, .proc = "syslogd", .stop = stop_syslog},
    {.name = "telnetd", .start = start_telnetd, .deps = telnetd_deps, .proc = "telnetd", .daemon = telnetd_daemon},
    {.name = "ttraff", .start = start_ttraff, .deps = "ttraff_enable ttraff_iface wan_proto", .proc = "ttraff",
     .daemon = {.process = "ttraff", .label = "traffic counter daemon"}},
    {.name = "upnpd", .start = start_upnpd, .stop = stop_upnpd},
    // vhtcaps
    {.name = "vifs", .start = start_vifs, .stop = stop_vifs},
    {.name = "vlantagging", .start = start_vlantagging, .stop = stop_vlantagging},
    {.name = "vpn_modules", .start = start_vpn_modules, .deps = vpn_modules_deps,
     .stop = stop_vpn_modules},
    {.name = "wan_boot", .start = start_wan_boot},
    {.name = "wan_redial", .start = start_wan_redial},
    {.name = "wan_service", .start = start_wan_service},
    {.name = "wanup", .start = start_wanup},
    {.name = "wan", .stop = stop_wan},
    {.name = "watchdog",
     .daemon = {.process = "watchdog", .label = "watchdog timer", .starts = true, .key = "disable_watchdog",
                .when = rc_daemon::not_1, .single = true}},
    {.name = "wifi_drivers", .start = start_wifi_drivers},
    // wifidog
    {.name = "wland",
     .daemon = {.process = "wland", .label = "daemon", .starts = true, .background = true, .stop_first = true}},
    {.name = "wlconf", .start = service_empty, .stop = service_empty},
    {.name = "wol", .start = start_wol, .deps = wol_deps, .proc = "wol", .stop = stop_wol},
    {.name = "zebra", .start = start_zebra, .stop = stop_zebra},
    {.name = nullptr},
};

// Every row's name is one of the service names, in the list's order: a misplaced, repeated or
// misspelt row does not compile.
static consteval bool table_follows_the_names() {
  // Starts one below the first valid index, so that a row for addpppoeconnected, which has index
  // 0, passes the test 0 <= -1 as false and is accepted. Starting at 0 would reject that row as if
  // it were a repeat.
  int last = -1;
  // The walk ends at the row with the null name, just as find_service and shutdown do at run time.
  // The check therefore also covers that end mark: without it the loop would read past the array,
  // which is not allowed in a constant expression, and the build would stop here. Services that
  // stand in the table only as a comment are not rows, so the loop does not see them.
  for (const rc_service *s = rc_services; s->name; s++) {
    // A name that is not in the list gives -1. No separate test is needed for it, because last is
    // never below -1, so the comparison that checks the order turns such a row away too.
    int i = service_index(s->name);
    // The indexes must rise strictly, but they may skip. After addpppoetime (1) comes bonding (3),
    // and the gap left by beep (2) is accepted. If bridging (5) stood before bridgesif (4), last
    // would be 5 and 4 <= 5 would fail the table. A second bridgesif row directly after the first
    // would fail on 4 <= 4, which is why the test is <= and not <.
    if (i <= last) return false;
    // Moves the lower bound up to the row just accepted, so one comparison with the previous row
    // is enough to rule out a repeat anywhere earlier. Once bonding has set it to 3, a row for
    // beep (2) can no longer follow at any later place; it has to go in between addpppoetime and
    // bonding.
    last = i;
  }
  // A true result means that the rows are a subset of the names in the right order, not that each
  // name has a row. A service_name for beep still compiles, but find_service returns null for it,
  // and start_service logs that the service is not available and returns -1. Nor does the check
  // look at the entry points: a row with no method at all would pass, and calls to it would fail
  // at run time in the same way.
  return true;
}
// Runs during the build only, which is why the table is constexpr and not just const: its rows
// must be readable in a constant expression. To add a service, put its name into rc_service_names,
// raise the expected count of 151 next to that list, and place the row here at the matching
// position. Choose that position with care, because shutdown stops the services in table order,
// apart from the six it holds back until the end.
static_assert(table_follows_the_names(), "the service table must follow rc_service_names");
