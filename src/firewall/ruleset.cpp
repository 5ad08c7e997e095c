// The skeleton of the rule file: table headers, chain declarations, the mangle table, the log and
// brute-force chains.
#include "firewall/ruleset.h"

#include "platform/fwhelpers.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "wan/protocols.h"

// Writes the IPv4 rules as text in the form iptables-restore reads. fw_build puts the mangle, nat
// and filter tables into g.out in that order, each from its "*table" header to COMMIT. fw_build
// does not call fw_prepare, which has to run first: the tables take their targets, the checked WAN
// name, the WAN state and the remote access flags from g. Commands and modules the rules need are
// queued in g.effects, not run here.
void fw_prepare(fw_gen &g) {
  int log_level = nvram_geti("log_level");
  bool logging = nvram_matchi("log_enable", 1) && log_level > 0;
  g.drop_target = logging ? "logdrop" : "DROP";
  g.accept_target = logging && log_level >= 2 ? "logaccept" : "ACCEPT";
  // This target carries its own option, so it can only stand at the end of a rule, and iptables
  // takes tcp-reset only in a rule that matches tcp.
  g.reject_target = logging ? "logreject" : "REJECT --reject-with tcp-reset";
  if (nvram_matchi("remote_mgt_https", 1))
    g.web_lan_port = nvram_geti("https_lanport") > 0 ? nvram_geti("https_lanport") : 443;
  else
    g.web_lan_port = nvram_geti("http_lanport") > 0 ? nvram_geti("http_lanport") : 80;
  // Zero and negative settings were replaced above; this catches the other end, so 70000 becomes
  // 443 with https management and 80 without.
  if (g.web_lan_port > 65535) g.web_lan_port = nvram_matchi("remote_mgt_https", 1) ? 443 : 80;

  const char *lan_if = nvram_safe_get("lan_ifname");
  g.lan_if = fw_valid(K_IF, lan_if) ? lan_if : "";
  const char *lan_ip = nvram_safe_get("lan_ipaddr");
  g.lan_ip = fw_valid(K_ADDR, lan_ip) ? lan_ip : "";
  const char *lan_mask = nvram_safe_get("lan_netmask");
  std::optional<ipv4_mask> mask = parse_netmask(lan_mask);
  // The prefix length and the mask text stand or fall together: a mask that does not parse gives
  // -1 and "".
  g.lan_bits = mask ? mask->prefix : -1;
  g.lan_mask = g.lan_bits >= 0 ? lan_mask : "";
  // The prefix is built only from an address whose numbers are bytes: anything else would put a
  // host number of the LAN outside it.
  g.lan_prefix = "xxx.xxx.xxx.";
  if (!g.lan_ip.empty()) {
    if (std::optional<ipv4_addr> a = parse_ipv4(g.lan_ip))
      g.lan_prefix = strprintf("%u.%u.%u.", unsigned(a->host >> 24), unsigned(a->host >> 16 & 255),
                               unsigned(a->host >> 8 & 255));
  }
  // A bad name becomes "", so the tables need only test for an empty WAN name before writing "-i"
  // or "-o". The address is settled here too because wanactive reads it below.
  if (!fw_valid(K_IF, g.facts.wan_if)) g.facts.wan_if.clear();
  if (!fw_valid(K_ADDR, g.facts.wan_addr)) g.facts.wan_addr = "0.0.0.0";

  // One bit for each blocked kind: Java and cookies together give 1 | 4 = 5.
  g.webstr_flags = (nvram_matchi("block_java", 1) ? 1 : 0) | (nvram_matchi("block_activex", 1) ? 2 : 0) |
                   (nvram_matchi("block_cookie", 1) ? 4 : 0) | (nvram_matchi("block_proxy", 1) ? 8 : 0);
  g.gateway = has_gateway();
  g.wan_active = wanactive(g.facts.wan_addr.c_str());
  g.dmz = g.gateway && nvram_matchi("dmz_enable", 1) && !nvram_empty("dmz_ipaddr") &&
          nvram_invmatchi("dmz_ipaddr", 0);
  // A port that is not a port opens nothing.
  auto wan_port = [&](const char *key) {
    const char *v = nvram_safe_get(key);
    // K_PORT admits 0, so 0 is ruled out separately. Empty and 0 mean closed and stop before g.ok,
    // which would count them as a rule left out.
    return *v && nvram_invmatchi(key, 0) && g.ok(key, {{K_PORT, v}});
  };
  // The port is tested last, so a malformed one is counted and logged only when the service is
  // switched on.
  g.remote_web = nvram_matchi("remote_management", 1) && wan_port("http_wanport");
  g.remote_ssh = nvram_matchi("remote_mgt_ssh", 1) && nvram_matchi("sshd_enable", 1) && wan_port("sshd_wanport");
  g.remote_telnet =
      nvram_matchi("remote_mgt_telnet", 1) && nvram_matchi("telnetd_enable", 1) && wan_port("telnet_wanport");
}

void fw_mangle(fw_gen &g) {
  const std::string &wan = g.facts.wan_if;
  ipt_line(g, "*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  // Remembers that the WAN mark rules are already written, so that the filter_tos part does not
  // write them twice.
  bool priority = false;
  if (nvram_matchi("wan_priority", 1) && !wan.empty() && g.facts.is_vlan && g.facts.is_vlan(wan.c_str())) {
    priority = true;
    // Packet priority 0 leaves with VLAN priority 6 and packet priority 1 with 0. The CLASSIFY
    // rules below choose between the two.
    g.run({"vconfig", "set_egress_map", wan, "0", "6"});
    g.run({"vconfig", "set_egress_map", wan, "1", "0"});
    g.insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY");
    ipt_prerouting(g, "-i %s -j MARK --set-mark 0x100000", wan.c_str());
    ipt_postrouting(g, "-o %s -j MARK --set-mark 0x100000", wan.c_str());
    ipt_postrouting(g, "-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
    // CLASSIFY does not end the walk through the chain, so the later rule wins: DHCP requests
    // first get 0:1, then 0:0 here, and leave with VLAN priority 6. Swapping the two rules would
    // lose that.
    ipt_postrouting(g, "-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", wan.c_str());
    if (nvram_match("ipv6_enable", "1")) {
      const std::vector<std::vector<std::string>> rules = {
          {"PREROUTING", "-i", wan, "-j", "MARK", "--set-mark", "0x100000"},
          {"POSTROUTING", "-o", wan, "-j", "MARK", "--set-mark", "0x100000"},
          {"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"},
          {"POSTROUTING", "-o", wan, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class", "0:0"}};
      for (auto &r : rules) {
        // These rules go straight to the kernel, not into g.out, so a rebuild would pile up
        // copies. Deleting before adding leaves one; on the first run the delete finds nothing and
        // fails.
        for (const char *op : {"-D", "-A"}) {
          std::vector<std::string> argv = {"ip6tables", "-t", "mangle", op};
          argv.insert(argv.end(), r.begin(), r.end());
          g.run_silent(argv);
        }
      }
    }
  }
  if (nvram_matchi("filter_tos", 1)) {
    g.insmod("xt_DSCP");
    if (!priority && !wan.empty()) {
      ipt_prerouting(g, "-i %s -j MARK --set-mark 0x100000", wan.c_str());
      ipt_postrouting(g, "-o %s -j MARK --set-mark 0x100000", wan.c_str());
    }
    ipt_postrouting(g, "-m mark --mark 0x100000 -j TOS --set-tos 0x00");
    if (nvram_match("ipv6_enable", "1")) {
      for (const char *op : {"-D", "-A"})
        g.run_silent({"ip6tables", "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j",
                      "TOS", "--set-tos", "0x00"});
    }
  }
  // Matches packets with SYN set and RST clear, the ones that carry the MSS option when a
  // connection opens.
  ipt_forward(g, "-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  if (wan_is_mobile() &&
      !wan.empty()) {
    g.insmod("xt_HL");
    // -I puts the rule at the head of the chain. TTL does not end the walk, so the mark rules
    // still see the packet.
    g.line("-I POSTROUTING", "-o %s -j TTL --ttl-set 65", wan.c_str());
  }
  ipt_line(g, "COMMIT");
}

void fw_nat(fw_gen &g) {
  ipt_line(g, "*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n\n:upnp - [0:0]");
  // Must come before the nat writers: filter lines left from an earlier run would otherwise be
  // mixed with those of this one.
  g.deferred.clear();
  if (g.wan_active) {
    nat_prerouting(g);
    nat_postrouting(g);
  } else {
    dns_redirect_rules(g, "");
    add_notrack(g);
  }
  ipt_line(g, "COMMIT");
}

namespace {

// Drops that keep the router's own services closed to the WAN when the packet filter does not run.
void closed_services(fw_gen &g) {
  const std::string &wan = g.facts.wan_if;
  // Without a name "-i" would take the next word as its argument. The name itself was checked in
  // fw_prepare, so only the ports go through g.ok here.
  if (wan.empty()) return;
  const char *w = wan.c_str();
  const char *drop = g.drop_target.c_str();
  if (!g.remote_web) {
    const char *port = nvram_safe_get("http_wanport");
    if (g.ok("web port drop", {{K_PORT, port}})) ipt_input(g, "-p tcp -i %s --dport %s -j %s", w, port, drop);
    ipt_input(g, "-p tcp -i %s --dport 80 -j %s", w, drop);
    ipt_input(g, "-p tcp -i %s --dport 443 -j %s", w, drop);
    ipt_input(g, "-p tcp -i %s --dport 69 -j %s", w, drop);
  }
  if (!g.remote_ssh) {
    const char *port = nvram_safe_get("sshd_port");
    if (g.ok("ssh port drop", {{K_PORT, port}})) ipt_input(g, "-i %s -p tcp --dport %s -j %s", w, port, drop);
  }
  if (!g.remote_telnet) ipt_input(g, "-p tcp -i %s --dport 23 -j %s", w, drop);
}


}  // namespace

// LOG lets the packet go on, so the log rules stand before the verdict. With logging of a kind
// switched off its chain still holds the verdict, and jumps to it keep their effect.
void fw_log_chains(fw_gen &g, const char *reject_with) {
  if (nvram_matchi("log_accepted", 1))
    ipt_append(g, "logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" --log-tcp-sequence "
                  "--log-tcp-options --log-ip-options");
  ipt_append(g, "logaccept -j ACCEPT");
  if (nvram_matchi("log_dropped", 1))
    ipt_append(g, "logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence "
                  "--log-tcp-options --log-ip-options");
  if (nvram_matchi("log_dropped", 1) && g.gateway && nvram_matchi("filter_invalid", 1))
    ipt_append(g, "logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" --log-tcp-sequence "
                  "--log-tcp-options --log-ip-options");
  ipt_append(g, "logdrop -j DROP");
  if (nvram_matchi("log_rejected", 1))
    ipt_append(g, "logreject -j LOG --log-prefix \"WEBDROP \" --log-tcp-sequence --log-tcp-options "
                  "--log-ip-options");
  // Other protocols match nothing here and return to the calling chain, which has to deal with
  // them.
  ipt_append(g, "logreject -p tcp -j REJECT --reject-with %s", reject_with);
}

void fw_filter(fw_gen &g) {
  ipt_line(g, "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n");
  // Has to agree with the test in fw_prepare: a target such as logdrop without its chain declared
  // here would make the restore fail.
  bool logging = nvram_matchi("log_enable", 1) && nvram_geti("log_level") > 0;
  if (logging) ipt_line(g, ":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n");
  ipt_line(g, ":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
  for (int n = 1; n <= 20; n++) {
    ipt_line(g, ":grp_%d - [0:0]", n);
    ipt_line(g, ":advgrp_%d - [0:0]", n);
  }
  if (nvram_matchi("limit_telnet", 1) || nvram_matchi("limit_pptp", 1) || nvram_matchi("limit_ssh", 1) ||
      nvram_matchi("limit_ftp", 1)) {
    ipt_line(g, ":logbrute - [0:0]");
    ipt_append(g, "logbrute -m recent --set --name BRUTEFORCE --rsource");
    // The rule above has already recorded this packet, so the first three from a source within 60
    // seconds return and the fourth goes on to the rules below.
    ipt_append(g, "logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN");
    ipt_append(g, "logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
    if (nvram_matchi("log_enable", 1) && nvram_matchi("log_dropped", 1))
      ipt_append(g, "logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options");
    ipt_append(g, "logbrute -j DROP");
  }
  if (g.wan_active) {
    // A router that does not translate is closed to the WAN as a gateway is: its filter tracks.
    if (nvram_invmatch("filter", "off")) {
      filter_input(g);
      filter_output(g);
    } else {
      closed_services(g);
    }
    filter_forward(g);
  } else {
    // Nothing but the router's own networks reaches it before the WAN is up either: the WAN port
    // is wired to the ISP whether or not it has an address.
    ipt_input(g, "-i lo -j ACCEPT");
    // Replies are accepted ahead of the interface rules, so answers to the router's own
    // connections get in on whichever interface they arrive.
    ipt_input(g, "-m state --state RELATED,ESTABLISHED -j %s", g.accept_target.c_str());
    if (!g.lan_if.empty()) ipt_input(g, "-i %s -j %s", g.lan_if.c_str(), g.accept_target.c_str());
    for (const std::string &ifn : fw_other_ifs(g)) {
      const char *i = ifn.c_str();
      if (nvram_nmatch("1", "%s_isolation", i)) {
        // An isolated network keeps DHCP and DNS from the router. These accepts must precede the
        // drop below, which would otherwise take them.
        ipt_input(g, "-i %s -p udp --dport 67 -j %s", i, g.accept_target.c_str());
        ipt_input(g, "-i %s -p udp --dport 53 -j %s", i, g.accept_target.c_str());
        ipt_input(g, "-i %s -p tcp --dport 53 -j %s", i, g.accept_target.c_str());
        // Nothing is tracked while the WAN is not active: a drop bound to NEW alone would let the
        // isolated network reach every service of the router.
        ipt_input(g, "-i %s -m state --state NEW,UNTRACKED -j %s", i, g.drop_target.c_str());
      }
      if (is_own_network(g, i)) ipt_input(g, "-i %s -j %s", i, g.accept_target.c_str());
    }
    // The INPUT policy is ACCEPT, so this last rule is what closes the router. Interfaces given no
    // accept above, the WAN among them, end here.
    ipt_input(g, "-j %s", g.drop_target.c_str());
  }
  if (logging) fw_log_chains(g, "tcp-reset");
  ipt_line(g, "COMMIT");
}

// The nat table comes before the filter table because its writers collect filter lines in
// g.deferred. Only the text is reset here; effects and the count of rules left out carry on from
// earlier calls on the same g.
void fw_build(fw_gen &g) {
  g.out.clear();
  g.out.reserve(64 * 1024);
  fw_mangle(g);
  fw_nat(g);
  fw_filter(g);
}
