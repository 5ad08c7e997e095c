// dhcpfwd: relays DHCP between LAN-side interfaces and an upstream server.
#include "dhcp/internal.h"
#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "dhcpfwd", .start = start_dhcpfwd,
             .daemon = {.process = "dhcpfwd", .label = "dhcp forwarder"}});

namespace {

// Writes a dhcp-fwd configuration and runs the relay. Client interfaces are the LAN, when
// dhcpfwd_enable is on, plus the multiple-DHCP entries in state fwd; the server side is one
// interface and one IPv4 address. dhcpfwd_conf returns an empty string when a needed part is
// absent or refused, and start_dhcpfwd then leaves everything as it is. The LAN setting changes
// after the daemon has started, except in the getWET case, where it changes without a relay.
constexpr const char *tag = "dhcpfwd";
constexpr const char *conf_path = "/tmp/dhcp-fwd/dhcp-fwd.conf";

// The interfaces of the multiple-DHCP entries relayed here.
std::vector<std::string> relayed(void) {
  std::vector<std::string> out;
  // The list is a temporary that lives until the loop ends, so each name can be moved out of it.
  for (mdhcpd_entry &e : mdhcpd_list(tag))
    if (e.state == "fwd") out.push_back(std::move(e.ifname));
  return out;
}

}  // namespace

std::string dhcpfwd_conf(const char *sta, bool wet) {
  std::vector<std::string> clients;
  if (nvram_match("dhcpfwd_enable", "1")) {
    const char *lan = nvram_safe_get("lan_ifname");
    if (conf_ifname(lan))
      clients.emplace_back(lan);
    else
      value_refused({tag, "lan_ifname"}, lan, "an interface name");
  }
  for (std::string &r : relayed()) clients.push_back(std::move(r));

  // A plain PPPoE session is the server side even behind a client bridge; the tunnels and the login
  // client relay to ppp0 only where the WAN is the router's own.
  const wan_protocol &proto = wan_protocol_current();
  std::string server;
  if (!nvram_empty("dhcpfwd_ifname"))
    server = nvram_safe_get("dhcpfwd_ifname");
  else if (proto.pppoe && !proto.tunnel_dhcp_key)
    server = "ppp0";
  else if (wet)
    server = "";
  else if (proto.tunnel_dhcp_key || proto.login)
    server = "ppp0";
  else
    server = sta ? sta : nvram_safe_get("wan_ifname");
  if (!conf_ifname(server)) {
    if (!server.empty()) value_refused({tag, "dhcpfwd_ifname"}, server, "an interface name");
    zo_loginfo(tag, "no server interface: the forwarder does not start");
    return "";
  }
  std::optional<ipv4_addr> ip = parse_ipv4(nvram_safe_get("dhcpfwd_ip"), {tag, "dhcpfwd_ip"});
  if (!ip || clients.empty()) return "";

  conf_text t(tag);
  t.add("user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd.log\n"
        "loglevel\t1\npidfile\t\t/var/run/dhcp-fwd.pid\n"
        "ulimit core\t0\nulimit stack\t64K\nulimit data\t32K\nulimit rss\t200K\nulimit nproc\t0\n"
        "ulimit nofile\t0\nulimit as\t0\n");
  // Fields are separated by blanks: a name is one word (checked above, and again here).
  for (const std::string &c : clients) t.line("if\t{}\ttrue\tfalse\ttrue", {as_is(c, "client interface", " \t")});
  t.line("if\t{}\tfalse\ttrue\ttrue", {as_is(server, "dhcpfwd_ifname", " \t")});
  for (const std::string &c : clients) t.line("name\t{}\tws-c", {as_is(c, "client interface", " \t")});
  t.line("server\tip\t{}", {as_is(ip->text(), "dhcpfwd_ip")});
  return t.text();
}

void start_dhcpfwd(void) {
  if (getWET()) {
    nvram_set("lan_proto", "static");
    return;
  }
  if (relayed().empty() && !nvram_match("dhcpfwd_enable", "1")) return;
  if (make_trusted_dir("/tmp/dhcp-fwd", 0700) < 0 || make_trusted_dir("/var/run/dhcp-fwd", 0700) < 0) return;
  std::string conf = dhcpfwd_conf(getSTA(), false);
  if (conf.empty() || write_file(conf_path, conf, 0644) < 0) return;
  // The LAN leaves dnsmasq's DHCP only once the relay serves it.
  if (log_eval_va("dhcpfwd", "-c", conf_path) == 0)
    nvram_set("lan_proto", "static");
  else
    zo_loginfo(tag, "the forwarder did not start: the LAN keeps its DHCP setting");
}
