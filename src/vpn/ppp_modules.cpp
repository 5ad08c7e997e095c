// Kernel modules of the PPP stack (every PPP client and server) and the connection-tracking and
// NAT helpers that let PPTP (GRE) pass the router's NAT.
#include "vpn/internal.h"

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"

// The PPP stack's modules (every PPP client and server) and PPTP pass-through.
SERVICE_ROW({.name = "pppmodules", .start = start_pppmodules, .stop = stop_pppmodules});
SERVICE_ROW({.name = "vpn_modules", .start = start_vpn_modules, .deps = "pptp_pass",
             .stop = stop_vpn_modules});

void start_pppmodules(void) {
  insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async "
         "ppp_synctty ppp_mppe pppox pppoe");
}

// The compression libraries stay loaded: others may use them.
void stop_pppmodules(void) {
  rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt");
}

void stop_vpn_modules(void) {
  rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp "
        "ip_nat_proto_gre ip_conntrack_pptp ip_conntrack_proto_gre");
  zo_loginfo("vpn modules", "vpn modules successfully unloaded");
  nvram_delstates("pptp_pass");
}

void start_vpn_modules(void) {
  stop_vpn_modules();
  if (!nvram_match("pptp_pass", "1")) return;
  // Each helper under its newer and its older kernel name.
  insmod("nf_conntrack_proto_gre ip_conntrack_proto_gre");
  zo_loginfo("vpn modules", "nf_conntrack_proto_gre successfully loaded");
  insmod("nf_nat_proto_gre ip_nat_proto_gre");
  zo_loginfo("vpn modules", "nf_nat_proto_gre successfully loaded");
  insmod("nf_conntrack_pptp ip_conntrack_pptp");
  zo_loginfo("vpn modules", "nf_conntrack_pptp successfully loaded");
  insmod("nf_nat_pptp ip_nat_pptp");
  zo_loginfo("vpn modules", "nf_nat_pptp successfully loaded");
}
