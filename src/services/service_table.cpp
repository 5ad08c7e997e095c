// The service table. The order is fixed: shutdown walks it in this order and the usage text lists it
// in this order. Every service has its line at its place; a service that is not built yet is a
// comment there and its line replaces the comment when it lands.
#include "network/network.h"
#include "services/services.h"
#include "services/thin_daemons.h"
#include "sysinit/sysinit.h"
#include "sysinit/defaults.h"

#define E service_empty

const rc_service rc_services[] = {
    // addpppoeconnected
    // addpppoetime
    // beep
    {.name = "bonding", .start = start_bonding, .stop = stop_bonding},
    {.name = "bridgesif", .start = start_bridgesif, .stop = stop_bridgesif},
    {.name = "bridging", .start = start_bridging, .stop = stop_bridging},
    {.name = "check_bootfails", .start = start_check_bootfails},
    // checkhostapd
    // checkwanip
    // chilli
    {.name = "config_vlan", .start = start_config_vlan},
    // configurewifi
    {.name = "conntrack", .start = start_conntrack, .stop = E},
    {.name = "crashtest", .start = start_crashtest},
    // cron
    // ddns_success
    // ddns
    // deconfigurewifi
    {.name = "defaults", .start = start_defaults},
    // delpppoeconnected
    // detectdrivers
    {.name = "devinit", .start = start_devinit},
    {.name = "devinit_arch", .start = E},
    // dhcp6c_state
    // dhcp6c
    // dhcp6s
    // dhcpc
    // dhcpc_tv
    // dhcpfwd
    // disconnected_pppoe
    // dns_clear_resolv
    // restart_dns
    // dnsmasq
    {.name = "drivers", .start = E, .stop = E},
    {.name = "drivers_net", .start = E},
    {.name = "duallink", .start = start_duallink},
    // filter
    // filtersync
    // firewall
    // force_to_dial
    // get_nfmark
    // get_wanface
    // get_wanip
    // getbridge
    // getipmask
    // getmask
    // gpio
    // hb_connect
    // hb_disconnect
    // heartbeat_boot
    // heartbeat_redial
    {.name = "heartbeat", .stop = stop_heartbeat},
    {.name = "hostapdwan", .start = E},
    {.name = "hostname", .start = start_hostname},
    {.name = "hotplug_net", .start = start_hotplug_net, .stop = E},
    // httpd
    // igmprt
    {.name = "init_restart", .start = start_init_restart},
    {.name = "init_start", .start = start_init_start},
    {.name = "init_stop", .start = start_init_stop},
    // ipdown
    // ipfmt
    {.name = "iptqueue", .start = start_iptqueue, .stop = stop_iptqueue},
    // ipup
    // ipv6
    // l2tp_boot
    // l2tp_redial
    // l2tp
    {.name = "lan", .start = start_lan, .stop = stop_lan},
    // ledtracking
    // loadfwmodules
    // mesh_params
    {.name = "mkfiles", .start = start_mkfiles},
    {.name = "modules", .start = start_modules, .stop = E},
    {.name = "modules_wait", .start = start_modules_wait},
    {.name = "notifier", .start = start_notifier, .deps = notifier_deps, .proc = notifier_proc,
     .stop = stop_notifier},
    {.name = "nstxd", .start = start_nstxd, .stop = stop_nstxd},
    {.name = "ntpc", .stop = stop_ntpc},
    {.name = "nvram", .start = start_nvram},
    // olsrd
    // openvpn
    // openvpnserver
    // openvpnserversys
    // openvpnserverwan
    // openvpn_wandone
    {.name = "overclocking", .start = E},
    {.name = "post_sysinit", .start = start_post_sysinit},
    // pppmodules
    // pppoerelay
    // pppoeserver
    // pppoe
    // pppoe_dual
    // pptpd
    // pptp
    {.name = "process_monitor", .start = start_process_monitor, .stop = stop_process_monitor},
    // qos
    // radio_off
    // radio_off_0
    // radio_off_1
    // radio_off_2
    // radio_on
    // radio_on_0
    // radio_on_1
    // radio_on_2
    {.name = "radio_timer", .start = start_radio_timer, .stop = stop_radio_timer},
    // radvd
    // redial
    {.name = "reset_bootfails", .start = start_reset_bootfails},
    {.name = "resetbutton", .start = start_resetbutton, .stop = stop_resetbutton},
    // restarthostapd
    // restarthostapd_ifneeded
    {.name = "restore_defaults", .start = start_restore_defaults},
    {.name = "run_rc_shutdown", .start = start_run_rc_shutdown, .stop = E},
    {.name = "run_rc_startup", .start = start_run_rc_startup, .stop = E},
    {.name = "run_rc_usb", .start = start_run_rc_usb, .stop = E},
    // ses_led_control
    {.name = "set_routes", .start = start_set_routes},
    {.name = "setpasswd", .main = setpasswd_main},
    {.name = "setportprio", .main = setportprio_main},
    {.name = "setup_vlans", .start = start_setup_vlans},
    {.name = "setuserpasswd", .main = setuserpasswd_main},
    // sfe
    // site_survey
    // snmp
    // splashd
    // sshd
    {.name = "stabridge", .start = start_stabridge, .stop = stop_stabridge},
    // supplicant
    {.name = "sysctl_cleanup", .start = start_sysctl_cleanup},
    {.name = "sysctl_config", .start = start_sysctl_config},
    {.name = "sysinit", .start = start_sysinit},
    // syslog
    // telnetd
    {.name = "ttraff", .start = start_ttraff, .deps = ttraff_deps, .proc = ttraff_proc,
     .stop = stop_ttraff},
    // upnpd
    // vhtcaps
    {.name = "vifs", .start = start_vifs, .stop = stop_vifs},
    {.name = "vlantagging", .start = start_vlantagging, .stop = stop_vlantagging},
    // vpn_modules
    // wan_boot
    // wan_redial
    // wan_service
    {.name = "wanup", .start = start_wanup},
    // wan
    {.name = "watchdog", .start = start_watchdog, .stop = stop_watchdog},
    // wifi_drivers
    // wifidog
    {.name = "wland", .start = start_wland, .stop = stop_wland},
    {.name = "wlconf", .start = E, .stop = E},
    // wol
    // zebra
    {.name = nullptr},
};
