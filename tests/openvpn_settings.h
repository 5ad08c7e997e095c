// The OpenVPN settings as the web page stores them for a routed tunnel, server and client, shared by
// the generators' unit tests and the scenarios with a real peer.
#pragma once

#include <map>
#include <string>

using openvpn_settings = std::map<std::string, std::string>;

// base with extra over it.
inline openvpn_settings merged(openvpn_settings base, const openvpn_settings &extra) {
  for (auto &[k, v] : extra) base[k] = v;
  return base;
}

// Those settings, then extra (keys, certificates, the LAN, the gateway redirection ...) over them.
inline openvpn_settings openvpn_server_base(const openvpn_settings &extra) {
  return merged({{"openvpn_enable", "1"},
                 {"openvpn_switch", "1"},
                 {"openvpn_port", "1194"},
                 {"openvpn_proto", "udp4"},
                 {"openvpn_tuntap", "tun"},
                 {"openvpn_net", "10.8.0.0"},
                 {"openvpn_tunmask", "255.255.255.0"},
                 {"openvpn_mtu", "1400"},
                 {"openvpn_auth", "sha256"},
                 {"openvpn_dc1", "AES-256-GCM"},
                 {"openvpn_dc2", "AES-128-GCM"},
                 {"openvpn_dc3", "CHACHA20-POLY1305"},
                 {"openvpn_tlscip", "0"},
                 {"openvpn_scramble", "off"},
                 {"openvpn_lzo", "off"},
                 {"openvpn_tls_btn", "1"},
                 {"openvpn_dh_btn", "1"},
                 {"openvpn_pkcs", "0"},
                 {"openvpn_dupcn", "0"},
                 {"openvpn_proxy", "0"},
                 {"openvpn_cl2cl", "1"},
                 {"openvpn_mit", "1"},
                 {"openvpn_fw", "0"}},
                extra);
}

// The client's settings for a routed tunnel to 192.0.2.2 over a static WAN on ixp1, then extra
// (certificates and keys ...) over them.
inline openvpn_settings openvpn_client_base(const openvpn_settings &extra) {
  return merged({{"openvpncl_enable", "1"},        {"openvpncl_tuntap", "tun"},
                 {"openvpncl_proto", "udp4"},      {"openvpncl_remoteip", "192.0.2.2"},
                 {"openvpncl_remoteport", "1194"}, {"openvpncl_nobind", "1"},
                 {"openvpncl_auth", "sha256"},     {"openvpncl_dc1", "AES-256-GCM"},
                 {"openvpncl_dc2", "AES-128-GCM"}, {"openvpncl_dc3", "CHACHA20-POLY1305"},
                 {"openvpncl_tlscip", "0"},        {"openvpncl_tls_btn", "1"},
                 {"openvpncl_scramble", "off"},    {"openvpncl_lzo", "off"},
                 {"openvpncl_mtu", "1400"},        {"openvpncl_nat", "1"},
                 {"openvpncl_mit", "1"},           {"openvpncl_fw", "1"},
                 {"openvpncl_spbr", "0"},          {"openvpncl_killswitch", "0"},
                 {"wan_proto", "static"},          {"wan_ifname", "ixp1"},
                 {"wan_gateway", "192.0.2.2"}},
                extra);
}
