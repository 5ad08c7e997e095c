// radvd: router advertisements of the LAN prefix.
#include <arpa/inet.h>
#include <unistd.h>

#include "dhcp/internal.h"
#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/reload.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"

SERVICE_ROW({.name = "radvd", .start = start_radvd, .stop = stop_radvd, .restart = start_radvd});

namespace {

constexpr const char *tag = "radvd";
constexpr const char *conf_path = "/tmp/radvd.conf";
constexpr const char *pid_path = "/var/run/radvd.pid";

// The MTU to announce: ipv6_mtu, else the WAN's less the tunnel's 20 bytes (none natively); an empty
// WAN MTU is the WAN's default of 1500. -1 when a value is not a number.
int announced_mtu(void) {
  bool native = nvram_match("ipv6_typ", "ipv6native");
  if (!nvram_empty("ipv6_mtu")) return int(setting_int(tag, "ipv6_mtu", 0, 65535).value_or(-1));
  std::optional<long> wan = setting_int_unless_refused(tag, "wan_mtu", 0, 65535, 1500);
  if (!wan) return -1;
  return int(native ? *wan : *wan - 20);
}

}  // namespace

std::string radvd_conf(const std::string &wan_face, const std::string &prefix64, int link_mtu) {
  const char *lan = nvram_safe_get("lan_ifname");
  if (!conf_ifname(lan)) {
    value_refused({tag, "lan_ifname"}, lan, "an interface name");
    return "";
  }
  bool managed = nvram_match("dhcp6s_enable", "1") &&
                 (nvram_match("dhcp6s_seq_ips", "1") || !nvram_empty("dhcp6s_hosts"));
  bool to4 = nvram_match("ipv6_typ", "ipv6to4");
  std::string prefix = to4 ? "0:0:0:1::" : prefix64.empty() ? "::" : prefix64;
  conf_text t(tag);
  t.line("interface {}", {as_is(lan, "lan_ifname", " ;{}")});
  t.add("{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n MaxRtrAdvInterval 10;\n");
  t.add(" AdvHomeAgentFlag off;\n");
  t.add(managed ? " AdvManagedFlag on;\n" : " AdvManagedFlag off;\n");
  t.add(" AdvOtherConfigFlag on;\n");
  // A link MTU outside what IPv6 and the link carry is not announced at all.
  int mtu = announced_mtu();
  if (mtu >= 1280 && (link_mtu < 0 || mtu <= link_mtu))
    t.add(strprintf(" AdvLinkMTU %d;\n", mtu));
  else if (mtu != -1)
    zo_loginfo(tag, "link MTU %d is outside 1280..%d: not announced", mtu, link_mtu < 0 ? 65535 : link_mtu);
  t.line(" prefix {}/64 ", {as_is(prefix, "LAN prefix", " ;{}")});
  t.add(" {\n  AdvOnLink on;\n");
  t.add(managed ? "  AdvAutonomous off;\n" : "  AdvAutonomous on;\n");
  t.add("  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n");
  if (to4) {
    if (conf_ifname(wan_face))
      t.line("  Base6to4Interface {};", {as_is(wan_face, "WAN interface", " ;{}")});
    else
      value_refused({tag, "WAN interface"}, wan_face, "an interface name");
  }
  t.add(" };\n");
  // IPv6 servers only, and no more than a block carries.
  std::vector<std::string> v6;
  for (const std::string &ip : get_dns_list(2))
    if (ip.find(':') != std::string::npos && valid_ipv6(ip.c_str())) v6.push_back(ip);
  for (size_t i = 0; i < v6.size(); i += 3) {
    std::string servers;
    for (size_t k = i; k < v6.size() && k < i + 3; k++) servers += " " + v6[k];
    std::string l;
    if (!t.piece(l, " RDNSS{}", {as_is(servers, "DNS servers", ";{}")})) continue;
    t.add(l);
    t.add("{};\n");
  }
  t.add("};\n");
  return t.text();
}

void start_radvd(void) {
  if (!nvram_match("ipv6_enable", "1") || !nvram_match("radvd_enable", "1")) {
    stop_radvd();
    return;
  }
  writeproc("/proc/sys/net/ipv6/conf/all/forwarding", "1");
  if (nvram_match("radvd_custom", "1")) {
    write_file(conf_path, nvram_safe_get("radvd_conf"), 0644);  // the user's own file, as given
  } else {
    const char *lan = nvram_safe_get("lan_ifname");
    std::string v6 = valid_ifname(lan) ? getifaddr(lan, AF_INET6) : "";
    std::string conf = radvd_conf(safe_get_wan_face(), lan_prefix64(v6, tag), valid_ifname(lan) ? get_mtu(lan) : -1);
    if (conf.empty() || write_file(conf_path, conf, 0644) < 0) return;
  }
  if (reload_daemon("radvd", pid_path) == 0) return;
  // A radvd its pid file does not name cannot be told from its helper: it is started afresh, and
  // the stop clears the pid file's name just before the start.
  stop_radvd();
  log_eval_va("radvd", "-C", conf_path, "-p", pid_path);
}

void stop_radvd(void) {
  stop_process("radvd", "daemon");
  remove_file(pid_path);
}
