// The PPP uplinks: the dial steps of the WAN start for PPPoE, PPTP, L2TP and the dual-access PPPoE
// session, the multi-session PPPoE client, the redial daemon, force-to-dial, the heartbeat login
// client, and the event mains pppd and the login client call back.
#pragma once

// The dial steps of start_wan (mode 0 boot, 1 redial), after the WAN interface is prepared.
void pppoe_dial(int mode);
void pptp_dial(int mode);
void start_pppoe_dual(int mode);
void start_pppoecd(int session);  // session 0 or 1

// L2TP: l2tp_boot = start_l2tp(0), l2tp_redial = start_l2tp(1).
void start_l2tp(int mode);
void start_l2tp_boot(void);
void start_l2tp_redial(void);

// Heartbeat login: heartbeat_boot = start_heartbeat(0), heartbeat_redial = start_heartbeat(1).
void start_heartbeat(int mode);
void start_heartbeat_boot(void);
void start_heartbeat_redial(void);

// The redial daemon: start_redial runs /tmp/ppp/redial <period>, a link to rc whose name brings rc
// into redial_main, the daemon's loop.
void start_redial(void);
int redial_main(int argc, char **argv);

// Makes a dial-on-demand link connect now.
void start_force_to_dial(void);

// Event mains.
int ipup_main(int argc, char **argv);
int ipdown_main(int argc, char **argv);
int disconnected_pppoe_main(int argc, char **argv);
int hb_connect_main(int argc, char **argv);
int hb_disconnect_main(int argc, char **argv);

// A numeric setting in lo..hi into out; false (logged when the key is set) otherwise.
bool setting_number(const char *key, long lo, long hi, long &out);
// A host name or an IPv4 address; anything else is logged as "<key>: '<v>' is not a domain name".
bool host_or_address(const char *v, const char *service, const char *key);
