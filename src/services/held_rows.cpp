// Rows of services whose files do not open with their row yet; each moves to the top of its
// service's file.
#include "services/services.h"

SERVICE_ROW({.name = "addpppoeconnected", .main = addpppoeconnected_main});
SERVICE_ROW({.name = "addpppoetime", .main = addpppoetime_main});
SERVICE_ROW({.name = "beep", .main = beep_main});
SERVICE_ROW({.name = "bonding", .start = start_bonding, .stop = stop_bonding});
SERVICE_ROW({.name = "bridgesif", .start = start_bridgesif, .stop = stop_bridgesif});
SERVICE_ROW({.name = "bridging", .start = start_bridging, .stop = stop_bridging});
SERVICE_ROW({.name = "check_bootfails", .start = start_check_bootfails});
SERVICE_ROW({.name = "checkhostapd", .start = start_checkhostapd});
SERVICE_ROW({.name = "checkwanip", .main = checkwanip_main});
SERVICE_ROW({.name = "chilli", .start = start_chilli, .stop = stop_chilli, .restart = start_chilli});
SERVICE_ROW({.name = "config_vlan", .start = start_config_vlan});
SERVICE_ROW({.name = "configurewifi", .start = start_configurewifi});
SERVICE_ROW({.name = "conntrack", .start = start_conntrack, .stop = service_empty});
SERVICE_ROW({.name = "crashtest", .start = start_crashtest});
SERVICE_ROW({.name = "cron", .start = start_cron, .daemon = {.process = "cron", .label = "daemon"}});
SERVICE_ROW({.name = "ddns_success", .main = ddns_success_main});
SERVICE_ROW({.name = "ddns", .start = start_ddns, .stop = stop_ddns});
SERVICE_ROW({.name = "deconfigurewifi", .start = start_deconfigurewifi});
SERVICE_ROW({.name = "defaults", .start = start_defaults});
SERVICE_ROW({.name = "delpppoeconnected", .main = delpppoeconnected_main});
SERVICE_ROW({.name = "detectdrivers", .start = start_detectdrivers});
SERVICE_ROW({.name = "devinit", .start = start_devinit});
SERVICE_ROW({.name = "devinit_arch", .start = service_empty});
SERVICE_ROW({.name = "dhcp6c_state", .main = dhcp6c_state_main});
SERVICE_ROW({.name = "dhcp6c", .start = start_dhcp6c, .daemon = {.process = "dhcp6c", .label = "daemon"}});
SERVICE_ROW({.name = "dhcp6s", .start = start_dhcp6s, .daemon = {.process = "dhcp6s", .label = "daemon"}});
SERVICE_ROW({.name = "dhcpc", .stop = stop_dhcpc, .main = dhcpc_main});
SERVICE_ROW({.name = "dhcpc_tv", .main = dhcpc_tv_main});
SERVICE_ROW({.name = "dhcpfwd", .start = start_dhcpfwd, .daemon = {.process = "dhcpfwd", .label = "dhcp forwarder"}});
SERVICE_ROW({.name = "disconnected_pppoe", .main = disconnected_pppoe_main});
SERVICE_ROW({.name = "dns_clear_resolv", .start = start_dns_clear_resolv, .stop = service_empty});
SERVICE_ROW({.name = "restart_dns", .main = restart_dns_main});
SERVICE_ROW({.name = "dnsmasq", .start = start_dnsmasq, .stop = stop_dnsmasq, .restart = restart_dnsmasq});
SERVICE_ROW({.name = "drivers", .start = service_empty, .stop = service_empty});
SERVICE_ROW({.name = "drivers_net", .start = service_empty});
SERVICE_ROW({.name = "duallink", .start = start_duallink});
SERVICE_ROW({.name = "filter", .main = filter_main});
SERVICE_ROW({.name = "filtersync", .main = filtersync_main});
SERVICE_ROW({.name = "firewall", .start = start_firewall, .stop = stop_firewall});
SERVICE_ROW({.name = "force_to_dial", .start = start_force_to_dial, .stop = service_empty});
SERVICE_ROW({.name = "get_nfmark", .main = get_nfmark_main});
SERVICE_ROW({.name = "get_wanface", .main = get_wanface_main});
SERVICE_ROW({.name = "get_wanip", .main = get_wanip_main});
SERVICE_ROW({.name = "getbridge", .main = getbridge_main});
SERVICE_ROW({.name = "getipmask", .main = getipmask_main});
SERVICE_ROW({.name = "getmask", .main = getmask_main});
SERVICE_ROW({.name = "gpio", .main = gpio_main});
SERVICE_ROW({.name = "hb_connect", .main = hb_connect_main});
SERVICE_ROW({.name = "hb_disconnect", .main = hb_disconnect_main});
SERVICE_ROW({.name = "heartbeat_boot", .start = start_heartbeat_boot, .stop = stop_heartbeat});
SERVICE_ROW({.name = "heartbeat_redial", .start = start_heartbeat_redial, .stop = stop_heartbeat});
SERVICE_ROW({.name = "heartbeat", .stop = stop_heartbeat});
SERVICE_ROW({.name = "hostapdwan", .start = service_empty});
SERVICE_ROW({.name = "hostname", .start = start_hostname});
SERVICE_ROW({.name = "hotplug_net", .start = start_hotplug_net, .stop = service_empty});
SERVICE_ROW({.name = "httpd", .start = start_httpd, .stop = stop_httpd});
SERVICE_ROW({.name = "igmprt", .start = start_igmprt, .daemon = {.process = "igmprt", .label = "multicast daemon"}});
SERVICE_ROW({.name = "init_restart", .start = start_init_restart});
SERVICE_ROW({.name = "init_start", .start = start_init_start});
SERVICE_ROW({.name = "init_stop", .start = start_init_stop});
SERVICE_ROW({.name = "ipdown", .main = ipdown_main});
SERVICE_ROW({.name = "ipfmt", .main = ipfmt_main});
SERVICE_ROW({.name = "iptqueue", .daemon = {.process = "iptqueue", .label = "daemon", .starts = true, .key = "iptqueue_enable"}});
SERVICE_ROW({.name = "ipup", .main = ipup_main});
SERVICE_ROW({.name = "ipv6", .start = start_ipv6, .stop = stop_ipv6});
SERVICE_ROW({.name = "l2tp_boot", .start = start_l2tp_boot});
SERVICE_ROW({.name = "l2tp_redial", .start = start_l2tp_redial});
SERVICE_ROW({.name = "l2tp", .stop = stop_l2tp});
SERVICE_ROW({.name = "lan", .start = start_lan, .stop = stop_lan});
SERVICE_ROW({.name = "ledtracking", .main = ledtracking_main});
SERVICE_ROW({.name = "loadfwmodules", .start = start_loadfwmodules});
SERVICE_ROW({.name = "mesh_params", .main = mesh_params_main});
SERVICE_ROW({.name = "mkfiles", .start = start_mkfiles});
SERVICE_ROW({.name = "modules", .start = start_modules, .stop = service_empty});
SERVICE_ROW({.name = "modules_wait", .start = start_modules_wait});
SERVICE_ROW({.name = "notifier", .deps = "warn_enabled", .proc = "notifier",
             .daemon = {.process = "notifier", .label = "conntrack notifier", .starts = true, .key = "warn_enabled",
                        .when = rc_daemon::text_1},
             .stop_keeps_states = true});
SERVICE_ROW({.name = "nstxd",
             .daemon = {.process = "nstxd", .label = "daemon", .starts = true, .key = "nstxd_enable", .when = rc_daemon::is_1,
                        .stop_first = true}});
SERVICE_ROW({.name = "ntpc", .daemon = {.process = "ntpclient", .label = "Network Time Protocol client"}});
SERVICE_ROW({.name = "nvram", .start = start_nvram});
SERVICE_ROW({.name = "olsrd", .start = start_olsrd, .stop = stop_olsrd});
SERVICE_ROW({.name = "openvpn", .start = start_openvpn, .stop = stop_openvpn});
SERVICE_ROW({.name = "openvpnserver", .start = start_openvpnserver, .stop = stop_openvpnserver});
SERVICE_ROW({.name = "openvpnserversys", .start = start_openvpnserversys, .stop = stop_openvpnserversys});
SERVICE_ROW({.name = "openvpnserverwan", .start = start_openvpnserverwan, .stop = stop_openvpnserverwan});
SERVICE_ROW({.name = "openvpn_wandone", .stop = stop_openvpn_wandone});
SERVICE_ROW({.name = "overclocking", .start = service_empty});
SERVICE_ROW({.name = "post_sysinit", .start = start_post_sysinit});
SERVICE_ROW({.name = "pppmodules", .start = start_pppmodules, .stop = stop_pppmodules});
SERVICE_ROW({.name = "pppoerelay", .start = start_pppoerelay, .daemon = {.process = "pppoe-relay", .label = "daemon"}});
SERVICE_ROW({.name = "pppoeserver", .start = start_pppoeserver, .stop = stop_pppoeserver});
SERVICE_ROW({.name = "pppoe", .stop = stop_pppoe});
SERVICE_ROW({.name = "pppoe_dual", .stop = stop_pppoe_dual});
SERVICE_ROW({.name = "pptpd", .start = start_pptpd, .stop = stop_pptpd, .main = pptpd_main});
SERVICE_ROW({.name = "pptp", .stop = stop_pptp});
SERVICE_ROW({.name = "process_monitor",
             .daemon = {.process = "process_monitor", .label = "daemon", .starts = true, .key = "pmonitor_enable",
                        .background = true}});
SERVICE_ROW({.name = "qos", .start = start_qos, .stop = stop_qos});
SERVICE_ROW({.name = "radio_off", .start = start_radio_off, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_0", .start = start_radio_off_0, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_1", .start = start_radio_off_1, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_2", .start = start_radio_off_2, .stop = service_empty});
SERVICE_ROW({.name = "radio_on", .start = start_radio_on, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_0", .start = start_radio_on_0, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_1", .start = start_radio_on_1, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_2", .start = start_radio_on_2, .stop = service_empty});
SERVICE_ROW({.name = "radio_timer", .start = start_radio_timer, .daemon = {.process = "radio_timer", .label = "daemon"}});
SERVICE_ROW({.name = "radvd", .start = start_radvd, .stop = stop_radvd, .restart = start_radvd});
SERVICE_ROW({.name = "redial", .start = start_redial, .daemon = {.process = "redial", .label = "ppp redial daemon"}});
SERVICE_ROW({.name = "reset_bootfails", .start = start_reset_bootfails});
SERVICE_ROW({.name = "resetbutton", .daemon = {.process = "resetbutton", .label = "daemon", .starts = true}});
SERVICE_ROW({.name = "restarthostapd", .start = start_restarthostapd});
SERVICE_ROW({.name = "restarthostapd_ifneeded", .start = start_restarthostapd_ifneeded});
SERVICE_ROW({.name = "restore_defaults", .start = start_restore_defaults});
SERVICE_ROW({.name = "run_rc_shutdown", .start = start_run_rc_shutdown, .stop = service_empty});
SERVICE_ROW({.name = "run_rc_startup", .start = start_run_rc_startup, .stop = service_empty});
SERVICE_ROW({.name = "run_rc_usb", .start = start_run_rc_usb, .stop = service_empty});
SERVICE_ROW({.name = "ses_led_control", .start = start_ses_led_control});
SERVICE_ROW({.name = "set_routes", .start = start_set_routes});
SERVICE_ROW({.name = "setpasswd", .main = setpasswd_main});
SERVICE_ROW({.name = "setportprio", .main = setportprio_main});
SERVICE_ROW({.name = "setup_vlans", .start = start_setup_vlans});
SERVICE_ROW({.name = "setuserpasswd", .main = setuserpasswd_main});
SERVICE_ROW({.name = "sfe", .start = start_sfe, .stop = stop_sfe});
SERVICE_ROW({.name = "site_survey", .main = site_survey_main});
SERVICE_ROW({.name = "snmp", .start = start_snmp, .deps = "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity "
                   "snmpd_rwcommunity", .proc = "snmpd", .stop = stop_snmp,
             .restart = start_snmp});
SERVICE_ROW({.name = "splashd", .start = start_splashd, .stop = stop_splashd});
SERVICE_ROW({.name = "sshd", .start = start_sshd, .deps = "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys "
                   "sshd_port sshd_rw sshd_passwd_auth sshd_forwarding", .proc = "dropbear", .daemon = {.process = "dropbear", .label = "ssh daemon"}});
SERVICE_ROW({.name = "stabridge", .start = start_stabridge,
             .daemon = {.process = "relayd", .label = "Client Bridge Relay Daemon"}});
SERVICE_ROW({.name = "supplicant", .main = supplicant_main});
SERVICE_ROW({.name = "sysctl_cleanup", .start = start_sysctl_cleanup});
SERVICE_ROW({.name = "sysctl_config", .start = start_sysctl_config});
SERVICE_ROW({.name = "sysinit", .start = start_sysinit});
SERVICE_ROW({.name = "syslog", .start = start_syslog, .deps = "syslogd_enable syslogd_rem_ip klogd_enable", .proc = "syslogd", .stop = stop_syslog});
SERVICE_ROW({.name = "telnetd", .start = start_telnetd, .deps = "telnetd_enable http_username http_passwd", .proc = "telnetd", .daemon = {.process = "telnetd", .label = "daemon"}});
SERVICE_ROW({.name = "ttraff", .start = start_ttraff, .deps = "ttraff_enable ttraff_iface wan_proto", .proc = "ttraff",
             .daemon = {.process = "ttraff", .label = "traffic counter daemon"}});
SERVICE_ROW({.name = "upnpd", .start = start_upnpd, .stop = stop_upnpd});
SERVICE_ROW({.name = "vhtcaps", .main = vhtcaps_main});
SERVICE_ROW({.name = "vifs", .start = start_vifs, .stop = stop_vifs});
SERVICE_ROW({.name = "vlantagging", .start = start_vlantagging, .stop = stop_vlantagging});
SERVICE_ROW({.name = "vpn_modules", .start = start_vpn_modules, .deps = "pptp_pass",
             .stop = stop_vpn_modules});
SERVICE_ROW({.name = "wan_boot", .start = start_wan_boot});
SERVICE_ROW({.name = "wan_redial", .start = start_wan_redial});
SERVICE_ROW({.name = "wan_service", .start = start_wan_service});
SERVICE_ROW({.name = "wanup", .start = start_wanup});
SERVICE_ROW({.name = "wan", .stop = stop_wan});
SERVICE_ROW({.name = "watchdog",
             .daemon = {.process = "watchdog", .label = "watchdog timer", .starts = true, .key = "disable_watchdog",
                        .when = rc_daemon::not_1, .single = true}});
SERVICE_ROW({.name = "wifi_drivers", .start = start_wifi_drivers});
SERVICE_ROW({.name = "wifidog", .start = start_wifidog, .stop = stop_wifidog});
SERVICE_ROW({.name = "wland",
             .daemon = {.process = "wland", .label = "daemon", .starts = true, .background = true, .stop_first = true}});
SERVICE_ROW({.name = "wlconf", .start = service_empty, .stop = service_empty});
SERVICE_ROW({.name = "wol", .start = start_wol, .deps = "wol_enable", .proc = "wol", .stop = stop_wol});
SERVICE_ROW({.name = "zebra", .start = start_zebra, .stop = stop_zebra});
