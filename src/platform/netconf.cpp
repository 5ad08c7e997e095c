#include "platform/netconf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/strings.h"

namespace {

// The `bridges` entry of br, "" when there is none.
std::string bridge_entry(const char *br) {
  if (!br) return {};
  for (std::string_view word : rc_words(nvram_safe_get("bridges")))
    if (getentrybyidx(word, 0) == br) return std::string(word);
  return {};
}

bool parse_number(const std::string &s, long lo, long hi, long &out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!isdigit((unsigned char)c)) return false;
  long v = strtol(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

int bridge_seconds(const char *br, int field, int def, int lo, int hi) {
  std::string entry = bridge_entry(br);
  if (entry.empty()) return def;
  std::string v = getentrybyidx(entry, field);
  if (v.empty()) return def;
  long n;
  if (!parse_number(v, lo, hi, n)) {
    zo_loginfo("net", "bridges: \"%s\" of %s is not a time in seconds (%d..%d), using %d", v.c_str(),
               br, lo, hi, def);
    return def;
  }
  return (int)n;
}

std::string setting(const char *ifname, const char *suffix, const char *def, long lo, long hi) {
  if (!ifname || !valid_ifname(ifname)) return {};
  const char *v = nvram_nget("%s_%s", ifname, suffix);
  if (!*v) return def;
  long n;
  if (!parse_number(v, lo, hi, n)) {
    zo_loginfo("net", "%s_%s: \"%s\" is not a number in %ld..%ld", ifname, suffix, v, lo, hi);
    return {};
  }
  return strprintf("%ld", n);
}

bool mac_to_num(const std::string &mac, unsigned long long &n) {
  if (!valid_mac(mac.c_str())) return false;
  n = 0;
  for (int i = 0; i < 6; i++) {
    char hex[3] = {mac[i * 3], mac[i * 3 + 1], 0};
    n = (n << 8) | strtoul(hex, nullptr, 16);
  }
  return true;
}

std::string num_to_mac(unsigned long long n, bool lower) {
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
  for (char c : mac) lower = lower || (c >= 'a' && c <= 'f');
  mac = num_to_mac(n + (unsigned long long)(long long)delta, lower);
  return true;
}

}  // namespace

std::string getBridgeSTPType(const char *br) {
  std::string entry = bridge_entry(br);
  if (!entry.empty()) {
    std::string stp = getentrybyidx(entry, 1);
    if (!stp.empty()) return stp;
  }
  return nvram_match("lan_stp", "0") ? "Off" : "STP";
}

int getBridgeSTP(const char *br) { return getBridgeSTPType(br) != "Off"; }

// The kernel's ranges for these timers.
int getBridgeMaxAge(const char *br) { return bridge_seconds(br, 5, 20, 6, 40); }
int getBridgeForwardDelay(const char *br) { return bridge_seconds(br, 4, 15, 2, 30); }

std::string getMTU(const char *ifname) { return setting(ifname, "mtu", "1500", 68, 65535); }
std::string getTXQ(const char *ifname) { return setting(ifname, "txq", "1000", 0, 100000); }

std::string get_wdev(void) { return getdevicecount() > 0 ? "wlan0" : ""; }

int get_wl_instance(const char *ifname) {
  if (!ifname) return -1;
  const char *p = nullptr;
  if (!strncmp(ifname, "wlan", 4))
    p = ifname + 4;
  else if (!strncmp(ifname, "wl", 2))
    p = ifname + 2;
  if (!p || !isdigit((unsigned char)*p)) return -1;
  int n = 0;
  while (isdigit((unsigned char)*p) && n < 100) n = n * 10 + (*p++ - '0');
  if (*p && *p != '.') return -1;
  return n;
}

std::string getSystemMac(void) {
  for (const char *key : {"et0macaddr_safe", "et0macaddr"}) {
    const char *v = nvram_safe_get(key);
    if (valid_mac(v)) return v;
  }
  return get_hwaddr("ixp0");
}

bool MAC_ADD(std::string &mac) { return mac_step(mac, 1); }
bool MAC_SUB(std::string &mac) { return mac_step(mac, -1); }

int getmask(const char *netmask) {
  if (!valid_ipv4(netmask)) return -1;
  unsigned a, b, c, d;
  if (sscanf(netmask, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return -1;
  unsigned long m = ((unsigned long)a << 24) | (b << 16) | (c << 8) | d;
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
  int v[6];
  if (sscanf(env, "%d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return;
  for (int i = 0; i < 6; i++)
    if (v[i] < 0 || v[i] > 8) return;
  for (int i = 0; i < 6; i++) map[i] = v[i];
}

std::string get_switch_dev(void) {
  for (const char *dev : {"eth0", "eth1", "eth2"})
    if (f_exists(strprintf("/proc/switch/%s/enable", dev).c_str())) return dev;
  return "eth0";
}
