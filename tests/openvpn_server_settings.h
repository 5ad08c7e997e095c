// The OpenVPN server's settings as the web page stores them for a routed tunnel server, shared by
// the generator's unit tests and the scenarios with a real peer.
#pragma once

#include <map>
#include <string>

// Those settings, then extra (keys, certificates, the LAN, the gateway redirection ...) over them.
inline std::map<std::string, std::string> openvpn_server_base(const std::map<std::string, std::string> &extra) {
  std::map<std::string, std::string> s = {
      {"openvpn_enable", "1"},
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
      {"openvpn_fw", "0"},
  };
  for (auto &[k, v] : extra) s[k] = v;
  return s;
}
