// The files the PPP uplinks hand to their daemons: pppd option files, the PAP/CHAP secrets, the L2TP
// daemon's configuration and the heartbeat login client's. The *_text builders read NVRAM and return
// the whole file; the writers put it in place (0600 where it holds a secret).
//
// Every value that comes from a setting goes into these files in the file's own quoting or not at
// all: pppd reads its files as words (a blank, a quote or a '#' could start a new option, and some
// options run through a shell), so names and passwords are written as one quoted word, and a value
// holding CR, LF or NUL is refused (logged, its line left out). pptp_extraoptions and ppp_mppe are the
// user's own pppd text and are written as given.
#pragma once

#include <string>
#include <string_view>

#include "platform/conf_text.h"  // pppd_quote

// The device's pppd is patched: it knows MPPC and the "mppe required,stateless" spelling that a stock
// pppd refuses. The build setting RC_PPPD_DIALECT ("device" or "stock") picks the one rc writes (the
// environment variable of that name overrides it, so the sandbox can run either); the PPP servers
// take it from here too.
enum class pppd_dialect { device, stock };
pppd_dialect pppd_build_dialect(void);
// Compression lines: MPPC on, or CCP and MPPC off.
std::string pppd_mppc_lines(bool on, pppd_dialect d);
// MPPE required, stateless.
std::string pppd_mppe_required_line(pppd_dialect d);
// For a file that asks for no IPv6: a stock pppd runs IPv6CP unless told not to (and then refuses
// to dial on demand without IPv6 addresses); the device's runs it only on "+ipv6".
std::string pppd_no_ipv6_line(pppd_dialect d);
// The event scripts: the device's pppd runs /tmp/ppp/ip-up and ip-down by itself, a stock one is told.
std::string pppd_event_script_lines(pppd_dialect d);

// The PPP credentials as pppd gets them: at most 79 characters each.
std::string ppp_username(void);
std::string ppp_password(void);

// The device's PPPoE plug-in.
inline constexpr const char *pppoe_plugin_path = "/usr/lib/rp-pppoe.so";

// /tmp/ppp/options.pppoe. nic is the access interface. dual: the dual-access session (no
// "connect true", always persistent, IPv6 as "ipv6 ,").
std::string pppoe_options_text(const char *nic, bool dual, pppd_dialect d);
// /tmp/ppp/options.pptp for server (a host name or an address; anything else leaves the pty line out).
std::string pptp_options_text(const char *server, const char *user, pppd_dialect d);
// /tmp/ppp/options.l2tp.
std::string l2tp_options_text(pppd_dialect d);
// /tmp/xl2tpd/xl2tpd.conf.
std::string xl2tpd_conf_text(void);
// /tmp/ppp/pap-secrets and /tmp/ppp/chap-secrets: one line, user and password quoted.
std::string ppp_secrets_text(void);
// /tmp/bpalogin.conf for the login server (domain may be null or "": no authdomain line).
std::string bpalogin_conf_text(const char *server, const char *domain);

// Writers. 0 on success, -1 (reported with perror of the path) on failure.
int write_pppoe_options(const char *nic, int mode);
int write_pppoe_dual_options(const char *nic);
int write_pptp_options(const char *server, const char *user);
int write_l2tp_options(void);
int write_xl2tpd_conf(void);
int write_ppp_secrets(void);  // both files

// /tmp/ppp as rc's own folder (root, 0755), with the event links ip-up and ip-down to /sbin/rc.
int ppp_dir_prepare(void);
