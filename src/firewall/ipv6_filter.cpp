// The IPv6 packet filter: default-deny for input and forwarding, written as one ip6tables-restore
// text for the filter table, plus the mangle and tunnel commands that go with it.
#include <cstring>
#include <string>

#include "firewall/ruleset.h"
#include "platform/conf_text.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "wan/protocols.h"

namespace {

// The ICMPv6 the router itself takes: errors, echo, neighbour and router discovery (on-link only:
// hop limit 255), multicast listeners and the rest of the link-local protocols.
void icmp_input(fw_gen &g) {
  const char *acc = g.accept_target.c_str();
  ipt_input(g, "-p ipv6-icmp --icmpv6-type 128 -j %s -m limit --limit 30/minute", acc);
  // Echo requests beyond the limit are not taken by a row of their own: 128 is left out here.
  for (int t : {1, 2, 3, 4, 129}) ipt_input(g, "-p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  for (int t : {133, 134, 135, 136, 141, 142})
    ipt_input(g, "-p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j %s", t, acc);
  for (int t : {130, 131, 132, 143}) ipt_input(g, "-s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  for (int t : {148, 149}) ipt_input(g, "-p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j %s", t, acc);
  for (int t : {151, 152, 153})
    ipt_input(g, "-s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 1 -j %s", t, acc);
  for (int t : {144, 145, 146, 147}) ipt_input(g, "-p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
  for (int t : {1, 2, 3, 4, 128, 129}) ipt_forward(g, "-p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, acc);
}

void openvpn_rules(fw_gen &g) {
  if (!nvram_matchi("openvpn_enable", 1) || nvram_empty("openvpn_v6netmask") || !nvram_matchi("ipv6_enable", 1))
    return;
  const std::string &wan = g.facts.wan_if;
  const char *acc = g.accept_target.c_str();
  const char *proto = nvram_safe_get("openvpn_proto");
  const char *l4 = !strcmp(proto, "udp") || !strcmp(proto, "udp6")                 ? "udp"
                   : !strcmp(proto, "tcp-server") || !strcmp(proto, "tcp6-server") ? "tcp"
                                                                                    : nullptr;
  if (l4 && !wan.empty()) {
    const char *port = nvram_safe_get("openvpn_port");
    if (parse_port(port, {"firewall", "openvpn_port"}))
      g.line("-I INPUT", "-p %s --dport %s -i %s -j %s", l4, port, wan.c_str(), acc);
  }
  if (nvram_match("openvpn_tuntap", "tun")) {
    g.line("-I INPUT", "-i tun2 -j %s", acc);
    g.line("-I FORWARD", "-i tun2 -j %s", acc);
  }
}

}  // namespace

void fw_ipv6(fw_gen &g) {
  g.out.clear();
  g.effects.clear();
  const std::string &wan = g.facts.wan_if;
  const std::string &lan = g.lan_if;
  const char *w = wan.c_str();
  const char *drop = g.drop_target.c_str();
  const char *acc = g.accept_target.c_str();
  bool logging = nvram_matchi("log_enable", 1) && nvram_geti("log_level") > 0;

  // The load replaces the whole filter table: every chain flushed, every chain of our own gone.
  ipt_line(g, "*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]");
  if (logging) ipt_line(g, ":logdrop - [0:0]\n:logaccept - [0:0]\n:logreject - [0:0]");
  // The access restrictions hold for both families: a device blocked by its MAC address gets no
  // way out over IPv6 either. Their chains as the IPv4 set has them, so the schedule switches
  // (filter add|del) find the same positions in both.
  ipt_line(g, ":lan2wan - [0:0]");
  for (int n = 1; n <= 20; n++) ipt_line(g, ":grp_%d - [0:0]\n:advgrp_%d - [0:0]", n, n);
  for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"}) ipt_append(g, "%s -m rt --rt-type 0 -j %s", chain, drop);
  ipt_forward(g, "-j lan2wan");
  ipt_input(g, "-m conntrack --ctstate RELATED,ESTABLISHED -j %s", acc);
  if (nvram_matchi("filter_invalid", 1)) ipt_input(g, "-m conntrack --ctstate INVALID -j %s", drop);

  // Remote management: IPv6 has no port translation, so the web interface is reached on its own
  // LAN port. Without a WAN interface there is nothing to open it on.
  if (!wan.empty()) {
    if (g.remote_web) ipt_input(g, "-i %s -p tcp --dport %d -j %s", w, g.web_lan_port, acc);
    if (g.remote_ssh) {
      const char *port = nvram_safe_get("sshd_port");
      if (parse_port(port, {"firewall", "sshd_port"})) ipt_input(g, "-i %s -p tcp --dport %s -j %s", w, port, acc);
    }
    if (g.remote_telnet) ipt_input(g, "-i %s -p tcp --dport 23 -j %s", w, acc);
  }

  ipt_input(g, "-i lo -j %s", acc);
  ipt_input(g, "! -i lo -s ::1/128 -j %s", drop);
  ipt_forward(g, "-s ::1/128 -j %s", drop);
  if (!wan.empty()) {
    ipt_input(g, "-i %s -s fc00::/7 -j %s", w, drop);
    ipt_forward(g, "-i %s -s fc00::/7 -j %s", w, drop);
  }
  ipt_forward(g, "-m conntrack --ctstate RELATED,ESTABLISHED -j %s", acc);
  ipt_input(g, "-p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j %s", acc);
  if (!lan.empty()) ipt_input(g, "-i %s -j %s", lan.c_str(), acc);
  // Link-local hosts are trusted on the router's own links only; what the WAN link needs
  // (neighbour and router discovery, multicast listeners) has its own rows below.
  if (!wan.empty()) ipt_input(g, "! -i %s -s fe80::/10 -j %s", w, acc);
  ipt_input(g, "-d ff00::/8 -j %s", acc);
  if (!lan.empty()) ipt_forward(g, "-m conntrack --ctstate NEW -i %s -j %s", lan.c_str(), acc);
  for (const std::string &ifn : fw_other_ifs(g)) {
    if (!is_own_network(g, ifn.c_str())) continue;
    ipt_forward(g, "-m conntrack --ctstate NEW -i %s -j %s", ifn.c_str(), acc);
    ipt_input(g, "-i %s -j %s", ifn.c_str(), acc);
  }

  g.run_silent({"ip6tables", "-t", "mangle", "-D", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST",
                "SYN", "-j", "TCPMSS", "--clamp-mss-to-pmtu"});
  g.run({"ip6tables", "-t", "mangle", "-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN",
         "-j", "TCPMSS", "--clamp-mss-to-pmtu"});
  if (wan_is_mobile() &&
      !wan.empty()) {
    g.insmod("xt_HL");
    g.run_silent({"ip6tables", "-t", "mangle", "-D", "POSTROUTING", "-o", wan, "-j", "HL", "--hl-set", "65"});
    g.run({"ip6tables", "-t", "mangle", "-I", "POSTROUTING", "-o", wan, "-j", "HL", "--hl-set", "65"});
  }

  icmp_input(g);

  const char *typ = nvram_safe_get("ipv6_typ");
  if (!strcmp(typ, "ipv6rd") || !strcmp(typ, "ipv6in4") || !strcmp(typ, "ipv6to4"))
    g.run({"iptables", "-I", "INPUT", "-p", "41", "-j", g.accept_target});
  if (!strcmp(typ, "ipv6in4")) {
    const char *end = nvram_safe_get("ipv6_tun_end_ipv4");
    if (*end && strcmp(end, "0.0.0.0") != 0 && parse_ipv4(end, {"firewall", "ipv6_tun_end_ipv4"}))
      g.run({"iptables", "-I", "INPUT", "-p", "icmp", "-s", end, "-j", g.accept_target});
    ipt_forward(g, "-o ip6tun -j %s", acc);
  }

  if (nvram_invmatch("filter", "off") && !wan_disabled()) {
    if (!logging) {
      ipt_input(g, "-j REJECT --reject-with icmp6-adm-prohibited");
      ipt_forward(g, "-j REJECT --reject-with icmp6-adm-prohibited");
    } else {
      ipt_input(g, "-j %s", g.reject_target.c_str());
      ipt_forward(g, "-j %s", g.reject_target.c_str());
    }
  } else {
    g.line("-I INPUT", "-j %s", acc);
    g.line("-I FORWARD", "-j %s", acc);
  }
  if (logging) fw_log_chains(g, "icmp6-adm-prohibited");
  openvpn_rules(g);
  schedule_rules(g);
  ipt_line(g, "COMMIT");
}

std::string closed_ipv6_ruleset(const std::string &lan_if) {
  conf_text t("firewall");
  t.add("*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
        "-A INPUT -i lo -j ACCEPT\n"
        "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT\n");
  // Neighbour and router discovery keep the links working; they open no service.
  for (int type : {133, 134, 135, 136})
    t.add(strprintf("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j ACCEPT\n", type));
  if (!lan_if.empty()) t.line("-A INPUT -i {} -j ACCEPT", {as_is(lan_if, "lan_ifname")});
  t.add("COMMIT\n");
  return t.text();
}
