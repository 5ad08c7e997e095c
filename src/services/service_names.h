// The names of the services, in the table's fixed order (shutdown and the usage text walk it in
// this order): the one place a service's position is given; its row is at the top of its own file.
// A call of a service by name from inside another takes a service_name, built from a literal when
// the program is compiled: a name that is not in this list does not compile.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::string_view rc_service_names[] = {
    "addpppoeconnected", "addpppoetime", "beep", "bonding", "bridgesif", "bridging",
    "check_bootfails", "checkhostapd", "checkwanip", "chilli", "config_vlan", "configurewifi",
    "conntrack", "crashtest", "cron", "ddns_success", "ddns", "deconfigurewifi", "defaults",
    "delpppoeconnected", "detectdrivers", "devinit", "devinit_arch", "dhcp6c_state", "dhcp6c",
    "dhcp6s", "dhcpc", "dhcpc_tv", "dhcpfwd", "disconnected_pppoe", "dns_clear_resolv",
    "restart_dns", "dnsmasq", "drivers", "drivers_net", "duallink", "filter", "filtersync",
    "firewall", "force_to_dial", "get_nfmark", "get_wanface", "get_wanip", "getbridge", "getipmask",
    "getmask", "gpio", "hb_connect", "hb_disconnect", "heartbeat_boot", "heartbeat_redial",
    "heartbeat", "hostapdwan", "hostname", "hotplug_net", "httpd", "igmprt", "init_restart",
    "init_start", "init_stop", "ipdown", "ipfmt", "iptqueue", "ipup", "ipv6", "l2tp_boot",
    "l2tp_redial", "l2tp", "lan", "ledtracking", "loadfwmodules", "mesh_params", "mkfiles",
    "modules", "modules_wait", "notifier", "nstxd", "ntpc", "nvram", "olsrd", "openvpn",
    "openvpnserver", "openvpnserversys", "openvpnserverwan", "openvpn_wandone", "overclocking",
    "post_sysinit", "pppmodules", "pppoerelay", "pppoeserver", "pppoe", "pppoe_dual", "pptpd",
    "pptp", "process_monitor", "qos", "radio_off", "radio_off_0", "radio_off_1", "radio_off_2",
    "radio_on", "radio_on_0", "radio_on_1", "radio_on_2", "radio_timer", "radvd", "redial",
    "reset_bootfails", "resetbutton", "restarthostapd", "restarthostapd_ifneeded",
    "restore_defaults", "run_rc_shutdown", "run_rc_startup", "run_rc_usb", "ses_led_control",
    "set_routes", "setpasswd", "setportprio", "setup_vlans", "setuserpasswd", "sfe", "site_survey",
    "snmp", "splashd", "sshd", "stabridge", "supplicant", "sysctl_cleanup", "sysctl_config",
    "sysinit", "syslog", "telnetd", "ttraff", "upnpd", "vhtcaps", "vifs", "vlantagging",
    "vpn_modules", "wan_boot", "wan_redial", "wan_service", "wanup", "wan", "watchdog",
    "wifi_drivers", "wifidog", "wland", "wlconf", "wol", "zebra",
};
inline constexpr size_t rc_service_count = sizeof(rc_service_names) / sizeof(rc_service_names[0]);

// Position of name in the list; -1 when it is none of them.
constexpr int service_index(std::string_view name) {
  for (size_t i = 0; i < rc_service_count; i++)
    if (rc_service_names[i] == name) return int(i);
  return -1;
}

// Never defined and not constexpr: a name that reaches it does not compile.
void not_a_service_name(const char *name);

// A service's name, checked against the list at compile time.
struct service_name {
  int index;
  consteval service_name(const char *name) : index(service_index(name)) {
    if (index < 0) not_a_service_name(name);
  }
  const char *text() const { return rc_service_names[index].data(); }
};
