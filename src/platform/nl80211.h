// Radio queries: what each radio can do and which channels it may use, asked of the kernel's nl80211
// over generic netlink (libnl-genl-3), and the radio's phy in /sys/class/ieee80211.
//
// A kernel without nl80211 (or a build without libnl, RC_NL80211 off) answers every query as "nothing
// known": no band, no capability, no antenna, no channel; the first query of a process logs one line
// under "radio" saying so. A sysfs without the ieee80211 class (hw_path below) is such a kernel.
//
// The environment variable RC_BOARD_WIFI describes the radios instead (the sandbox uses it, so a test
// can be any board): blank-separated entries "wlan<n>:<word>,<word>,..." with the words
//   2ghz 5ghz            bands
//   ht vht he            802.11n / ac / ax
//   qam256               256-QAM on 2.4 GHz
//   smps_static smps_dynamic uapsd atf beacon_limit superchannel
//   driver=<name>        the kernel driver (ath9k, ath10k, mt76, ...)
//   ant=<tx>/<rx>        available antenna masks
//   ht_capa=<n> vht_capa=<n>   HT and VHT capability fields (decimal or 0x hex)
//   freqs=<f>/<f>/...    usable channel frequencies in MHz
// A radio without an entry then has nothing. Queries about "wlan<n>.<k>" answer for radio "wlan<n>".
//
// RC_BOARD_HWDIR names a folder standing in for the kernel's hardware views (hw_path): the phys of
// <dir>/sys/class/ieee80211, the PCI devices of <dir>/sys/bus/pci/devices, the device lists
// <dir>/proc/bus/pci/devices and <dir>/proc/bus/usb/devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct radio_caps {
  bool known = false;  // nl80211 or the override described the radio
  std::string driver;
  uint32_t avail_tx = 0, avail_rx = 0;
  bool band_2ghz = false, band_5ghz = false;
  bool ht = false, vht = false, he = false;
  uint16_t ht_capa = 0;
  uint32_t vht_capa = 0;
  bool qam256 = false;  // VHT rates on the 2.4 GHz band
  bool static_smps = false, dynamic_smps = false, uapsd = false, airtime_fairness = false;
  bool beacon_limit = false, superchannel = false;
  std::vector<int> freqs;  // usable (not disabled) channel frequencies, MHz, ascending
};

// path ("/sys/class/ieee80211/...", "/proc/bus/...") as this board shows it (RC_BOARD_HWDIR).
std::string hw_path(const char *path);
// Phys (/sys/class/ieee80211 entries) the kernel has now.
int count_phys(void);
// Network interfaces whose name begins with prefix ("eth").
int getifcount(const char *prefix);

// The radio of an interface ("wlan1.2" gives 1); -1 when the name names no radio.
int radio_of_ifname(const char *ifname);
// The phy index of radio n: the n-th phy of /sys/class/ieee80211 by index, else n.
int get_ath9k_phy_idx(int radio);
// The phy index of an interface: its own phy80211 link, else that of its radio.
int phy_index_of(const char *ifname);

// What the radio of ifname can do. Answers are kept for the process until invalidate_channelcache.
const radio_caps &mac80211_caps(const char *ifname);
void invalidate_channelcache(void);

uint32_t mac80211_get_avail_tx_antenna(const char *ifname);
uint32_t mac80211_get_avail_rx_antenna(const char *ifname);
// Sets the antenna masks of ifname's phy: "iw phy phy<n> set antenna <tx> <rx>".
int mac80211_set_antennas(const char *ifname, uint32_t tx, uint32_t rx);

bool has_ac(const char *ifname);
bool has_ax(const char *ifname);
bool has_2ghz(const char *ifname);
bool has_5ghz(const char *ifname);
bool has_static_smps(const char *ifname);
bool has_dynamic_smps(const char *ifname);
bool has_beacon_limit(const char *ifname);
bool has_qam256(const char *ifname);
bool has_uapsd(const char *ifname);
bool has_airtime_fairness(const char *ifname);
bool issuperchannel(const char *ifname);
bool is_ath9k(const char *ifname);

// hostapd's ht_capab words for what the radio offers, limited by the settings: "[LDPC][SHORT-GI-20]...".
std::string mac80211_get_caps(const char *ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc,
                              int smps);
// hostapd's vht_capab words likewise; "" for a radio without VHT.
std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080,
                                 bool su_bf, bool mu_bf);

// Channel load from the survey of ifname: one entry per frequency the survey reports.
struct channel_survey {
  int freq = 0;
  int noise = -95;
  uint64_t active = 0, busy = 0;
};
std::vector<channel_survey> mac80211_survey(const char *ifname);
// One survey reply's attributes into out: none without survey information and a frequency; noise
// and the times only at their full size (1, 8 and 8 bytes), else as not given.
void nl80211_survey_reply(const uint8_t *attrs, size_t len, std::vector<channel_survey> &out);
// What one message of a wiphy dump (its attributes) says of the radio, added to caps (a split dump
// tells it over several messages); caps.known is set.
void nl80211_wiphy_reply(const uint8_t *attrs, size_t len, radio_caps &caps);

// One nl80211 dump on an interface (cmd: 32 scan results, 50 survey, ...): each reply's attributes,
// as the kernel sent them, go to each(attrs, len, arg). False when nl80211 is not there or the
// request failed (replies already handed over stay handed over).
bool nl80211_dump(const char *ifname, int cmd, void (*each)(const uint8_t *attrs, size_t len, void *arg),
                  void *arg);
