// The filter table's INPUT, OUTPUT and FORWARD rules.
#include "firewall/filter.h"

#include <cstring>
#include <string>

#include "firewall/nat.h"
#include "firewall/restrictions.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/strings.h"
#include "wan/protocols.h"

namespace {

// The pointer borrows a string owned by g, so it holds only while g lives and its accept_target is
// not reassigned; the same goes for the drop target below.
const char *A(const fw_gen &g) { return g.accept_target.c_str(); }
const char *D(const fw_gen &g) { return g.drop_target.c_str(); }

// The words of a list setting that are interface names (others are logged and skipped).
std::vector<std::string> if_words(fw_gen &g, const char *key, size_t max) {
  std::vector<std::string> out;
  // The words are string_views, so the text they come from stays in a named local for the whole
  // loop; the kept ones are copied into out.
  std::string list = fw_list(key, true);
  for (std::string_view w : rc_words(list)) {
    // With max 16 the longest name that gets through is 15 characters, the most Linux allows for
    // an interface name.
    if (w.size() >= max) continue;
    if (g.ok(key, {{K_IF, w}})) out.emplace_back(w);
  }
  return out;
}

}  // namespace

// Writes one accept per existing bridge and queues bringing that bridge up. The effects are only
// collected here: start_firewall runs them before it loads the rule set.
void bridge_rules(fw_gen &g, const char *chain, bool forward) {
  for (const bridges_entry &b : read_bridges("firewall")) {
    const std::string &br = b.name;
    if (!g.ok("bridges", {{K_IF, br}})) continue;
    // if_exists is a callback of the facts and may be unset; without it no bridge counts as
    // existing and none gets a rule.
    if (!g.facts.if_exists || !g.facts.if_exists(br.c_str())) continue;
    std::string ip = nvram_nget("%s_ipaddr", br.c_str()), mask = nvram_nget("%s_netmask", br.c_str());
    // The address goes along only if both settings exist, are valid and are not 0.0.0.0. Otherwise
    // the effect has the name alone, and run_effects passes null for address and mask.
    if (nvram_exists((br + "_ipaddr").c_str()) && nvram_exists((br + "_netmask").c_str()) && ip != "0.0.0.0" &&
        mask != "0.0.0.0" && fw_valid(K_ADDR, ip) && fw_valid(K_ADDR, mask))
      g.effects.push_back({fw_effect::ifconfig_up, {br, ip, mask}});
    else
      g.effects.push_back({fw_effect::ifconfig_up, {br}});
    if (forward && !g.facts.wan_if.empty())
      ipt_forward(g, "-i %s -o %s -j %s", br.c_str(), g.facts.wan_if.c_str(), A(g));
    else if (!strcmp(chain, "OUTPUT"))
      ipt_append(g, "%s -o %s -j %s", chain, br.c_str(), A(g));
    else
      ipt_append(g, "%s -i %s -j %s", chain, br.c_str(), A(g));
  }
}

// The first matching rule that gives a verdict decides, so the order of the calls is the policy:
// running connections first, then the special cases, then the general accepts, and the
// unconditional drop last. A rule appended after that drop would never match.
void filter_input(fw_gen &g) {
  const std::string &wan = g.facts.wan_if;
  const char *w = wan.c_str(), *l = g.lan_if.c_str();
  bool have_wan = !wan.empty(), have_lan = !g.lan_if.empty();
  ipt_input(g, "-m state --state RELATED,ESTABLISHED -j %s", A(g));
  if (nvram_matchi("filter_invalid", 1)) ipt_input(g, "-m state --state INVALID -j %s", D(g));
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
    const char *tv = nvram_safe_get("tvnicfrom");
    if (g.ok("IPTV input", {{K_IF, tv}})) ipt_input(g, "-i %s -j %s", tv, A(g));
  }
  if (have_wan) {
    // Has to stay ahead of the plain accept of port 1723 below, or no packet would reach logbrute.
    if (nvram_matchi("pptpd_enable", 1) && nvram_matchi("limit_pptp", 1))
      ipt_input(g, "-i %s -p tcp --dport %d -j logbrute", w, 1723);
    // A DHCP answer may be broadcast, so connection tracking need not recognise it as a reply to
    // the router's request; it gets its own accept.
    if (wan_protocol_current().dhcp && !wan_protocol_current().login)
      ipt_input(g, "-i %s -p udp --sport 67 --dport 68 -j %s", w, A(g));
  }
  if (nvram_matchi("pptpd_enable", 1) || nvram_matchi("pptpd_client_enable", 1) || wan_protocol_current().gre) {
    if (have_wan) {
      ipt_input(g, "-i %s -p tcp --dport %d -j %s", w, 1723, A(g));
      ipt_input(g, "-i %s -p 47 -j %s", w, A(g));
    }
    // Leaves the LAN only DHCP. The drop comes before the accept of new LAN connections further
    // down, which then has no effect; connections already established still pass by the first
    // rule.
    if (nvram_matchi("pptpd_lockdown", 1) && have_lan) {
      ipt_input(g, "-i %s -p udp --sport 67 --dport 68 -j %s", l, A(g));
      ipt_input(g, "-i %s -j %s", l, D(g));
    }
  }
  if (nvram_matchi("openvpn_enable", 1)) {
    const char *proto = nvram_safe_get("openvpn_proto"), *port = nvram_safe_get("openvpn_port");
    // A protocol word outside these six sets neither flag, and no port is opened.
    bool udp = !strcmp(proto, "udp") || !strcmp(proto, "udp4") || !strcmp(proto, "udp6");
    bool tcp = !strcmp(proto, "tcp-server") || !strcmp(proto, "tcp4-server") || !strcmp(proto, "tcp6-server");
    if ((udp || tcp) && g.ok("OpenVPN input", {{K_IF, wan}, {K_PORT, port}}))
      ipt_input(g, udp ? "-i %s -p udp --dport %s -j %s" : "-i %s -p tcp --dport %s -j %s", w, port, A(g));
    // The 2 is part of the format, so the rules read "-i tun2". The forward rule is written from
    // here as well, so its place among the FORWARD rules depends on when filter_input is called
    // relative to filter_forward.
    if (nvram_match("openvpn_tuntap", "tun")) {
      ipt_input(g, "-i %s2 -j %s", "tun", A(g));
      ipt_forward(g, "-i %s2 -j %s", "tun", A(g));
    }
  }
  if (g.wan_active && nvram_invmatchi("dr_wan_rx", 0) && have_wan)
    ipt_input(g, "-p udp -i %s --dport %d -j %s", w, 520, A(g));
  if (nvram_invmatchi("dr_lan_rx", 0) && have_lan) ipt_input(g, "-p udp -i %s --dport %d -j %s", l, 520, A(g));
  for (const std::string &i : if_words(g, "no_route_if", 16))
    ipt_input(g, "-p udp -i %s --dport %d -j %s", i.c_str(), 520, D(g));
  if (have_wan) {
    if (nvram_matchi("ipv6_enable", 1)) ipt_input(g, "-i %s -p 41 -j %s", w, A(g));
    if (nvram_match("wk_mode", "ospf")) ipt_input(g, "-i %s -p ospf -j %s", w, A(g));
    if (nvram_match("wk_mode", "bgp")) ipt_input(g, "-i %s -p tcp --dport 179 -j %s", w, A(g));
    if (nvram_match("wk_mode", "olsr")) ipt_input(g, "-i %s -p udp --dport 698 -j %s", w, A(g));
  }
  // With modes 1 and 2 br1 gets no accept here; filter_forward has one-way rules for them.
  if (nvram_matchi("wl0_br1_enable", 1) && nvram_invmatchi("wl0_br1_nat", 1) && nvram_invmatchi("wl0_br1_nat", 2))
    ipt_input(g, "-i br1 -j %s", A(g));
  if (nvram_matchi("wl1_br1_enable", 1) && nvram_invmatchi("wl1_br1_nat", 1) && nvram_invmatchi("wl1_br1_nat", 2))
    ipt_input(g, "-i br1 -j %s", A(g));
  if (have_wan && !g.lan_ip.empty()) {
    const char *lip = g.lan_ip.c_str();
    // Only what the translation brought here: the LAN address itself is no door from the WAN, and
    // the translation is what holds the allowed sources.
    if (g.remote_web)
      ipt_input(g, "-i %s -p tcp -d %s --dport %d -m conntrack --ctstate DNAT -j %s", w, lip, g.web_lan_port, A(g));
    if (g.remote_ssh) {
      const char *port = nvram_safe_get("sshd_port");
      if (g.ok("remote SSH", {{K_PORT, port}})) {
        // Comes before the accept so that each new attempt passes logbrute first. What returns
        // from that chain must still have been translated to be accepted.
        if (nvram_matchi("limit_ssh", 1)) ipt_input(g, "-i %s -p tcp -d %s --dport %s -j logbrute", w, lip, port);
        ipt_input(g, "-i %s -p tcp -d %s --dport %s -m conntrack --ctstate DNAT -j %s", w, lip, port, A(g));
      }
    }
    if (g.remote_telnet) {
      if (nvram_matchi("limit_telnet", 1)) ipt_input(g, "-i %s -p tcp -d %s --dport 23 -j logbrute", w, lip);
      ipt_input(g, "-i %s -p tcp -d %s --dport 23 -m conntrack --ctstate DNAT -j %s", w, lip, A(g));
    }
  }
  bool filter_on = nvram_invmatch("filter", "off");
  if (have_wan) {
    // The block settings count only while the filter is on: block_wan 1 with filter "off" still
    // accepts ping. The SNMP and ident rules below follow the same pattern.
    if (g.wan_active) ipt_input(g, "-i %s -p icmp -j %s", w, filter_on && nvram_matchi("block_wan", 1) ? D(g) : A(g));
    ipt_input(g, "-i %s -p igmp -j %s", w, doMultiCast() > 0 ? A(g) : D(g));
    if (nvram_matchi("snmpd_enable", 1) && (nvram_matchi("block_snmp", 0) || !filter_on))
      ipt_input(g, "-i %s -p udp --dport 161 -j %s", w, A(g));
    if (nvram_matchi("block_ident", 0) || !filter_on) ipt_input(g, "-i %s -p tcp --dport %d -j %s", w, 113, A(g));
  }
  ipt_input(g, "-i lo -m state --state NEW -j ACCEPT");
  if (have_lan) ipt_input(g, "-i %s -m state --state NEW -j %s", l, A(g));
  for (const std::string &i : if_words(g, "no_firewall_if", 16))
    ipt_input(g, "-i %s -m state --state NEW -j %s", i.c_str(), A(g));
  for (const std::string &ifn : fw_other_ifs(g)) {
    const char *i = ifn.c_str();
    // An isolated interface gets DHCP and DNS from the router and nothing else new. The drop must
    // precede the own-network accept below, which would otherwise open the router to it.
    if (nvram_nmatch("1", "%s_isolation", i)) {
      ipt_input(g, "-i %s -p udp --dport 67 -j %s", i, A(g));
      ipt_input(g, "-i %s -p udp --dport 53 -j %s", i, A(g));
      ipt_input(g, "-i %s -p tcp --dport 53 -j %s", i, A(g));
      ipt_input(g, "-i %s -m state --state NEW -j %s", i, D(g));
    }
    if (is_own_network(g, i)) ipt_input(g, "-i %s -j %s", i, A(g));
  }
  bridge_rules(g, "INPUT", false);
  // Closes the chain by a rule, so the result does not depend on the chain's policy.
  ipt_input(g, "-j %s", D(g));
}

// Writes accepts only; whatever they do not match is left to later rules or the chain's policy.
void filter_output(fw_gen &g) {
  if (nvram_matchi("wl0_br1_enable", 1) && nvram_invmatchi("wl0_br1_nat", 1) && nvram_invmatchi("wl_br1_nat", 2))
    ipt_append(g, "OUTPUT -o br1 -j %s", A(g));
  if (nvram_matchi("wl1_br1_enable", 1) && nvram_invmatchi("wl1_br1_nat", 1) && nvram_invmatchi("wl_br1_nat", 2))
    ipt_append(g, "OUTPUT -o br1 -j %s", A(g));
  bridge_rules(g, "OUTPUT", false);
}

void filter_forward(fw_gen &g) {
  const std::string &wan = g.facts.wan_if;
  const char *w = wan.c_str(), *l = g.lan_if.c_str();
  bool have_wan = !wan.empty(), have_lan = !g.lan_if.empty();
  bool filter_on = nvram_invmatch("filter", "off");

  // Hosts, URLs and the states $STAT:1 and $STAT:2 need restrictions that see the packets of
  // running connections too. One such entry among the 20, say filter_rule3 beginning "$STAT:2",
  // moves the RELATED,ESTABLISHED accept from before the lan2wan jump to after it. Moved up again,
  // it would let those packets bypass the restrictions.
  bool late_state = false;
  for (int n = 1; n <= 20 && !late_state; n++) {
    const char *rule = nvram_nget("filter_rule%d", n);
    late_state = !nvram_empty(strprintf("filter_web_host%d", n).c_str()) ||
                 !nvram_empty(strprintf("filter_web_url%d", n).c_str()) || !strncmp(rule, "$STAT:1", 7) ||
                 !strncmp(rule, "$STAT:2", 7);
  }
  // Stands before the established accept, so connections already running over the WAN are cut as
  // well, not just new ones.
  if (nvram_matchi("openvpncl_enable", 1) && nvram_matchi("openvpncl_killswitch", 1) &&
      nvram_invmatch("openvpncl_spbr", "1") && have_wan) {
    ipt_forward(g, "-o %s -j %s", w, D(g));
    zo_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
  }
  std::vector<std::string> others = fw_other_ifs(g);
  for (const std::string &ifn : others)
    if (nvram_nmatch("1", "%s_isolation", ifn.c_str()) &&
        g.ok("isolation", {{K_ADDR, g.lan_ip}, {K_MASK, g.lan_mask}}))
      ipt_forward(g, "-i %s -d %s/%s -m state --state NEW -j %s", ifn.c_str(), g.lan_ip.c_str(), g.lan_mask.c_str(),
                  D(g));
  if (!late_state) ipt_forward(g, "-m state --state RELATED,ESTABLISHED -j %s", A(g));
  // Address translation skips packets in state INVALID, so they would leave by the WAN with their
  // inside source address. Those that carry the WAN address itself are spared.
  if (nvram_matchi("filter_invalid", 1) && have_wan) {
    const char *wip = nvram_safe_get("wan_ipaddr");
    if (g.ok("invalid state drop", {{K_ADDR, wip}}))
      ipt_forward(g, "! -s %s -o %s -p tcp -m state --state INVALID -j %s", wip, w, D(g));
  }
  ipt_forward(g, "-j upnp");
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
    const char *tv = nvram_safe_get("tvnicfrom");
    if (g.ok("IPTV forward", {{K_IF, tv}})) {
      ipt_forward(g, "-i %s -j %s", tv, A(g));
      ipt_forward(g, "-o %s -j %s", tv, A(g));
    }
  }
  for (const std::string &ifn : others)
    if (is_own_network(g, ifn.c_str()) && nvram_nmatch("1", "%s_nat", ifn.c_str()))
      ipt_forward(g, "-i %s -j lan2wan", ifn.c_str());
  // switch_locked inserts and deletes the grp_<n> jumps in lan2wan while the rules are loaded.
  // This jump must stay ahead of the LAN accept near the end, or a restriction would never see new
  // connections.
  ipt_forward(g, "-j lan2wan");
  // A rule with a match the kernel lacks would make the load fail, and start_firewall would then
  // fall back to the closed set; losing this one filter is the smaller harm.
  if (filter_on && g.webstr_flags && have_wan && have_lan && !g.carried("webstr")) {
    zo_loginfo("firewall", "the web content filter (Java, ActiveX, cookies, proxies) is off: this kernel has no "
                           "webstr match");
  } else if (filter_on && g.webstr_flags && have_wan && have_lan) {
    g.insmod("ipt_webstr");
    ipt_forward(g, "-i %s -o %s -p tcp -m webstr --content %d -j %s", l, w, g.webstr_flags, g.reject_target.c_str());
  }
  if (late_state) ipt_forward(g, "-m state --state RELATED,ESTABLISHED -j %s", A(g));
  if (have_lan) ipt_forward(g, "-i %s -o %s -j %s", l, l, A(g));
  // LAN to LAN was accepted just above, so this stops what the LAN sends anywhere else, and the
  // later LAN accepts no longer matter.
  if (nvram_matchi("pptpd_lockdown", 1) && have_lan) ipt_forward(g, "-i %s -j %s", l, D(g));
  if (filter_on && have_lan) {
    std::string list = fw_list("filter_port");
    // An entry for "both" with ports 6881 to 6889 becomes two drops, tcp and udp, each with
    // --dport 6881:6889.
    for (const port_block &e : parse_list("firewall", "filter_port", list, port_block_fields)) {
      if (e.proto == "disable") continue;
      std::string p1 = std::to_string(e.first), p2 = std::to_string(e.last), proto = e.proto;
      if (!g.ok("filter_port", {{K_PORTS, p1 + ":" + p2}})) continue;
      if (proto == "tcp" || proto == "both") ipt_forward(g, "-i %s -p tcp --dport %s:%s -j %s", l, p1.c_str(), p2.c_str(), D(g));
      if (proto == "udp" || proto == "both") ipt_forward(g, "-i %s -p udp --dport %s:%s -j %s", l, p1.c_str(), p2.c_str(), D(g));
    }
  }
  if (nvram_match("wk_mode", "ospf")) ipt_forward(g, "-p ospf -j %s", A(g));
  if (nvram_match("wk_mode", "bgp")) {
    ipt_forward(g, "-p tcp --sport 179 -j %s", A(g));
    ipt_forward(g, "-p tcp --dport 179 -j %s", A(g));
  }
  if (nvram_match("wk_mode", "olsr")) {
    ipt_forward(g, "-p udp --dport 698 -j %s", A(g));
    ipt_forward(g, "-p udp --sport 698 -j %s", A(g));
  }
  if (nvram_matchi("wl0_br1_enable", 1)) {
    // Mode 1 lets br0 open connections to br1 and br1 only answer; mode 2 is the reverse. Any
    // other value accepts br1 to br0 without a state condition.
    if (nvram_matchi("wl0_br1_nat", 1)) {
      ipt_forward(g, "-i br0 -o br1 -j %s", A(g));
      ipt_forward(g, "-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s", A(g));
    } else if (nvram_matchi("wl0_br1_nat", 2)) {
      ipt_forward(g, "-o br0 -i br1 -j %s", A(g));
      ipt_forward(g, "-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s", A(g));
    } else {
      ipt_forward(g, "-i br1 -o br0 -j %s", A(g));
    }
    if (have_wan) ipt_forward(g, "-i br1 -o %s -j %s", w, A(g));
  }
  if (nvram_states("pptp_pass")) g.effects.push_back({fw_effect::vpn_modules, {}});
  if (filter_on && have_wan) {
    // Three outcomes: 1 accepts PPTP from the LAN's addresses, 0 drops its control port, and any
    // other value writes no rule.
    if (nvram_matchi("pptp_pass", 1)) {
      if (g.ok("VPN pass-through", {{K_ADDR, g.lan_ip}, {K_MASK, g.lan_mask}})) {
        ipt_forward(g, "-o %s -s %s/%d -p tcp --dport %d -j %s", w, g.lan_ip.c_str(), g.lan_bits, 1723, A(g));
        ipt_forward(g, "-o %s -s %s/%d -p gre -j %s", w, g.lan_ip.c_str(), g.lan_bits, A(g));
      }
    } else if (nvram_matchi("pptp_pass", 0)) {
      ipt_forward(g, "-o %s -p tcp --dport %d -j %s", w, 1723, D(g));
    }
    if (nvram_matchi("l2tp_pass", 0)) ipt_forward(g, "-o %s -p udp --dport %d -j %s", w, 1701, D(g));
    if (nvram_matchi("ipsec_pass", 0)) ipt_forward(g, "-o %s -p udp --dport %d -j %s", w, 500, D(g));
  }
  {
    std::string iptv = wan;
    bool tv = (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) ||
              (wan_is_tunnel() &&
               nvram_matchi("pptp_iptv", 1) && nvram_exists("tvnicfrom"));
    if (tv) iptv = nvram_safe_get("tvnicfrom");
    if (doMultiCast() > 0 && !iptv.empty() && g.ok("multicast pass", {{K_IF, iptv}}))
      ipt_forward(g, "-i %s -p udp --destination %s -j %s", iptv.c_str(), "224.0.0.0/4", A(g));
  }
  // Lines held back until now go in after the blocks above and before the trigger and LAN accepts
  // below. The buffer is then emptied so that they cannot be written twice.
  if (!g.deferred.empty()) {
    g.out += g.deferred;
    g.out += '\n';
  }
  g.deferred.clear();
  bool trigger = g.carried("TRIGGER");
  if (have_wan && have_lan) {
    if (trigger) ipt_forward(g, "-i %s -o %s -j TRIGGER --trigger-type in", w, l);
    ipt_forward(g, "-i %s -j trigger_out", l);
  }
  // Prefix and setting are joined without a separator: "192.168.1." and "50" give 192.168.1.50.
  // Only connections that translation sent there are accepted.
  if (g.dmz && have_lan)
    ipt_forward(g, "-o %s -d %s%s -m conntrack --ctstate DNAT -j %s", l, g.lan_prefix.c_str(),
                nvram_safe_get("dmz_ipaddr"), A(g));
  for (const std::string &ifn : others) {
    const char *i = ifn.c_str();
    if (nvram_nmatch("1", "%s_isolation", i)) {
      ipt_forward(g, "-i br0 -o %s -m state --state NEW -j %s", i, D(g));
      // Inserted at the head of INPUT with -I, because filter_input's isolation drop and closing
      // drop would otherwise match first.
      if (nvram_matchi("privoxy_transp_enable", 1) && g.ok("proxy", {{K_ADDR, g.lan_ip}, {K_MASK, g.lan_mask}}))
        ipt_line(g, "-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", i, g.lan_ip.c_str(), g.lan_mask.c_str(), A(g));
    }
    if (have_wan) {
      if (trigger) ipt_forward(g, "-i %s -o %s -j TRIGGER --trigger-type in", w, i);
      ipt_forward(g, "-i %s -j trigger_out", i);
      ipt_forward(g, "-i %s -m state --state NEW -j %s", i, A(g));
    }
  }
  if (have_lan) ipt_forward(g, "-i %s -m state --state NEW -j %s", l, A(g));
  bridge_rules(g, "FORWARD", true);
  // With the filter off there is no closing drop, and the chain's policy decides on what is left.
  if (filter_on) ipt_forward(g, "-j %s", D(g));
  schedule_rules(g);
  port_trigger_rules(g, "port_trigger");
}
