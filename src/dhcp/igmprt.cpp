// igmprt: the IGMP proxy that forwards multicast (IPTV) from the WAN side to the LAN.
#include "dhcp/internal.h"
#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "igmprt", .start = start_igmprt,
             .daemon = {.process = "igmprt", .label = "multicast daemon"}});

namespace {

constexpr const char *tag = "igmprt";
constexpr const char *conf_path = "/tmp/igmpproxy.conf";

bool tv_mode(void) {
  bool vdsl = nvram_match("wan_vdsl", "1");
  if (nvram_match("dtag_bng", "1") && vdsl && wan_protocol_current().pppoe && !wan_is_tunnel()) return false;
  if (nvram_match("dtag_vlan8", "1") && vdsl) return true;
  if (wan_is_tunnel() || wan_protocol_current().dhcp_auth) return nvram_exists("tvnicfrom");
  return false;
}

}  // namespace

std::string igmpproxy_conf(const std::string &wan_face, const std::vector<std::string> &ifaces,
                           const std::function<bool(const std::string &)> &is_bridge, int *downstreams) {
  int down = 0;
  if (downstreams) *downstreams = 0;
  if (!conf_ifname(wan_face)) {
    value_refused({tag, "WAN interface"}, wan_face, "an interface name");
    return "";
  }
  std::string tv = nvram_safe_get("tvnicfrom");
  bool tv_on = tv_mode();
  // Without an interface of its own the TV feed is the WAN's.
  if (tv_on && !conf_ifname(tv)) {
    value_refused({tag, "tvnicfrom"}, tv, "an interface name");
    tv_on = false;
  }
  // Every name here is a checked interface name; the writer checks it once more as it goes in.
  conf_text t(tag);
  t.add("quickleave\n");
  if (tv_on) {
    t.line("phyint {} upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", {as_is(tv, "tvnicfrom")});
    t.line("phyint {} disabled", {as_is(wan_face, "WAN interface")});
  } else {
    t.line("phyint {} upstream  ratelimit 0  threshold 1", {as_is(wan_face, "WAN interface")});
  }
  std::string lan = nvram_safe_get("lan_ifname");
  if (!conf_ifname(lan)) {
    value_refused({tag, "lan_ifname"}, lan, "an interface name");
    lan.clear();
  } else if (nvram_match("block_multicast", "0")) {
    t.line("phyint {} downstream  ratelimit 0  threshold 1", {as_is(lan, "lan_ifname")});
    down++;
  } else {
    t.line("phyint {} disabled", {as_is(lan, "lan_ifname")});
    t.line("phyint {}:0 disabled", {as_is(lan, "lan_ifname")});
  }
  for (const std::string &name : ifaces) {
    if (name.size() > 79 || name == wan_face || name == lan || name == tv || !conf_ifname(name)) continue;
    bool wants = (nvram_nmatch("0", "%s_bridged", name.c_str()) || (is_bridge && is_bridge(name))) &&
                 nvram_nmatch("1", "%s_multicast", name.c_str());
    if (wants) {
      if (t.line("phyint {} downstream  ratelimit 0  threshold 1", {as_is(name, "interface")})) down++;
    } else {
      t.line("phyint {} disabled", {as_is(name, "interface")});
    }
  }
  t.add("phyint lo disabled\n");
  if (downstreams) *downstreams = down;
  return t.text();
}

void start_igmprt(void) {
  if (wan_disabled()) return;
  std::string wan = safe_get_wan_face();
  if (wan.empty()) return;
  int down = 0;
  std::string conf = igmpproxy_conf(wan, kernel_ifaces(), [](const std::string &n) { return is_bridge(n.c_str()) == 1; },
                                    &down);
  if (conf.empty() || write_file(conf_path, conf, 0644) < 0) return;
  if (down > 0 && pidof("igmprt") <= 0) {
    const char *argv[] = {"igmprt", conf_path, nullptr};
    _log_evalpid(argv, nullptr, 0, nullptr);
  }
}
