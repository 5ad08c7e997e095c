// Shared by the files of the VPN and PPP servers and their tests; no other folder calls them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/services.h"
#include "wan/ppp_options.h"

// ---- Dial-in servers: PPTP (pptpd.cpp), PPPoE server and relay (pppoe_server.cpp) ----

// The peer databases are kept on /jffs too: USB storage automounted there, or the flash mounted.
bool dialin_persistent_storage(void);
// The WAN is a PPP link itself: then the servers' sessions get per-interface accept rules instead
// of the ppp+ ones, which would also accept the WAN.
bool dialin_wan_is_ppp(void);
// Whether pppd refuses the option file (an unknown option or a bad value): such a server would
// start and then fail every session. A pppd that cannot run here does not count as refusing.
bool pppd_refuses_options(const char *path);
// pppd's own CHAP secrets file, the only one a stock pppd reads.
inline constexpr const char *dialin_stock_chap_path = "/etc/ppp/chap-secrets";
// With a stock pppd: that file holds the users of the dial-in servers that are on (the device's
// pppd is told each server's own file instead).
void dialin_stock_secrets(void);
// The shell lines of a session script that apply the RADIUS server's rate limits to interface $1.
std::string radius_ratelimit_block(void);
// A peer name as it may go into a session list: 1 to 64 characters, none of them blank or control.
bool dialin_peer_name_ok(std::string_view name);
// The saved peer database is copied in only when there is none here (this one is newer); the one
// here is saved only when it is rc's own file.
void dialin_restore_db(const char *live, const char *saved);
void dialin_save_db(const char *live, const char *saved);
// A setting that goes into a server's file as a number in lo..hi or an IPv4 address, as its
// canonical text; "" (logged under service unless the key is empty) when it is not one.
std::string dialin_number(const char *service, const char *key, long lo, long hi);
std::string dialin_address(const char *service, const char *key);

// Its files, built from NVRAM (d picks the pppd dialect of the option file).
std::string pptpd_options_text(pppd_dialect d);
std::string pptpd_conf_text(void);
std::string pptpd_radiusclient_text(void);
std::string pptpd_ip_up_text(const std::string &lan_broadcast);
std::string pptpd_ip_down_text(const std::string &lan_broadcast);

// The PPPoE server, its session mains (called by its session scripts) and the relay.
std::string pppoe_server_options_text(pppd_dialect d);
std::string pppoe_chap_secrets_text(void);
std::string pppoe_radiusclient_text(void);
std::string pppoe_radius_servers_text(void);
std::string pppoe_ip_up_text(void);
std::string pppoe_ip_down_text(void);
// Writes the session scripts and restores the peer database from /jffs when it is missing here.
int write_pppoe_scripts(void);

// Runs prog on /tmp/<name>/openvpn.conf as a daemon (with the crypto engine when use_crypto is 1).
void launch_openvpn(const char *prog, const char *name);
void openvpn_load_modules(void);
void flush_vpn_table(void);

// The generated texts, from the settings (tests read them in-process).
std::string openvpnserver_conf(bool jffs);
std::string openvpnserver_route_up(void);
std::string openvpnserver_route_down(void);
std::string openvpnserver_auth_file(void);
std::string openvpn_client_conf(void);
std::string openvpn_client_route_up(void);
std::string openvpn_client_route_down(void);

// Shared by server and client: "data-ciphers" from <prefix>_dc1..3 (with the cipher added when it is
// missing), the compression line, the MTU lines, and a checked option word ("" when refused).
std::string openvpn_data_ciphers(const char *prefix);
std::string openvpn_lzo_lines(const char *prefix);
std::string openvpn_mtu_lines(const char *prefix, bool udp);
std::string openvpn_word(const char *key, const char *extra_chars = "");
// The line of the shared TLS key /tmp/<prefix>/ta.key as <prefix>_tls_btn chooses (1 tls-crypt, 4
// tls-crypt-v2, 0 tls-auth with this side's key direction); "" with no key or another choice.
std::string openvpn_tls_key_line(const char *prefix, int direction);
// Decodes base64 text (white space ignored); false when it is not base64.
bool base64_decode(std::string_view text, std::string &out);
// A policy line of openvpncl_route as the rule it gives ("from 10.0.0.5", "iif br1"), split into
// checked words; empty when the line is blank, a comment or refused.
std::vector<std::string> openvpn_policy_rule(std::string_view line);
