// configurewifi: every radio from a loaded driver to its interfaces, authenticators and bridge ports,
// then transmit power, the second bridge br1 and the addressed WDS links.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "network/network.h"
#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wireless/internal.h"

// Brings the radios up from NVRAM settings: start_configurewifi loads the drivers, clears what an
// earlier run left, then configures the radios from the highest number down. For an nl80211 radio,
// configure_mac80211 fills one radio_run and passes it through fixed steps: antennas, interface,
// configuration files, daemons, ports. The file step returns an authenticator_files record, and
// the later steps start only what that record says was written. The radios must be finished before
// the closing loops run, since those address or bridge the WDS interfaces the radio step created.
SERVICE_ROW({.name = "configurewifi", .start = start_configurewifi});

namespace {

constexpr const char *tag = "wireless";

// Writes the default only when the key does not exist, then reads the key back, so callers that
// ignore the result still leave the setting visible in NVRAM.
const char *default_fill(const std::string &key, const char *def) {
  if (!nvram_exists(key.c_str())) nvram_set(key.c_str(), def);
  return nvram_safe_get(key.c_str());
}

// Decides which daemon serves the radio itself: these modes get a wpa_supplicant configuration,
// and any other word, even an unknown one, takes the hostapd path. write_authenticator_files and
// start_authenticators must agree on this split, so both ask here.
bool station_class(const char *mode) {
  return one_of(mode, {"sta", "wdssta", "wdssta_mtik", "wet", "infra", "mesh", "tdma"});
}
bool ap_mode(const char *mode) { return one_of(mode, {"ap", "wdsap", "apup"}); }

// A vif that is switched off by its mode or its radio standard; both the interface and the port
// steps skip it.
bool vif_disabled(const char *vif) {
  return nvram_nmatch("disabled", "%s_mode", vif) || nvram_nmatch("disabled", "%s_net_mode", vif);
}

// The words of wlan<n>_vifs that are interfaces of that radio ("wlan<n>.<k>"); others are logged
// and left out, but keep their position.
std::vector<std::string> radio_vifs(const char *dev) {
  // Refused words become empty strings because the index plus one is the number handed to
  // hostapd_conf, and the index also addresses vif_supplicant. For "wlan0.1 eth5 wlan0.3" the last
  // entry keeps number 3. Loops over the result must therefore test for an empty name.
  std::vector<std::string> out;
  for (std::string_view w : rc_words(nvram_nget("%s_vifs", dev))) {
    std::string vif(w);
    // The dot belongs to the compared prefix, so for wlan1 a word such as "wlan10.1" is refused
    // although it begins with the same letters.
    if (!valid_ifname(vif) || vif.compare(0, strlen(dev) + 1, std::string(dev) + ".")) {
      zo_loginfo(tag, "%s_vifs: '%s' is not an interface of %s, skipped", dev, vif.c_str(), dev);
      vif.clear();
    }
    out.push_back(vif);
  }
  return out;
}

void led_radio(const char *dev, int wlan0_led, int wlan1_led, int state) {
  if (!strcmp(dev, "wlan0")) led_control(wlan0_led, state);
  if (!strcmp(dev, "wlan1")) led_control(wlan1_led, state);
}

// "iw dev <if> set freq" in the forms iw takes: the HT keyword, or the width and centre(s).
void set_freq(const char *dev, int freq, const std::string &ht, int center, int center2) {
  std::string f = std::to_string(freq);
  // NOHT, HT20, HT40+ and HT40- pass to iw unchanged. The last branch cuts the three letters
  // "MHz", so "80MHz" at 5180 with centre 5210 becomes "freq 5180 80 5210"; it depends on the
  // exact spelling gethtmode returns.
  if (ht == "NOHT" || ht.compare(0, 2, "HT") == 0)
    eval_va("iw", "dev", dev, "set", "freq", f, ht);
  else if (ht == "80+80MHz")
    eval_va("iw", "dev", dev, "set", "freq", f, "80+80", std::to_string(center), std::to_string(center2));
  else
    eval_va("iw", "dev", dev, "set", "freq", f, ht.substr(0, ht.size() - 3), std::to_string(center));
}

// Centre of the channel ifname is set to, with the side of the secondary channel applied.
int centre_freq(const char *ifname, int freq) {
  // Channel numbers are 5 MHz apart: index 6 with sign 1 moves 5180 to 5210, while sign -1 would
  // put the centre below the control frequency. The starting values leave freq unchanged.
  int sign = 1, index = 0;
  get_channeloffset(ifname, &sign, &index);
  return freq + 5 * index * sign;
}

void set_compression(const char *ifname) {
  static const char *const algo[] = {nullptr, "lzo", "lzma", "lz4", "zstd"};
  // The setting doubles as the index into algo: 2 selects lzma. Zero and values from 5 up turn
  // compression off, so the null first entry never reaches iw.
  long fc = setting_int(tag, strprintf("%s_fc", ifname), 0, 1000, 0);
  if (fc >= 1 && fc <= 4) {
    long th = setting_int(tag, strprintf("%s_fc_th", ifname), 0, 65535, 512);
    eval_va("iw", "dev", ifname, "set", "compr", algo[fc], std::to_string(th));
  } else {
    eval_va("iw", "dev", ifname, "set", "compr", "off");
  }
}

// The argument list holds pointers into the local strings, which must stay alive and unchanged
// until _log_evalpid returns. An empty bridge name counts as no bridge, so callers may pass the
// text of an empty std::string. The configuration must have been written by setupSupplicant
// beforehand.
void start_supplicant(const char *ifname, const char *bridge, const char *hostapd_ctrl, bool pidfile) {
  std::string pid = strprintf("/var/run/%s_wpa_supplicant.pid", ifname);
  std::string conf = strprintf("/tmp/%s_wpa_supplicant.conf", ifname);
  std::string iface = strprintf("-i%s", ifname);
  std::vector<const char *> argv{"wpa_supplicant"};
  if (pidfile) {
    argv.push_back("-P");
    argv.push_back(pid.c_str());
  }
  if (bridge && *bridge) {
    argv.push_back("-b");
    argv.push_back(bridge);
  }
  argv.push_back(supplicant_debug_flags(ifname));
  argv.push_back("-Dnl80211");
  argv.push_back(iface.c_str());
  if (hostapd_ctrl) {
    argv.push_back("-H");
    argv.push_back(hostapd_ctrl);
  }
  argv.push_back("-c");
  argv.push_back(conf.c_str());
  argv.push_back(nullptr);
  pid_t child;
  _log_evalpid(argv.data(), nullptr, 0, &child);
}

// hostapd makes its control socket once it runs; wpa_supplicant's -H needs it. Waits a bounded
// time, and not at all once no hostapd is left to make it.
bool wait_for_socket(const std::string &path) {
  // 250 rounds of 20 ms put the ceiling at about 5 seconds.
  timespec step{0, 20 * 1000 * 1000};
  for (int i = 0; i < 250; i++) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    // The first 10 rounds, about 200 ms, do not look for the process, which gives a freshly
    // launched hostapd time to show up. After that a missing process ends the wait early.
    if (i >= 10 && pidof("hostapd") < 0) break;
    nanosleep(&step, nullptr);
  }
  zo_loginfo(tag, "hostapd's control socket %s did not appear", path.c_str());
  return false;
}

// The interface is up and without an address before it joins. If getBridge names no bridge it
// stays up but unattached.
void bridge_port(const char *ifname) {
  eval_va("ifconfig", ifname, "0.0.0.0", "up");
  std::string br = getBridge(ifname);
  if (!br.empty()) br_add_interface(br.c_str(), ifname);
}

// The country of wlan0 serves the whole system; a name without an ISO code falls back to "DE".
std::string reg_code() {
  const char *code = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
  return code && *code ? code : "DE";
}

// The regulatory domain is system-wide and not per radio, so start_configurewifi calls this around
// its radio loop and not inside it.
void set_regdomain() {
  eval_va("iw", "reg", "set", "00");
  eval_va("iw", "reg", "set", reg_code());
}

// One nl80211 radio as configurewifi works on it.
struct radio_run {
  // dev and phy point into these two strings, so the strings must be declared first: members are
  // initialised in declaration order. A copy of the struct would still point at the source's text,
  // so pass it by reference.
  std::string dev_name, phy_name;
  const char *dev, *phy;
  // mode stays null until configure_mac80211 fills mode_word and points mode at it. No step that
  // reads mode may run earlier, and changing mode_word afterwards would invalidate the pointer.
  std::string mode_word;
  const char *mode;
  const radio_caps &caps;
  std::vector<std::string> vifs;
  explicit radio_run(int n)
      : dev_name(strprintf("wlan%d", n)), phy_name(strprintf("phy%d", get_ath9k_phy_idx(n))),
        dev(dev_name.c_str()), phy(phy_name.c_str()), mode(nullptr), caps(mac80211_caps(dev)) {}
};

// Antennas: a configured mask the radio does not have falls back to what it has.
void set_antennas(const char *dev) {
  uint32_t rx = mac80211_get_avail_rx_antenna(dev), tx = mac80211_get_avail_tx_antenna(dev);
  std::string rxkey = strprintf("%s_rxantenna", dev), txkey = strprintf("%s_txantenna", dev);
  if (!rx && !tx) {
    // (nothing known of the radio: the settings stay as they are)
  } else if (!nvram_empty(rxkey.c_str()) && !nvram_empty(txkey.c_str())) {
    // Quiet: the corrected mask written back is the record.
    std::optional<long> want_rx = setting_int(nullptr, rxkey, 0, long(rx));
    // The mask the radio reports is also the upper limit: with 3 available, a setting of 7 is
    // refused and tx keeps the 3 it started with.
    std::optional<long> want_tx = setting_int(nullptr, txkey, 0, long(tx));
    bool corrected = !want_rx || !want_tx;
    if (want_rx) rx = uint32_t(*want_rx);
    if (want_tx) tx = uint32_t(*want_tx);
    // One refused value rewrites both keys; the accepted one is written back with the value it
    // already had.
    if (corrected) {
      nvram_set(txkey.c_str(), std::to_string(tx).c_str());
      nvram_set(rxkey.c_str(), std::to_string(rx).c_str());
    }
  } else {
    default_fill(txkey, std::to_string(tx).c_str());
    default_fill(rxkey, std::to_string(rx).c_str());
  }
  // With both masks zero the driver keeps its own choice of antennas.
  if (tx || rx) mac80211_set_antennas(dev, tx, rx);
}

// The radio's own interface in its mode; true for an ad-hoc network joined here.
bool add_radio_interface(const radio_run &r) {
  const char *dev = r.dev, *phy = r.phy, *mode = r.mode;
  std::string ssid = nvram_nget("%s_ssid", dev);
  // Despite the key's name the value is used as a frequency in MHz, and it is 0 when unset.
  int freq = int(setting_int(tag, strprintf("%s_channel", dev), 0, 7125, 0));
  // Access point modes also start out as managed interfaces, because hostapd switches the type
  // itself when it takes the interface over.
  if (one_of(mode, {"ap", "wdsap", "apup", "sta", "wet"})) {
    eval_va("iw", phy, "interface", "add", dev, "type", "managed");
  } else if (!strcmp(mode, "wdssta") || !strcmp(mode, "wdssta_mtik")) {
    eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on", "mtikwds",
            !strcmp(mode, "wdssta_mtik") ? "on" : "off");
  } else if (!strcmp(mode, "mesh")) {
    default_fill(strprintf("%s_akm", dev), "disabled");
    std::string ht = gethtmode(dev);
    // A mesh with a psk type is created without its mesh_id so that joining is left to
    // wpa_supplicant; an open mesh carries the id from the start.
    if (nvhas(strprintf("%s_akm", dev).c_str(), "psk") || nvhas(strprintf("%s_akm", dev).c_str(), "psk2") ||
        nvhas(strprintf("%s_akm", dev).c_str(), "psk3"))
      eval_va("iw", phy, "interface", "add", dev, "type", "mp");
    else
      eval_va("iw", phy, "interface", "add", dev, "type", "mp", "mesh_id", ssid);
    set_freq(dev, freq, ht, centre_freq(dev, freq), int(setting_int(tag, strprintf("%s_channel2", dev), 0, 7125, 0)));
  } else {
    // Modes without a branch above end here, infra and tdma among them. The interface has to be up
    // before the join, and the true result is handed on to setupSupplicant as the ad-hoc flag.
    eval_va("iw", phy, "interface", "add", dev, "type", "ibss");
    eval_va("ifconfig", dev, "up");
    std::string ht = gethtmode(dev);
    // ibss join takes the width as a keyword only (and no wider one than 80 MHz).
    if (ht == "160MHz" || ht == "80+80MHz") ht = "80MHz";
    eval_va("iw", "dev", dev, "ibss", "join", ssid, std::to_string(freq), ht);
    return true;
  }
  return false;
}

// What the authenticators of a radio were given.
struct authenticator_files {
  // The flags start as false and turn true only when a configuration was produced, so skipped or
  // refused entries are never started. vif_supplicant runs parallel to radio_run::vifs by index.
  bool hostapd = false, supplicant = false;
  std::vector<bool> vif_supplicant;
};

// The radio's station or access point, then each vif: wpa_supplicant's files as they go, hostapd's
// sections gathered into its one file.
authenticator_files write_authenticator_files(const radio_run &r, bool adhoc) {
  const char *dev = r.dev, *phy = r.phy, *mode = r.mode;
  const std::vector<std::string> &vifs = r.vifs;
  authenticator_files files;
  files.vif_supplicant.assign(vifs.size(), false);
  hostapd_header header;
  std::string hostap_text;
  // Appends one section and reports whether there was one. The order of calls is the order in the
  // file, where hostapd takes the first section as the main interface. The same header object goes
  // into each call.
  auto add_section = [&](int first, int k) {
    std::optional<std::string> section = hostapd_conf(dev, first, k, r.caps, header);
    if (section) hostap_text += *section;
    return section.has_value();
  };
  bool first_ap;
  if (station_class(mode)) {
    // Plain sta takes its cloned address from def_hwaddr, the other station modes from
    // def_whwaddr. It is set here, before any daemon runs on the interface.
    const char *clone_key = !strcmp(mode, "sta") ? "def_hwaddr" : "def_whwaddr";
    const char *clone = nvram_safe_get(clone_key);
    if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00"))
      set_hwaddr(dev, clone);
    files.supplicant = setupSupplicant(dev, adhoc);
    // A station radio has no hostapd section of its own, so its first accepted vif opens the file.
    first_ap = true;
  } else {
    files.hostapd = add_section(1, 0);
    // (a radio whose own section was left out lets its first vif start the file)
    first_ap = !files.hostapd;
  }

  for (size_t i = 0; i < vifs.size(); i++) {
    const char *vif = vifs[i].c_str();
    int k = int(i) + 1;
    if (!*vif || vif_disabled(vif)) continue;
    if (nvram_nmatch("mesh", "%s_mode", vif)) {
      std::string akm = strprintf("%s_akm", vif);
      if (nvhas(akm.c_str(), "psk") || nvhas(akm.c_str(), "psk2") || nvhas(akm.c_str(), "psk3"))
        eval_va("iw", phy, "interface", "add", vif, "type", "mp");
      else
        eval_va("iw", phy, "interface", "add", vif, "type", "mp", "mesh_id", nvram_nget("%s_ssid", vif));
      files.vif_supplicant[i] = setupSupplicant(vif, 0);
    } else {
      // Until a section has opened the file, the vif is created by hand; hostapd creates the
      // interfaces of the sections that follow. If a section is left out, first_ap stays true and
      // the next vif is tried as the opener.
      if (first_ap) eval_va("iw", phy, "interface", "add", vif, "type", "managed");
      if (add_section(first_ap, k)) {
        files.hostapd = true;
        first_ap = false;
      }
    }
    set_compression(vif);
    setRTS(vif);
  }
  set_compression(dev);
  std::string conf = strprintf("/tmp/%s_hostap.conf", dev);
  // The file can hold passphrases, hence mode 0600. A failed write clears the flag, so hostapd is
  // not launched on a missing or partial file.
  if (files.hostapd && write_file(conf.c_str(), hostap_text, 0600) != 0) files.hostapd = false;
  return files;
}

// Starts hostapd and wpa_supplicant for the radio: a station's access points wait for its uplink.
void start_authenticators(const radio_run &r, const authenticator_files &files) {
  const char *dev = r.dev, *mode = r.mode;
  const std::vector<std::string> &vifs = r.vifs;
  bool hostap_written = files.hostapd, supplicant_written = files.supplicant;
  std::string conf = strprintf("/tmp/%s_hostap.conf", dev);
  std::string bridge = port_bridged(dev) ? getBridge(dev) : std::string();
  if (station_class(mode)) {
    // j becomes the position of the first enabled ap or wdsap vif, or failing that of the last
    // enabled vif, and stays 0 when none is enabled. An unset mode counts as ap. Modes mesh, ap,
    // ap give j = 2.
    int j = 0;
    for (size_t i = 0; i < vifs.size(); i++) {
      const char *vif = vifs[i].c_str();
      if (!*vif || vif_disabled(vif)) continue;
      const char *vmode = nvram_default_nget("ap", "%s_mode", vif);
      if (!strcmp(vmode, "ap") || !strcmp(vmode, "wdsap")) {
        j = int(i) + 1;
        break;
      }
      j = int(i) + 1;
    }
    bool brmode = one_of(mode, {"wdssta", "wdssta_mtik", "wet", "mesh"});
    if (!supplicant_written) zo_loginfo(tag, "%s: no wpa_supplicant configuration, not started", dev);
    if (j == 0) {
      // With no enabled vif there is no hostapd to coordinate with, so no control path is passed.
      // A tdma radio gets no wpa_supplicant here.
      if (strcmp(mode, "tdma") && supplicant_written) start_supplicant(dev, brmode ? bridge.c_str() : nullptr, nullptr, true);
    } else if (!strcmp(mode, "mesh") || !strcmp(mode, "infra")) {
      // The order depends on the mode: infra starts hostapd before wpa_supplicant, mesh after it.
      // Neither uses the control socket.
      if (!strcmp(mode, "infra") && hostap_written) do_hostapd(conf.c_str(), dev);
      if (supplicant_written) start_supplicant(dev, bridge.c_str(), nullptr, true);
      if (!strcmp(mode, "mesh") && hostap_written) do_hostapd(conf.c_str(), dev);
    } else {
      std::string ctrl = strprintf("/var/run/hostapd/%s.%d", dev, j);
      // hostapd goes first because wpa_supplicant is given its control socket. A wait that runs
      // out is only logged, and wpa_supplicant is started all the same.
      if (hostap_written && do_hostapd(conf.c_str(), dev)) wait_for_socket(ctrl);
      if (supplicant_written) start_supplicant(dev, brmode ? bridge.c_str() : nullptr, ctrl.c_str(), true);
    }
  } else if (hostap_written) {
    do_hostapd(conf.c_str(), dev);
  } else {
    zo_loginfo(tag, "%s: no hostapd configuration, not started", dev);
  }
}

// The radio and its vifs on their bridges or with their own addresses.
void attach_ports(const radio_run &r, const authenticator_files &files) {
  const char *dev = r.dev, *mode = r.mode;
  const std::vector<std::string> &vifs = r.vifs;
  // A plain sta gets an address only when it is not bridged; a bridged one is left alone here.
  if (!strcmp(mode, "sta")) {
    if (!port_bridged(dev)) address_interface(dev);
  } else if (port_bridged(dev)) {
    bridge_port(dev);
    eval_va("ifconfig", dev, "0.0.0.0", "up");
  } else {
    address_interface(dev);
  }

  for (size_t i = 0; i < vifs.size(); i++) {
    const char *vif = vifs[i].c_str();
    if (!*vif || vif_disabled(vif)) continue;
    const char *vmode = nvram_nget("%s_mode", vif);
    // Mesh vifs get their wpa_supplicant here and not in start_authenticators, and without a pid
    // file. Neither they nor sta vifs are bridged or addressed by this loop.
    if (!strcmp(vmode, "mesh")) {
      std::string vbr = port_bridged(vif) ? getBridge(vif) : std::string();
      if (files.vif_supplicant[i]) start_supplicant(vif, vbr.c_str(), nullptr, false);
    } else if (!strcmp(vmode, "sta")) {
    } else if (port_bridged(vif)) {
      bridge_port(vif);
    } else {
      address_interface(vif);
    }
  }
}

// The WDS links of an access point: <dev>_wds<i>_if to the peer <dev>_wds<i>_hwaddr.
void add_wds_links(const char *dev, const char *phy) {
  for (int i = 1; i <= 10; i++) {
    std::string wdsif = nvram_nget("%s_wds%d_if", dev, i);
    const char *hw = nvram_nget("%s_wds%d_hwaddr", dev, i);
    // An empty enable setting counts as off, because the default "0" is filled in only later, by
    // the last WDS loop of start_configurewifi.
    if (wdsif.empty() || nvram_nmatch("0", "%s_wds%d_enable", dev, i) || !*nvram_nget("%s_wds%d_enable", dev, i) ||
        !*hw)
      continue;
    std::string key = strprintf("%s_wds%d_if", dev, i);
    // Both values become command arguments, so they are parsed first. If either is refused, this
    // link alone is skipped.
    std::optional<std::string> name = parse_ifname(wdsif, {tag, key.c_str()});
    std::string hwkey = strprintf("%s_wds%d_hwaddr", dev, i);
    std::optional<mac_addr> peer = parse_mac_addr(hw, {tag, hwkey.c_str()});
    if (!name || !peer) continue;
    // The peer is set before the link comes up. Addresses and bridge membership follow at the end
    // of start_configurewifi.
    eval_va("iw", phy, "interface", "add", *name, "type", "wds");
    eval_va("iw", "dev", *name, "set", "peer", peer->text());
    eval_va("ifconfig", *name, "0.0.0.0", "up");
  }
}

// The order is binding: the mode must be known before the interface is added, the interface must
// exist before its address is read, and the files must be written before the daemons start. A
// disabled radio returns after the first LED step, without an interface, vifs or WDS links.
void configure_mac80211(int n) {
  radio_run r(n);
  const char *dev = r.dev, *phy = r.phy;
  zo_debug(3, "mac80211: start %s\n", "configure_single_ath9k");
  fprintf(stderr, "ath9k configure_single: %s %s\n", phy, dev);

  led_radio(dev, 11, 12, 1);
  bool disabled = !strcmp(nvram_default_get(strprintf("%s_net_mode", dev).c_str(), "mixed"), "disabled");
  if (disabled) return;
  led_radio(dev, 11, 12, 0);

  const char *qam = nvram_nmatch("1", "%s_turbo_qam", dev) ? "1" : "0";
  for (const char *sub : {"ath10k/", "mt76/", "brcmfmac/", ""})
    writeproc(strprintf("/sys/kernel/debug/ieee80211/%s/%sturboqam", phy, sub).c_str(), qam);
  set_antennas(dev);

  r.mode_word = nvram_default_get(strprintf("%s_mode", dev).c_str(), "ap");
  r.mode = r.mode_word.c_str();
  bool adhoc = add_radio_interface(r);

  std::string mac = get_hwaddr(dev);
  if (!mac.empty() && nvram_nmatch("", "%s_hwaddr", dev)) nvram_nset(mac.c_str(), "%s_hwaddr", dev);
  // A zero or negative distance selects iw's "auto"; an unset one gives 500.
  long distance = setting_int(tag, strprintf("%s_distance", dev), -1000000, 1000000, 500);
  eval_va("iw", "phy", phy, "set", "distance", distance > 0 ? std::to_string(distance) : std::string("auto"));
  eval_va("iw", "dev", dev, "set", "power_save", "off");
  setRTS(dev);

  r.vifs = radio_vifs(dev);
  authenticator_files files = write_authenticator_files(r, adhoc);

  int bw = int(radio_channel_width(dev));
  // The width is held between 2 and 20 before it goes to chanbw, so 40 is written as 20 and 1 as
  // 2.
  bw = bw < 2 ? 2 : bw > 20 ? 20 : bw;
  writeproc(strprintf("/sys/kernel/debug/ieee80211/%s/ath9k/chanbw", phy).c_str(), std::to_string(bw).c_str());
  // The setting is in dBm while iw takes hundredths of that, so the default 16 becomes 1600.
  std::string power = std::to_string(setting_int(tag, strprintf("%s_txpwrdbm", dev), 0, 50, 16) * 100);
  eval_va("iw", "phy", phy, "set", "txpower", "fixed", power);

  start_authenticators(r, files);
  attach_ports(r, files);
  if (ap_mode(r.mode)) add_wds_links(dev, phy);
  // Power is applied again, now to the interface, once the daemons have been started.
  eval_va("iw", "dev", dev, "set", "txpower", "fixed", power);
  if (is_ath9k(dev))
    writeproc(strprintf("/sys/kernel/debug/ieee80211/%s/ath9k/ani", phy).c_str(),
              std::to_string(setting_int(tag, strprintf("%s_intmit", dev), -1, 10, 1)).c_str());
  if (has_airtime_fairness(dev))
    writeproc(strprintf("/sys/kernel/debug/ieee80211/%s/airtime_flags", phy).c_str(),
              nvram_default_ngeti(1, "%s_atf", dev) == 1 ? "3" : "0");
  zo_debug(3, "mac80211: leave %s\n", "configure_single_ath9k");
}

}  // namespace

// Returns string literals, so start_supplicant can keep the pointer in its argument list. -B is
// part of each variant and sends wpa_supplicant to the background.
const char *supplicant_debug_flags(const char *ifname) {
  const char *d = nvram_nget("%s_wpa_debug", ifname);
  if (!strcmp(d, "1")) return "-Bds";
  if (!strcmp(d, "2")) return "-Bdds";
  if (!strcmp(d, "3")) return "-Bddds";
  return "-B";
}

// The returned words are an interface to set_freq and to "ibss join"; a new spelling has to be
// handled there too.
std::string gethtmode(const char *ifname) {
  zo_debug(3, "mac80211: start %s\n", "gethtmode");
  int w = channel_width_code(ifname);
  const char *net = nvram_nget("%s_net_mode", ifname);
  static const char *const ht_modes[] = {"ng-only", "na-only", "n2-only", "n5-only", "axg-only",
                                          "ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed"};
  bool ht = false;
  for (const char *m : ht_modes)
    if (!strcmp(net, m)) ht = true;
  std::string out;
  // Checked before the width, because 802.11n does not allow WEP with HT rates: a radio set to 80
  // MHz with wep still gets NOHT.
  if (!ht || nvram_nmatch("wep", "%s_akm", ifname)) out = "NOHT";
  else if (w == 8080) out = "80+80MHz";
  else if (w == 160) out = "160MHz";
  else if (w == 80) out = "80MHz";
  else if (w == 40) {
    const char *sb = nvram_default_nget("luu", "%s_nctrlsb", ifname);
    // An unset side counts as "luu" and so gives HT40-. Only "ull" and "upper" put the secondary
    // channel above.
    out = !strcmp(sb, "ull") || !strcmp(sb, "upper") ? "HT40+" : "HT40-";
  } else
    out = "HT20";
  zo_debug(3, "mac80211: leave %s\n", "gethtmode");
  return out;
}

// Fills in the defaults first, so the settings exist even for an interface that never uses RTS.
// The threshold is limited to 0 through 2347, and any wlan_rts value other than "1" turns it off.
void setRTS(const char *ifname) {
  zo_debug(3, "mac80211: start %s\n", "setRTS");
  default_fill(strprintf("%s_protmode", ifname), "None");
  default_fill(strprintf("%s_rts", ifname), "0");
  default_fill(strprintf("%s_rtsvalue", ifname), "500");
  if (nvram_nmatch("1", "%s_rts", ifname))
    eval_va("iwconfig", ifname, "rts",
            std::to_string(setting_int(tag, strprintf("%s_rtsvalue", ifname), 0, 2347, 500)));
  else
    eval_va("iwconfig", ifname, "rts", "off");
  zo_debug(3, "mac80211: leave %s\n", "setRTS");
}

void configure_single_ath9k(int radio) {
  std::string dev = strprintf("wlan%d", radio);
  led_radio(dev.c_str(), 17, 18, 1);
  if (is_mac80211(dev.c_str()))
    configure_mac80211(radio);
  else
    configure_legacy_radio(radio);
  // Written after either path, also for a disabled radio. start_configurewifi removes it before
  // the call, so its presence marks a pass that has returned.
  touch_file(strprintf("/tmp/%s_configured", dev.c_str()).c_str());
}

void start_configurewifi(void) {
  // Drivers come first because the device count depends on them, and the old interfaces must be
  // gone before new ones with the same names are added.
  start_wifi_drivers();
  const char *sfe = nvram_safe_get("sfe");
  writeproc("/proc/sys/dev/nss/general/redirect", !strcmp(sfe, "3") || !strcmp(sfe, "5") ? "1" : "0");
  invalidate_channelcache();
  start_deconfigurewifi();
  int count = getdevicecount();

  bool reg = false;
  for (int i = 0; i < count && !reg; i++)
    if (is_mac80211(strprintf("wlan%d", i).c_str())) reg = true;
  if (reg) set_regdomain();

  for (int i = count - 1; i >= 0; i--) {
    remove_file(strprintf("/tmp/wlan%d_configured", i).c_str());
    configure_single_ath9k(i);
  }
  // Set a second time after the radios have been configured, as the first call came before their
  // interfaces existed.
  if (reg) set_regdomain();

  for (int i = 0; i < count; i++) {
    std::string p = std::to_string(setting_int(tag, strprintf("wlan%d_txpwrdbm", i), 0, 50, 16) * 100);
    eval_va("iw", "phy", strprintf("phy%d", get_ath9k_phy_idx(i)), "set", "txpower", "fixed", p);
  }
  invalidate_channelcache();
  killall("roaming_daemon", SIGKILL);

  for (int i = 0; i < count; i++) {
    std::string en = strprintf("wlan%d_br1_enable", i);
    default_fill(en, "0");
    default_fill(strprintf("wlan%d_br1_ipaddr", i), "0.0.0.0");
    default_fill(strprintf("wlan%d_br1_netmask", i), "255.255.255.0");
    if (!nvram_matchi(en.c_str(), 1)) continue;
    // br1 is rebuilt from nothing for each radio that enables it, so the last enabled radio
    // decides its address.
    ifconfig("br1", 0, nullptr, nullptr);
    br_del_bridge("br1");
    br_add_bridge("br1");
    br_set_stp_state("br1", getBridgeSTP("br1"));
    br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
    br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
    const char *ip = ipv4_setting(tag, strprintf("wlan%d_br1_ipaddr", i).c_str());
    const char *mask = ipv4_setting(tag, strprintf("wlan%d_br1_netmask", i).c_str());
    if (ip && mask && strcmp(ip, "0.0.0.0")) {
      ifconfig("br1", IFUP, ip, mask);
      br_set_stp_state("br1", getBridgeSTP("br1"));
    }
  }

  for (int i = 0; i < count; i++) {
    for (int k = 1; k <= 10; k++) {
      std::string en = strprintf("wlan%d_wds%d_enable", i, k);
      default_fill(en, "0");
      std::string key = strprintf("wlan%d_wds%d_if", i, k);
      if (nvram_empty(key.c_str())) continue;
      std::optional<std::string> wds = parse_ifname(nvram_safe_get(key.c_str()), {tag, key.c_str()});
      if (!wds) continue;
      const char *w = wds->c_str();
      // The link is brought down whatever its enable value, so 0 leaves it down. Then 1 gives it
      // its own address, 2 puts it on br1 and 3 on the bridge getBridge names.
      ifconfig(w, 0, nullptr, nullptr);
      int enable = nvram_geti(en.c_str());
      if (enable == 1) {
        const char *ip = ipv4_setting(tag, strprintf("wlan%d_wds%d_ipaddr", i, k).c_str());
        const char *mask = ipv4_setting(tag, strprintf("wlan%d_wds%d_netmask", i, k).c_str());
        if (!ip || !mask) continue;
        char bcast[32];
        zo_snprintf(bcast, sizeof(bcast), "%s", ip);
        if (!get_broadcast(bcast, sizeof(bcast), mask)) continue;
        eval_va("ifconfig", w, ip, "broadcast", bcast, "netmask", mask, "up");
      } else if (enable == 2 && nvram_nmatch("1", "wlan%d_br1_enable", i)) {
        // Needs br1 to exist already, which is why the bridge loop has to run before this one.
        eval_va("ifconfig", w, "up");
        br_add_interface("br1", w);
      } else if (enable == 3) {
        ifconfig(w, IFUP, nullptr, nullptr);
        std::string br = getBridge(w);
        if (!br.empty()) br_add_interface(br.c_str(), w);
      }
    }
  }

  std::string mac = get_hwaddr("wlan0");
  if (!mac.empty()) nvram_set("wl0_hwaddr", mac.c_str());
  set_lan_hwaddr(nvram_safe_get("lan_ifname"));
  eval_va("startservice", "resetleds", "-f");
  for (int m = 0; m < 3; m++)
    writeproc(strprintf("/sys/kernel/debug/ieee80211/phy%d/ath11k/ext_rx_stats", m).c_str(), "1");
}
