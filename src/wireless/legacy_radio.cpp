// Radios outside nl80211: interfaces made with wlanconfig on wifi<n>, tuned with iwpriv and iwconfig
// and through /proc/sys/dev/wifi<n>/, each access point with its own hostapd (driver "madwifi") or the
// RADIUS MAC authentication helper. A disabled virtual interface is left out of every step: made, it
// would be an open access point on the LAN bridge.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "platform/wext.h"
#include "wireless/conf_lines.h"
#include "wireless/internal.h"

namespace {

constexpr const char *tag = "wireless";

// The highest maxvaps written in this run (the radios are configured in one process).
int maxvaps_mark = 0;

std::string key_of(const std::string &ifname, const char *suffix) { return ifname + "_" + suffix; }

const char *get(const std::string &ifname, const char *suffix, const char *def = "") {
  return nvram_default_get(key_of(ifname, suffix).c_str(), def);
}

// def stands in for an unset setting in the comparison, so a caller passing "ap" as both value and
// def treats an unset mode as ap.
bool is(const std::string &ifname, const char *suffix, const char *value, const char *def = "") {
  return !strcmp(get(ifname, suffix, def), value);
}

bool station_mode(const char *mode) { return one_of(mode, {"sta", "wdssta", "wdssta_mtik", "wet"}); }
// Overlaps with station_mode: wdssta and wdssta_mtik are in both sets, wdsap is in this one alone,
// and sta and wet are stations without WDS.
bool wds_mode(const char *mode) { return one_of(mode, {"wdssta", "wdsap", "wdssta_mtik"}); }

bool disabled(const std::string &ifname) { return is(ifname, "mode", "disabled") || is(ifname, "net_mode", "disabled"); }

// The enabled virtual interfaces of radio n: words of wlan<n>_vifs that name an interface of it.
std::vector<std::string> enabled_vifs(int n) {
  // Keeps the order of the setting, which matters because configure_legacy_radio gives the first
  // entry a special part when it applies the network mode.
  std::string dev = strprintf("wlan%d", n);
  std::vector<std::string> out;
  for (std::string_view w : rc_words(nvram_nget("%s_vifs", dev.c_str()))) {
    std::string vif(w);
    // The radio's own name is refused as well, since configure_legacy_radio creates that interface
    // separately and would otherwise create it twice.
    if (!valid_ifname(vif) || radio_of_ifname(vif.c_str()) != n || vif == dev) {
      zo_loginfo(tag, "%s_vifs: '%s' is not an interface of %s, skipped", dev.c_str(), vif.c_str(), dev.c_str());
      continue;
    }
    if (!disabled(vif)) out.push_back(vif);
  }
  return out;
}

template <class... A> void iwpriv(const std::string &ifname, const A &...args) { eval_va("iwpriv", ifname, args...); }

// The rate limits are decimal numbers that may carry halves ("4.5").
double rate_of(const char *text) {
  std::string_view s = text ? text : "";
  size_t dot = s.find('.');
  unsigned long whole = 0, frac = 0;
  std::string_view w = s.substr(0, dot), f = dot == s.npos ? "" : s.substr(dot + 1);
  if (w.empty() && f.empty()) return 0;
  if ((!w.empty() && !parse_uint(w, 0, 1000, whole)) || f.size() > 6 || (!f.empty() && !parse_uint(f, 0, 999999, frac)) ||
      (dot != s.npos && f.empty() && w.empty()))
    return 0;
  double v = double(whole);
  for (double scale = 0.1; !f.empty(); f.remove_prefix(1), scale /= 10) v += (f[0] - '0') * scale;
  return v <= 1000 ? v : 0;
}

std::string channel_shift(const std::string &dev) {
  switch (setting_int(tag, key_of(dev, "chanshift"), -15, 15, 0)) {
    case 15: return "-3";
    case 10: return "-2";
    case 5: return "-1";
    case -5: return "1";
    case -10: return "2";
    case -15: return "3";
    default: return "0";
  }
}

void set_channel(const std::string &ifname, int n) {
  std::string key = strprintf("wlan%d_channel", n);
  long c = setting_int(tag, key, 0, 7200, 0);
  if (c == 0) eval_va("iwconfig", ifname, "channel", "0");
  else eval_va("iwconfig", ifname, "freq", strprintf("%ldM", c));
}

std::string wmm_value(const std::string &ifname) {
  return is(ifname, "pollingmode", "1") ? "1" : std::to_string(setting_int(tag, key_of(ifname, "wmm"), 0, 1, 0));
}

struct bonding_member {
  std::string bond, member;
};
constexpr list_field<bonding_member> bonding_member_fields[] = {
    {"bond", value_kind::ifname, &bonding_member::bond, field_required},
    {"member", value_kind::ifname, &bonding_member::member, field_required},
};

// Matches on the radio's prefix, so a virtual interface switches the LED of its radio.
void led_for(const std::string &ifname, int state) {
  if (!ifname.compare(0, 5, "wlan0")) led_control(17, state);
  else if (!ifname.compare(0, 5, "wlan1")) led_control(18, state);
}

// The shared line writer: a value that would split its line leaves the line out.
void line(std::string &out, const std::string &text) { conf_lines::line(out, "%s", text.c_str()); }


void authenticator(const std::string &ifname, const char *mode) {
  if (station_mode(mode)) {
    setupLegacySupplicant(ifname.c_str(), nullptr);
  } else if (!setLegacyHostAP(ifname.c_str())) {
    // This driver's access point beacons without hostapd: one that cannot be secured as set stays down.
    eval_va("ifconfig", ifname, "down");
  }
}

// The bridge line of an access point rc bridges: EAPOL reaches hostapd through the bridge.
void bridge_line(std::string &out, const std::string &ifname) {
  if (!port_bridged(ifname.c_str())) return;
  std::string br = getBridge(ifname.c_str());
  if (!br.empty()) line(out, "bridge=" + br);
}

}  // namespace

void write_radio_proc(const char *wifidev, const char *name, long value) {
  writevaproc(std::to_string(value).c_str(), "/proc/sys/dev/%s/%s", wifidev, name);
}

bool is_bond_member(const char *ifname) {
  for (const bonding_member &b : parse_list(tag, "bondings", nvram_safe_get("bondings"), bonding_member_fields,
                                            {.ends_at_missing = true}))
    if (b.member == ifname) return true;
  return false;
}

void applyNetMode(const char *ifname, const char *target) {
  std::string i(ifname);
  iwpriv(target, "xr", "0");
  const char *nm = get(i, "net_mode", "mixed");
  static const struct {
    const char *name, *mode;
  } modes[] = {{"mixed", "0"}, {"b-only", "2"}, {"g-only", "3"}, {"ng-only", "7"},
               {"na-only", "6"}, {"bg-mixed", "3"}, {"a-only", "1"}};
  for (const auto &m : modes)
    if (!strcmp(nm, m.name)) iwpriv(target, "mode", m.mode);
  if (!strcmp(nm, "g-only")) iwpriv(target, "pureg", "1");
  if (radio_channel_width(i.c_str()) == channel_width::w40) {
    if (!strcmp(nm, "g-only")) iwpriv(target, "mode", "6");
    if (!strcmp(nm, "a-only")) iwpriv(target, "mode", "5");
  } else {
    iwpriv(target, "xr", is(i, "xr", "1") ? "1" : "0");
  }
  iwpriv(target, "ff", is(i, "ff", "1") ? "1" : "0");
}

void setScanList(const char *ifname) {
  std::string i(ifname);
  // Clears the list first, since the commands below can only add: "2412 5180" ends as +2412 and
  // +5180, with channels of an earlier setting gone.
  iwpriv(i, "setscanlist", "-ALL");
  const char *list = get(i, "scanlist", "default");
  if (*list && strcmp(list, "default")) {
    for (std::string_view w : rc_words(list)) {
      if (w.size() > 31) continue;
      std::string key = key_of(i, "scanlist");
      if (std::optional<long> c = parse_int(w, 1, 7200, {tag, key.c_str()})) iwpriv(i, "setscanlist", strprintf("+%ld", *c));
    }
  } else {
    iwpriv(i, "setscanlist", "+ALL");
  }
}

void setLegacyRTS(const char *ifname) {
  std::string i(ifname);
  if (is(i, "rts", "1"))
    eval_va("iwconfig", i, "rts", std::to_string(setting_int(tag, key_of(i, "rtsvalue"), 0, 2347, 500)));
  else eval_va("iwconfig", i, "rts", "off");
  const char *pm = get(i, "protmode", "None");
  if (!strcmp(pm, "None")) iwpriv(i, "protmode", "0");
  else if (!strcmp(pm, "CTS")) iwpriv(i, "protmode", "1");
  else if (!strcmp(pm, "RTS/CTS")) iwpriv(i, "protmode", "2");
}

void setLegacyRates(const char *ifname, const char *target) {
  std::string i(ifname);
  double m = rate_of(get(i, "minrate", "0")), max = rate_of(get(i, "maxrate", "0"));
  int w = int(radio_channel_width(i.c_str()));
  auto low = [m] {
    for (double v : {27.0, 1.5, 2.0, 3.0, 4.5, 9.0, 13.5})
      if (m == v) return true;
    return false;
  };
  bool reset = (w == 20 && is(i, "xr", "0", "0") && low()) || (w == 40 && low()) ||
               (w == 10 && (m > 27 || m == 1.5 || m == 2 || m == 13.5)) || (w == 5 && m > 13.5) ||
               (w == 2 && m > 6.75);
  if (reset) {
    m = 0;
    nvram_set(key_of(i, "minrate").c_str(), "0");
  }
  if (is(i, "net_mode", "b-only", "mixed")) eval_va("iwconfig", target, "rate", "11M", "auto");
  if (max > 0) iwpriv(target, "maxrate", strprintf("%g", max));
  if (m > 0) iwpriv(target, "minrate", strprintf("%g", m));
}

void setLegacyMacFilter(const char *ifname) {
  std::string i(ifname);
  // Sent ahead of every mode, before any address of the current list is added.
  iwpriv(i, "maccmd", "3");
  const char *mode = get(i, "macmode");
  // Any mode other than allow or deny ends with command 0, and the stored address list is not
  // loaded.
  if (strcmp(mode, "allow") && strcmp(mode, "deny")) {
    iwpriv(i, "maccmd", "0");
    return;
  }
  iwpriv(i, "maccmd", !strcmp(mode, "allow") ? "1" : "2");
  std::string key = key_of(i, "maclist");
  // A word that is not a MAC address is logged and left out; the rest of the list still applies.
  for (std::string_view w : rc_words(nvram_safe_get(key.c_str())))
    if (std::optional<mac_addr> mac = parse_mac_addr(w, {tag, key.c_str()})) iwpriv(i, "addmac", mac->text());
}

namespace {

// hostapd's file for a WEP or WPA access point of this driver; nothing when it cannot be secured as
// set (logged).
std::optional<std::string> legacy_hostapd_conf(const std::string &i, bool wep) {
  std::string out;
  line(out, "interface=" + i);
  if (wep) {
    bridge_line(out, i);
    line(out, "driver=madwifi");
    for (const char *l : {"logger_syslog=-1", "logger_syslog_level=2", "logger_stdout=-1", "logger_stdout_level=2",
                          "debug=0"})
      line(out, l);
    if (!hostapd_wep_lines(out, i.c_str(), tag)) return std::nullopt;
    return out;
  }
  line(out, "driver=madwifi");
  bridge_line(out, i);
  if (!setupHostAPSecurity(out, i.c_str(), 1)) return std::nullopt;
  out += "\n";
  // The user's own hostapd lines, written as given.
  const char *extra = get(i, "config");
  if (*extra) {
    out += extra;  // free text by design: no check, no quoting
    out += '\n';
  }
  return out;
}

}  // namespace

bool setLegacyHostAP(const char *ifname) {
  std::string i(ifname);
  const char *akm = get(i, "akm");
  if (!strcmp(akm, "8021X")) return true;
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  std::string akmkey = key_of(i, "akm");
  bool wep = nvhas(akmkey.c_str(), "wep");
  if (wep || hostapd_wpa_akm(akmkey.c_str())) {
    if (wep) led_for(i, 0);
    std::optional<std::string> text = legacy_hostapd_conf(i, wep);
    if (!text) return false;
    std::string conf = strprintf("/tmp/%s_hostap.conf", ifname);
    if (write_file(conf.c_str(), *text, 0600) == 0) do_hostapd(conf.c_str(), ifname);
    return true;
  }
  if (!strcmp(akm, "radius")) {
    std::string ipk = key_of(i, "radius_ipaddr"), portk = key_of(i, "radius_port");
    std::optional<ipv4_addr> ip = parse_ipv4(nvram_safe_get(ipk.c_str()), {tag, ipk.c_str()});
    std::optional<uint16_t> port = parse_port(nvram_default_get(portk.c_str(), "1812"), {tag, portk.c_str()});
    const char *secret = get(i, "radius_key");
    if (!ip || !port || !*secret || has_line_break(secret)) {
      zo_loginfo(tag, "%s: RADIUS MAC authentication needs a server address, port and key: not started", ifname);
      return false;
    }
    std::vector<const char *> argv{"zovrin-radauth"};
    long type = setting_int(tag, key_of(i, "radmactype"), 0, 3, 0);
    const char *opt = type == 0 ? "-n1" : type == 1 ? "-n2" : type == 2 ? "-n3" : nullptr;
    if (opt) argv.push_back(opt);
    std::string ipt = nvram_safe_get(ipk.c_str()), portt = std::to_string(*port);
    for (const char *a : {ifname, ipt.c_str(), portt.c_str(), secret, "1", "1", "0"}) argv.push_back(a);
    argv.push_back(nullptr);
    pid_t pid;
    // Not logged: the key is on its command line.
    _evalpid(argv.data(), nullptr, 0, &pid);
    return true;
  }
  if (*akm && strcmp(akm, "disabled")) {
    zo_loginfo(tag, "%s: no access point security for '%s': not started", ifname, akm);
    return false;
  }
  eval_va("iwconfig", i, "key", "off");
  return true;
}

// The radio's interfaces through wlanconfig: an access point first, else its vifs before the
// radio's own station. Gives the first one made (it takes the WDS peers).
std::string create_interfaces(const std::string &dev, const char *w, const char *mode,
                              const std::vector<std::string> &vifs) {
  std::string first;
  auto create = [&](const std::string &ifname, std::initializer_list<const char *> how) {
    std::vector<const char *> argv{"wlanconfig", ifname.c_str(), "create", "wlandev", w, "wlanmode"};
    for (const char *h : how) argv.push_back(h);
    eval_argv(argv, false, false);
    if (first.empty()) first = ifname;
  };
  bool ap = one_of(mode, {"ap", "wdsap"});
  if (ap) create(dev, {"ap"});
  for (const std::string &vif : vifs) {
    const char *vm = get(vif, "mode", "ap");
    if (station_mode(vm)) create(vif, {"sta", "nosbeacon"});
    else if (one_of(vm, {"ap", "wdsap"})) create(vif, {"ap"});
    else create(vif, {"adhoc", "nosbeacon"});
    std::string mac = get_hwaddr(vif.c_str());
    if (!mac.empty()) nvram_set(key_of(vif, "hwaddr").c_str(), mac.c_str());
  }
  if (!ap) {
    if (station_mode(mode)) {
      if (!vifs.empty()) create(dev, {"sta", "nosbeacon"});
      else create(dev, {"sta"});
    } else {
      create(dev, {"adhoc", "nosbeacon"});
    }
  }

  return first;
}

// Mode, beacon, scan list and RTS of the radio (the net mode set again after the steps that reset it).
void radio_basics(const std::string &dev, const std::vector<std::string> &vifs) {
  const char *d = dev.c_str();
  const char *fv = vifs.empty() ? nullptr : vifs[0].c_str();
  if (fv) applyNetMode(d, fv);
  applyNetMode(d, d);
  iwpriv(dev, "bintval", std::to_string(setting_int(tag, key_of(dev, "bcn"), 15, 65535, 100)));
  iwpriv(dev, "dtim_period", std::to_string(setting_int(tag, key_of(dev, "dtim"), 1, 255, 2)));
  iwpriv(dev, "wmm", wmm_value(dev));
  iwpriv(dev, "doth", std::to_string(setting_int(tag, key_of(dev, "doth"), 0, 1, 0)));
  setScanList(d);
  if (fv) applyNetMode(d, fv);
  applyNetMode(d, d);
  setLegacyRTS(d);
  std::string mac = get_hwaddr(d);
  if (!mac.empty()) nvram_set(key_of(dev, "hwaddr").c_str(), mac.c_str());

}

// The radio's own knobs under /proc/sys/dev/wifi<n>/.
void radio_proc_settings(const std::string &dev, const char *w) {
  const char *d = dev.c_str();
  long distance = setting_int(tag, key_of(dev, "distance"), -1, 1000000, 500);
  if (is(dev, "pollingmode", "1")) {
    write_radio_proc(w, "distance", 100000);
  } else if (distance <= 0) {
    write_radio_proc(w, "distance", 100000);
    write_radio_proc(w, "dynack_count", 20);
  } else {
    write_radio_proc(w, "dynack_count", 0);
    write_radio_proc(w, "distance", distance);
  }
  write_radio_proc(w, "csma", setting_int(tag, key_of(dev, "csma"), 0, 1, 1));
  write_radio_proc(w, "intmit", setting_int(tag, key_of(dev, "intmit"), -1, 1, -1));
  long ni = setting_int(tag, key_of(dev, "noise_immunity"), -1, 4, 4);
  write_radio_proc(w, "noise_immunity", ni < 0 ? 4 : ni);
  write_radio_proc(w, "ofdm_weak_det", setting_int(tag, key_of(dev, "ofdm_weak_det"), 0, 1, 1));
  if (isEMP(d) && is(dev, "cardtype", "1")) write_radio_proc(w, "powerfix", 7);
  write_radio_proc(w, "diversity", setting_int(tag, key_of(dev, "diversity"), 0, 1, 0));
  write_radio_proc(w, "rxantenna", setting_int(tag, key_of(dev, "rxantenna"), 0, 3, 1));
  write_radio_proc(w, "txantenna", setting_int(tag, key_of(dev, "txantenna"), 0, 3, 1));
}

void vif_settings(const std::string &dev, int n, const std::vector<std::string> &vifs, const std::string &shift) {
  const char *d = dev.c_str();
  for (const std::string &vif : vifs) {
    const char *vm = get(vif, "mode", "ap");
    iwpriv(vif, "maxassoc", std::to_string(setting_int(tag, key_of(vif, "maxassoc"), 1, 2007, 256)));
    iwpriv(vif, "channelshift", shift);
    setScanList(d);
    setLegacyRTS(vif.c_str());
    iwpriv(vif, "bgscan", "0");
    if (!station_mode(vm)) set_channel(vif, n);
    eval_va("iwconfig", vif, "essid", "--", get(vif, "ssid", "zovrin_vap"));
    iwpriv(vif, "hide_ssid", std::to_string(setting_int(tag, key_of(vif, "closed"), 0, 1, 0)));
    iwpriv(vif, "wmm", wmm_value(vif));
    if (is(vif, "ap_isolate", "1")) iwpriv(vif, "ap_bridge", "0");
    if (wds_mode(vm)) iwpriv(vif, "wds", "1");
    iwpriv(vif, "addmtikie", "1");
    iwpriv(vif, "wdssep", !strcmp(vm, "wdsap") && !is_bond_member(vif.c_str()) ? "1" : "0");
  }
}

// The radio's own network: its name, the cell it joins, preamble and scans.
void radio_identity(const std::string &dev, const char *mode) {
  iwpriv(dev, "addmtikie", "1");
  if (is(dev, "ap_isolate", "1")) iwpriv(dev, "ap_bridge", "0");
  if (!strcmp(mode, "infra") && !is(dev, "cellid", "")) {
    std::string key = key_of(dev, "cellid");
    if (std::optional<mac_addr> cell = parse_mac_addr(nvram_safe_get(key.c_str()), {tag, key.c_str()}))
      eval_va("iwconfig", dev, "ap", cell->text());
  }
  const char *ssid = get(dev, "ssid", "zovrin");
  eval_va("iwconfig", dev, "essid", "--", ssid);
  iwpriv(dev, "hide_ssid", std::to_string(setting_int(tag, key_of(dev, "closed"), 0, 1, 0)));
  iwpriv(dev, "bgscan", "0");
  iwpriv(dev, "shpreamble", is(dev, "preamble", "1", "1") ? "1" : "0");
  if (one_of(mode, {"sta", "infra", "wet", "wdssta", "wdssta_mtik"})) eval_va("iwconfig", dev, "essid", "--", ssid);
}

// The radio and its vifs bridged (unless <if>_bridged says no) or with their own addresses.
void attach_legacy_ports(const std::string &dev, const char *mode, const std::vector<std::string> &vifs) {
  const char *d = dev.c_str();
  auto bridge = [](const std::string &ifname) {
    eval_va("ifconfig", ifname, "0.0.0.0", "up");
    std::string br = getBridge(ifname.c_str());
    if (!br.empty()) br_add_interface(br.c_str(), ifname.c_str());
  };
  bool dev_bridged = setting_int(tag, key_of(dev, "bridged"), 0, 1, 1) == 1;
  if (!strcmp(mode, "sta")) {
    if (!dev_bridged) address_interface(d);
  } else if (!strcmp(mode, "wet")) {
    eval_va("ifconfig", dev, "0.0.0.0", "up");
    if (!dev_bridged) address_interface(d);
  } else if (dev_bridged) {
    bridge(dev);
    eval_va("ifconfig", dev, "0.0.0.0", "up");
  } else {
    address_interface(d);
  }
  for (const std::string &vif : vifs) {
    iwpriv(vif, "inact_tick", std::to_string(setting_int(tag, key_of(vif, "inact_tick"), 1, 3600, 15)));
    iwpriv(vif, "inact", std::to_string(setting_int(tag, key_of(vif, "inact"), 1, 86400, 300)));
    if (is(vif, "mode", "sta", "ap")) continue;
    if (setting_int(tag, key_of(vif, "bridged"), 0, 1, 1) == 1) bridge(vif);
    else address_interface(vif.c_str());
  }
}

// The WDS peers <dev>_wds<i>_hwaddr, added on the first interface made.
void add_legacy_wds(const std::string &dev, const std::string &first) {
  const char *d = dev.c_str();
  struct wds_link {
    std::string ifname, hwaddr;
  };
  std::vector<wds_link> links;
  for (int i = 1; i <= 10; i++) {
    std::string base = strprintf("%s_wds%d", d, i);
    const char *ifk = nvram_safe_get((base + "_if").c_str()), *hw = nvram_safe_get((base + "_hwaddr").c_str());
    if (!*ifk || nvram_match((base + "_enable").c_str(), "0") || !*hw) continue;
    std::optional<std::string> wif = parse_ifname(ifk, {tag, (base + "_if").c_str()});
    std::optional<mac_addr> mac = parse_mac_addr(hw, {tag, (base + "_hwaddr").c_str()});
    if (!wif || !mac) continue;
    links.push_back({*wif, mac->text()});
  }
  for (const wds_link &l : links) {
    if (!first.empty()) iwpriv(first, "wds_add", l.hwaddr);
    setLegacyRates(d, first.empty() ? d : first.c_str());
  }
  for (auto it = links.rbegin(); it != links.rend(); ++it) eval_va("ifconfig", it->ifname, "0.0.0.0", "up");
}

void configure_legacy_radio(int n) {
  std::string dev = strprintf("wlan%d", n), wifi = strprintf("wifi%d", n);
  const char *d = dev.c_str(), *w = wifi.c_str();
  if (n == 0) maxvaps_mark = 0;
  if (iscpe() && is(dev, "mode", "ap", "ap")) nvram_set(key_of(dev, "mode").c_str(), "sta");
  if (is(dev, "net_mode", "disabled")) return;
  std::string modes = get(dev, "mode", "ap");
  const char *mode = modes.c_str();

  write_radio_proc(w, "pollingmode", setting_int(tag, key_of(dev, "pollingmode"), 0, 1, 0));
  std::vector<std::string> vifs = enabled_vifs(n);
  int v = std::max<int>(4, 1 + int(vifs.size()));
  if (v > maxvaps_mark) maxvaps_mark = v;
  write_radio_proc(w, "maxvaps", maxvaps_mark);

  std::string first = create_interfaces(dev, w, mode, vifs);
  radio_basics(dev, vifs);
  radio_proc_settings(dev, w);
  std::string shift = channel_shift(dev);
  iwpriv(dev, "maxassoc", std::to_string(setting_int(tag, key_of(dev, "maxassoc"), 1, 2007, 256)));
  iwpriv(dev, "channelshift", shift);
  if (wds_mode(mode)) iwpriv(dev, "wds", "1");
  iwpriv(dev, "wdssep", !strcmp(mode, "wdsap") ? "1" : "0");

  vif_settings(dev, n, vifs, shift);
  radio_identity(dev, mode);
  eval_va("iwconfig", dev, "txpower", strprintf("%lddBm", setting_int(tag, key_of(dev, "txpwrdbm"), 0, 50, 16)));
  setLegacyRates(d, d);
  applyNetMode(d, d);
  setLegacyMacFilter(d);
  for (const std::string &vif : vifs) setLegacyMacFilter(vif.c_str());

  if (!station_mode(mode)) set_channel(dev, n);
  iwpriv(dev, "inact_tick", std::to_string(setting_int(tag, key_of(dev, "inact_tick"), 1, 3600, 15)));
  iwpriv(dev, "inact", std::to_string(setting_int(tag, key_of(dev, "inact"), 1, 86400, 300)));

  attach_legacy_ports(dev, mode, vifs);
  authenticator(dev, mode);
  for (const std::string &vif : vifs) authenticator(vif, get(vif, "mode", "ap"));
  add_legacy_wds(dev, first);
  if (!strcmp(mode, "infra")) {
    eval_va("ifconfig", dev, "0.0.0.0", "down");
    sleep(1);
    eval_va("ifconfig", dev, "0.0.0.0", "up");
  }
}
