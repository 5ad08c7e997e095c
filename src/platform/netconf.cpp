#include "platform/netconf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <optional>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "platform/wan_protocol.h"

namespace {

// The `bridges` entry of br, read quietly (the bridging start logs the list's faults).
std::optional<bridges_entry> bridge_entry(const char *br) {
  if (!br) return std::nullopt;
  // The entry is copied into the result before the list goes. Of two entries with the same name
  // the first counts.
  for (bridges_entry &e : read_bridges(nullptr))
    if (e.name == br) return e;
  return std::nullopt;
}

// An interface's number setting: def when unset or empty, nothing when refused (logged).
// An interface's own setting "<ifname>_<suffix>"; none for a name that is no interface's.
std::optional<std::string> interface_key(const char *ifname, const char *suffix) {
  if (!ifname || !valid_ifname(ifname)) return std::nullopt;
  return strprintf("%s_%s", ifname, suffix);
}

std::string as_text(std::optional<long> n) { return n ? std::to_string(*n) : std::string(); }

bool mac_to_num(const std::string &mac, unsigned long long &n) {
  if (!valid_mac(mac.c_str())) return false;
  n = 0;
  for (int i = 0; i < 6; i++) {
    // Each byte is two digits and a colon, hence the step of 3. The first byte ends up highest:
    // "02:10:00:00:00:ff" gives 0x0210000000ff.
    char hex[3] = {mac[i * 3], mac[i * 3 + 1], 0};
    n = (n << 8) | strtoul(hex, nullptr, 16);
  }
  return true;
}

std::string num_to_mac(unsigned long long n, bool lower) {
  // Keeping 48 bits makes the arithmetic wrap: one above FF:FF:FF:FF:FF:FF is 00:00:00:00:00:00,
  // and one below zero is all FF.
  n &= 0xffffffffffffULL;
  return strprintf(lower ? "%02llx:%02llx:%02llx:%02llx:%02llx:%02llx"
                         : "%02llX:%02llX:%02llX:%02llX:%02llX:%02llX",
                   (n >> 40) & 0xff, (n >> 32) & 0xff, (n >> 24) & 0xff, (n >> 16) & 0xff,
                   (n >> 8) & 0xff, n & 0xff);
}

bool mac_step(std::string &mac, int delta) {
  unsigned long long n;
  if (!mac_to_num(mac, n)) return false;
  bool lower = false;
  // One lower-case hex letter makes the whole result lower case. Without one it is upper case:
  // "00:11:22:33:44:59" plus 1 ends in "5A".
  for (char c : mac) lower = lower || (c >= 'a' && c <= 'f');
  // Widening with the sign first turns -1 into the largest 64-bit value; adding that modulo 2^64
  // subtracts 1.
  mac = num_to_mac(n + (unsigned long long)(long long)delta, lower);
  return true;
}

}  // namespace

std::string getBridgeSTPType(const char *br) {
  if (std::optional<bridges_entry> e = bridge_entry(br)) return e->stp;
  return nvram_match("lan_stp", "0") ? "Off" : "STP";
}

int getBridgeSTP(const char *br) { return getBridgeSTPType(br) != "Off"; }

int getBridgeMaxAge(const char *br) {
  std::optional<bridges_entry> e = bridge_entry(br);
  // A fresh entry supplies the default, so the number stands only in the struct.
  return e ? e->max_age : bridges_entry{}.max_age;
}
int getBridgeForwardDelay(const char *br) {
  std::optional<bridges_entry> e = bridge_entry(br);
  return e ? e->forward_delay : bridges_entry{}.forward_delay;
}

std::optional<long> interface_mtu(const char *ifname) {
  std::optional<std::string> key = interface_key(ifname, "mtu");
  return key ? setting_int_unless_refused("net", *key, 68, 65535, 1500) : std::nullopt;
}
std::optional<long> interface_txq(const char *ifname) {
  std::optional<std::string> key = interface_key(ifname, "txq");
  return key ? setting_int_unless_refused("net", *key, 0, 100000, 1000) : std::nullopt;
}
std::string getMTU(const char *ifname) { return as_text(interface_mtu(ifname)); }
std::string getTXQ(const char *ifname) { return as_text(interface_txq(ifname)); }

std::string get_wdev(void) { return getdevicecount() > 0 ? "wlan0" : ""; }

int get_wl_instance(const char *ifname) {
  if (!ifname) return -1;
  const char *p = nullptr;
  // The longer prefix goes first: "wlan1" also begins with "wl", which would leave "an1" and no
  // digit.
  if (!strncmp(ifname, "wlan", 4))
    p = ifname + 4;
  else if (!strncmp(ifname, "wl", 2))
    p = ifname + 2;
  if (!p || !isdigit((unsigned char)*p)) return -1;
  int n = 0;
  while (isdigit((unsigned char)*p) && n < 100) n = n * 10 + (*p++ - '0');
  // The digit loop stops once n reaches 100, so "wl1000" still has a "0" here and gives -1.
  // "wlan1.2" stops at the dot and gives 1.
  if (*p && *p != '.') return -1;
  return n;
}

std::string getSystemMac(void) {
  for (const char *key : {"et0macaddr_safe", "et0macaddr"}) {
    const char *v = nvram_safe_get(key);
    // A value that is not a MAC is treated like an unset one, and the next source is asked.
    if (valid_mac(v)) return v;
  }
  return get_hwaddr("ixp0");
}

bool MAC_ADD(std::string &mac) { return mac_step(mac, 1); }
bool MAC_SUB(std::string &mac) { return mac_step(mac, -1); }

int getmask(const char *netmask) {
  std::optional<ipv4_addr> addr = valid_ipv4(netmask) ? parse_ipv4(netmask) : std::nullopt;
  if (!addr) return -1;
  unsigned long m = addr->host;
  int bits = 0;
  while (bits < 32 && (m & (0x80000000UL >> bits))) bits++;
  // Contiguous: nothing set below the leading ones.
  unsigned long ones = bits ? (0xffffffffUL << (32 - bits)) & 0xffffffffUL : 0;
  return m == ones ? bits : -1;
}

void getPortMapping(int map[6]) {
  // The board's switch ports are wired in logical order; RC_BOARD_PORTMAP ("0 1 2 3 4 5") lets a
  // test stand for a board that is wired otherwise.
  for (int i = 0; i < 6; i++) map[i] = i;
  const char *env = getenv("RC_BOARD_PORTMAP");
  if (!env) return;
  int v[6], n = 0;
  for (std::string_view w : rc_words(env)) {
    if (n == 6) break;
    unsigned long port;
    if (!parse_uint(w, 0, 8, port)) return;
    v[n++] = int(port);
  }
  if (n != 6) return;
  for (int i = 0; i < 6; i++) map[i] = v[i];
}

std::string get_switch_dev(void) {
  for (const char *dev : {"eth0", "eth1", "eth2"})
    if (f_exists(strprintf("/proc/switch/%s/enable", dev).c_str())) return dev;
  return "eth0";
}

// Row order is the field order in the text: "br1>eth1>3>2>0>10" fills bridge, port, priority 3,
// hairpin on, STP off, cost 10.
static constexpr list_field<bridgesif_entry> bridgesif_fields[] = {
    {"bridge", value_kind::ifname, &bridgesif_entry::bridge, field_required},
    {"port", value_kind::ifname, &bridgesif_entry::port, field_required},
    {"port priority", value_kind::integer, &bridgesif_entry::prio, field_optional, 0, 63},
    {"hairpin", value_kind::flag, &bridgesif_entry::hairpin},
    {"port STP", value_kind::flag, &bridgesif_entry::stp},
    {"path cost", value_kind::integer, &bridgesif_entry::cost, field_optional, 1, 200000000},
};

std::vector<bridgesif_entry> read_bridgesif(const char *tag) {
  return parse_list(tag, "bridgesif", nvram_safe_get("bridgesif"), bridgesif_fields);
}

bool port_bridged(const char *ifname) { return nvram_default_ngeti(1, "%s_bridged", ifname) == 1; }

// The kernel's ranges for the timers. An entry without name or STP field ends the list.
static constexpr list_field<bridges_entry> bridges_fields[] = {
    {"bridge", value_kind::ifname, &bridges_entry::name, field_required},
    {"spanning tree", value_kind::text, &bridges_entry::stp, field_required},
    {"priority", value_kind::integer, &bridges_entry::prio, field_optional, 0, 65535},
    {"MTU", value_kind::integer, &bridges_entry::mtu, field_optional, 68, 65535},
    {"forward delay", value_kind::integer, &bridges_entry::forward_delay, field_optional, 2, 30},
    {"maximum age", value_kind::integer, &bridges_entry::max_age, field_optional, 6, 40},
};

std::vector<bridges_entry> read_bridges(const char *tag) {
  // Unlike bridgesif, where an entry lacking a required field is passed over and reading goes on,
  // a missing one here stops the list.
  return parse_list(tag, "bridges", nvram_safe_get("bridges"), bridges_fields, {.ends_at_missing = true});
}

const char *ipv4_setting(const char *tag, const char *key) {
  const char *v = nvram_safe_get(key);
  // Empty is tested first so that an unset key leaves no log line.
  if (!*v || !parse_ipv4(v, {tag, key})) return nullptr;
  return v;
}

namespace {

const char *radio_in_mode(const char *const modes[], size_t n) {
  // Names with the life of the program: a caller may keep the pointer.
  static const char *const names[] = {"wlan0", "wlan1", "wlan2",  "wlan3",  "wlan4",  "wlan5",
                                      "wlan6", "wlan7", "wlan8",  "wlan9",  "wlan10", "wlan11",
                                      "wlan12", "wlan13", "wlan14", "wlan15"};
  int radios = getdevicecount();
  // The bound of 16 is the size of names. Radios are tried by index, so with several in a wanted
  // mode the lowest wins.
  for (int i = 0; i < radios && i < 16; i++) {
    if (nvram_nmatch("disabled", "wlan%d_net_mode", i)) continue;
    const char *mode = nvram_nget("wlan%d_mode", i);
    for (size_t k = 0; k < n; k++)
      if (!strcmp(mode, modes[k])) return names[i];
  }
  return nullptr;
}

}  // namespace

const char *getBridge(const char *ifname, char *buf) {
  if (!buf) return nullptr;
  // Cleared first, so the caller's buffer holds "" whenever null is returned for want of a bridge.
  buf[0] = 0;
  std::string br = getBridge(ifname);
  if (br.empty()) return nullptr;
  memcpy(buf, br.c_str(), br.size() + 1);  // at most 16 bytes: valid_ifname
  return buf;
}

std::string getBridge(const char *ifname) {
  if (!ifname || !valid_ifname(ifname)) return {};
  // An explicit entry is looked up before the exclusions below, so it wins even for the WAN
  // interface or one with <if>_bridged "0".
  for (const bridgesif_entry &e : read_bridgesif(nullptr))
    if (e.port == ifname) return e.bridge;
  if (nvram_nmatch("0", "%s_bridged", ifname)) return {};
  if (nvram_match("wan_ifname", ifname) || is_bridge(ifname)) return {};
  const char *lan = nvram_default_get("lan_ifname", "br0");
  // The LAN bridge must not be its own port; comparing names covers it without relying on
  // is_bridge.
  if (!valid_ifname(lan) || !strcmp(lan, ifname)) return {};
  return lan;
}

const char *getSTA(void) {
  static const char *const modes[] = {"sta", "apsta", "wdssta", "wdssta_mtik"};
  return radio_in_mode(modes, sizeof(modes) / sizeof(modes[0]));
}

const char *getWET(void) {
  static const char *const modes[] = {"wet", "apstawet"};
  return radio_in_mode(modes, sizeof(modes) / sizeof(modes[0]));
}

int has_client_bridge(void) {
  int n = 0;
  const std::string ifs = getIfLists();
  for (std::string_view w : rc_words(ifs)) {
    if (w.size() > 255) continue;
    std::string name(w);
    if (nvram_nmatch("wet", "%s_mode", name.c_str())) n++;
  }
  return n;
}

std::string safe_get_wan_face(void) {
  const wan_protocol_facts &proto = wan_protocol_facts_current();
  if (proto.ppp) {
    const char *ppp = nvram_safe_get("pppoe_ifname");
    return valid_ifname(ppp) ? ppp : "ppp0";
  }
  if (!proto.uplink) {
    // With the WAN port in the LAN the router's only uplink is the LAN bridge.
    const char *lan = nvram_default_get("lan_ifname", "br0");
    return valid_ifname(lan) ? lan : "br0";
  }
  if (const char *sta = getSTA()) return sta;
  const char *wan = nvram_safe_get("wan_ifname");
  return valid_ifname(wan) ? wan : "";
}

const char *safe_get_wan_face(char *buf) {
  std::string face = safe_get_wan_face();
  memcpy(buf, face.c_str(), face.size() + 1);  // at most 16 bytes
  return buf;
}

std::string get_wan_ipaddr(void) {
  if (wan_disabled()) return "0.0.0.0";
  // The interface knows its address now; the stored one may be left from an earlier lease.
  std::string face = safe_get_wan_face();
  std::string own = face.empty() ? std::string() : get_ifaddr(face.c_str());
  if (!own.empty() && own != "0.0.0.0") return own;
  const char *stored = nvram_safe_get("wan_ipaddr");
  return valid_ipv4(stored) ? stored : "0.0.0.0";
}

