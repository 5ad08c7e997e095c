// Dynamic routing through bird: RIPv2, OSPF or BGP by the operating mode, on the WAN, the LAN or
// both. bird runs as root and reads strings without escapes, so a value that could end its string
// or statement is refused, and its interface, password or neighbour left out.
#include <cstring>
#include <string>

#include "daemons/internal.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "zebra", .start = start_zebra, .stop = stop_zebra});

namespace {

const char *const bird_conf_path = "/tmp/bird/bird.conf";
const char *const bird_ctl_path = "/tmp/bird/run/bird.ctl";

// An AS number as bird takes it: 1 to 4294967295.
bool as_number_ok(std::string_view v, const char *key) {
  // Only the range check matters: n is discarded and bird_conf writes the setting's own text.
  unsigned long n;
  if (parse_uint(v, 1, 4294967295UL, n)) return true;
  value_refused({"zebra", key}, v, "an AS number");
  return false;
}

}  // namespace

bool ospf_password_ok(std::string_view p) {
  // Simple authentication carries at most 8 bytes; bird's strings know no escapes.
  if (p.empty() || p.size() > 8) return false;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and a
  // limit such as 0x7f would not catch them. A space (0x20) is allowed, a double quote is not,
  // since it would end bird's string.
  for (unsigned char c : p)
    if (c < 0x20 || c >= 0x7f || c == '"') return false;
  return true;
}

std::string bird_conf(const bird_settings &s, int *protocols) {
  std::optional<ipv4_addr> id = parse_ipv4(s.router_id, {"zebra", "lan_ipaddr"});
  if (!id) return "";
  conf_text t("zebra");
  t.line("router id {};", {as_is(id->text(), "lan_ipaddr")});
  t.add(
      "protocol kernel { learn; persist; scan time 10; import all; export all; }\n"
      "protocol device { scan time 10; } \n"
      "protocol direct { interface \"*\";}\n");
  auto iface = [](std::string_view name, const char *key) -> std::string {
    std::optional<std::string> n = parse_ifname(name, {"zebra", key});
    return n ? *n : std::string();
  };
  if (s.rip) {
    t.add("protocol rip zovrin_rip {\n");
    if (s.lan) {
      std::string i = iface(s.lan_ifname, "lan_ifname");
      if (!i.empty()) t.line("\tinterface \"{}\" { };", {as_is(i, "lan_ifname", "\"")});
    }
    if (s.wan) {
      std::string i = iface(s.wan_rip_ifname, s.wan_rip_key);
      if (!i.empty()) t.line("\tinterface \"{}\" { };", {as_is(i, s.wan_rip_key, "\"")});
    }
    // bird 1.6 answers route requests by itself and refuses the older "honor" option.
    t.add(
        "\timport filter { print \"importing\"; accept; };\n"
        "\texport filter { print \"exporting\"; accept; };\n"
        "}\n");
  }
  // A password that cannot be written must not leave OSPF running without one: its section goes.
  bool ospf = s.ospf;
  if (ospf && !s.ospf_password.empty() && !ospf_password_ok(s.ospf_password)) {
    zo_loginfo("zebra", "routing_ospf_passwd is not 1 to 8 printable characters without '\"', "
                        "OSPF is not run");
    ospf = false;
  }
  if (ospf) {
    // bird's strings know no escapes: the password is checked above, and again as it goes in.
    conf_value password = secret(plain_text(s.ospf_password, "routing_ospf_passwd", "\""));
    t.add("protocol ospf zovrin_ospf {\narea 0 {\n");
    struct side {
      bool on;
      std::string_view name;
      const char *key;
    } sides[] = {{s.wan, s.wan_ifname, "wan_ifname"}, {s.lan, s.lan_ifname, "lan_ifname"}};
    for (const side &d : sides) {
      if (!d.on) continue;
      std::string i = iface(d.name, d.key);
      if (i.empty()) continue;
      if (s.ospf_password.empty())
        t.line("interface \"{}\" { cost 1; authentication none; };", {as_is(i, d.key, "\"")});
      else
        t.line("interface \"{}\" { cost 1; authentication simple; password \"{}\"; };",
               {as_is(i, d.key, "\""), password});
    }
    t.add("};\n}\n");
  }
  bool bgp = false;
  if (s.bgp) {
    std::optional<ipv4_addr> peer = parse_ipv4(s.bgp_neighbor_ip, {"zebra", "routing_bgp_neighbor_ip"});
    bgp = as_number_ok(s.bgp_as, "routing_bgp_as") && as_number_ok(s.bgp_neighbor_as, "routing_bgp_neighbor_as") &&
          peer;
    if (bgp) {
      t.add("protocol bgp {\n");
      t.line("local as {};", {as_is(s.bgp_as, "routing_bgp_as")});
      t.line("neighbor {} as {};", {as_is(peer->text(), "routing_bgp_neighbor_ip"),
                                    as_is(s.bgp_neighbor_as, "routing_bgp_neighbor_as")});
      t.add("export all;\nimport all;\n}\n");
    }
  }
  if (protocols) *protocols = s.rip + ospf + bgp;
  return t.text();
}

void start_zebra(void) {
  if (has_gateway()) return;
  const char *mode = nvram_safe_get("wk_mode");
  nvram_set("routing_ospf", !strcmp(mode, "ospf") ? "on" : "off");
  nvram_set("routing_rip2", !strcmp(mode, "router") ? "on" : "off");
  nvram_set("routing_bgp", !strcmp(mode, "bgp") ? "on" : "off");
  const char *dr = nvram_safe_get("dr_setting");
  static const char *const sides[4][2] = {{"off", "off"}, {"on", "off"}, {"off", "on"}, {"on", "on"}};
  if (dr[0] >= '0' && dr[0] <= '3' && !dr[1]) {
    nvram_set("routing_wan", sides[dr[0] - '0'][0]);
    nvram_set("routing_lan", sides[dr[0] - '0'][1]);
  }
  bird_settings s;
  s.rip = nvram_match("routing_rip2", "on");
  s.ospf = nvram_match("routing_ospf", "on");
  s.bgp = nvram_match("routing_bgp", "on");
  if (!s.rip && !s.ospf && !s.bgp) return;
  s.wan = nvram_match("routing_wan", "on");
  s.lan = nvram_match("routing_lan", "on");
  s.router_id = nvram_safe_get("lan_ipaddr");
  s.lan_ifname = nvram_safe_get("lan_ifname");
  s.wan_ifname = nvram_safe_get("wan_ifname");
  const char *sta = getSTA();
  s.wan_rip_ifname = sta ? sta : s.wan_ifname;
  s.wan_rip_key = sta ? "station interface" : "wan_ifname";
  s.ospf_password = nvram_safe_get("routing_ospf_passwd");
  s.bgp_as = nvram_safe_get("routing_bgp_as");
  s.bgp_neighbor_ip = nvram_safe_get("routing_bgp_neighbor_ip");
  s.bgp_neighbor_as = nvram_safe_get("routing_bgp_neighbor_as");

  if (make_trusted_dir("/tmp/bird", 0744) != 0 || make_trusted_dir("/tmp/bird/run", 0744) != 0) return;
  int protocols = 0;
  std::string conf = bird_conf(s, &protocols);
  if (!conf.empty() && !protocols) {
    // Nothing left to route with: an old file must not be taken for this one.
    zo_loginfo("zebra", "no routing protocol left to run, bird not started");
    remove_file(bird_conf_path);
    return;
  }
  // The file may hold the OSPF password.
  if (conf.empty() || write_file(bird_conf_path, conf, 0600) != 0) return;
  // bird's own control socket path is in a folder the image may not have: it goes in root's folder.
  log_eval_va("bird", "-c", bird_conf_path, "-s", bird_ctl_path);
}

void stop_zebra(void) { stop_process("bird", "daemon"); }
