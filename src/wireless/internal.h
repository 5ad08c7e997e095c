// What the files of the wireless folder share with each other: the radio steps, the authenticator
// file builders and the values they write. Other folders include wireless/wireless.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values.h"
#include "wireless/survey_ie.h"
#include "wireless/wireless.h"

struct radio_caps;

void start_wifi_drivers(void);

// ---- deconfigure.cpp ----
void start_deconfigurewifi(void);
// Removes the network interfaces of phy ("phy1"), or of every phy when null.
void delete_ath9k_devices(const char *phy);

// ---- watchdog.cpp ----
// The watchdog's decision for one interface; mode 0 check, 1 force, 2 if needed.
void check_daemon(const char *ifname, int mode);
void check_all_daemons(int mode);

// ---- radio_up.cpp ----
// (Re)starts hostapd for a radio on conffile; false when the file is missing or the start failed.
bool do_hostapd(const char *conffile, const char *ifname);
// Gives an interface its own address: MTU, queue length, <if>_ipaddr / <if>_netmask.
void address_interface(const char *ifname);

// ---- configurewifi.cpp ----
void start_configurewifi(void);
void configure_single_ath9k(int radio);
std::string gethtmode(const char *ifname);
void setRTS(const char *ifname);
// "-B", "-Bds", ... from <if>_wpa_debug.
const char *supplicant_debug_flags(const char *ifname);

// ---- channels.cpp ----
// <if>_channelbw as every step reads it: 20 MHz when unset or refused (logged).
channel_width radio_channel_width(const char *ifname);
// Its MHz for nl80211: 5, 10, 20 (also for 2), 40 (also 20/40), 80, 160, 8080 (80+80).
int channel_width_code(const char *ifname);
// The HT40 word ("HT40+" / "HT40-") for the channel of ifname at its width, with the sign s of the
// centre's side and its distance i in 5 MHz steps from the control channel (centre = f + 5·i·s).
std::string get_channeloffset(const char *ifname, int *sign, int *index);
// Same for a frequency and a width in MHz (20, 40, 80, 160; 8080 as 80); nctrlsb: "upper"/"ull" puts
// a 2.4 GHz secondary channel above.
std::string channel_offset(int freq, int width, std::string_view nctrlsb, int *sign, int *index);
int ieee80211_mhz2ieee(int freq);
// ISO 3166 code of a regulatory domain name ("UNITED_STATES" gives "US"); "" when unknown.
const char *getIsoName(const char *name);
// Flag bits of the positions a channel may take in a wider channel of width w (see the autochannel
// table): 40: 0x08 lower, 0x10 upper; 80: 0x04, 0x08, 0x10, 0x20 by quarter; 160: 0x01..0x80 by
// eighth. Only positions whose whole block is in freqs count.
unsigned channel_position_flags(int freq, int width, const std::vector<int> &freqs);
struct autochannel_result {
  int freq = 0;
  unsigned flags = 0;
};
// The least busy usable channel of the survey for width w (0: none found).
autochannel_result mac80211autochannel(const char *ifname, int width);

// ---- wsec.cpp: values that reach the authenticator files ----
// An SSID as a hostapd line: "ssid=<text>" for 1-32 printable characters, else "ssid2=<hex>"; "" when
// it cannot be one (empty or longer than 32 bytes).
std::string hostapd_ssid_line(std::string_view ssid);
// An SSID for wpa_supplicant: "\"text\"" or hex; "" when it cannot be one.
std::string supplicant_ssid_value(std::string_view ssid);
// A quoted wpa_supplicant string ("text"), or its hex form when the text could not stand quoted.
std::string supplicant_string(std::string_view text);
// 8-63 printable characters (a passphrase) or 64 hex digits (a key).
bool valid_passphrase(std::string_view key);
bool is_hex_key(std::string_view key);
// A WEP key as hostapd and wpa_supplicant take it: 10/26/32 hex digits as they are, 5/13/16
// printable characters as their hex digits; "" when it is neither.
std::string wep_key_value(std::string_view key);
// "<lead>wep_key<n>=<hex>" for each usable key <ifname>_key1.._key4 (n from 0); a key that cannot
// be one is skipped, logged under tag. The slots written (bit n for wep_key<n>); 0 (logged) when no
// key is usable.
unsigned wep_key_lines(std::string &out, const char *ifname, const char *tag, const char *lead);
// The slot (from 0) that transmits: <ifname>_key when that slot was written, else the first written
// one (logged). slots is what wep_key_lines returned, not 0.
int wep_transmit_key(const char *ifname, const char *tag, unsigned slots);
// The 64 hex digits of the key WPA derives from a passphrase for a network name.
std::string wpa_psk_hex(std::string_view passphrase, std::string_view ssid);
// hostapd's WEP lines of bss (auth_algs, the usable keys, the default key); false when no key is
// usable (logged under tag).
bool hostapd_wep_lines(std::string &out, const char *bss, const char *tag);
// A value for a hostapd line: no control characters.
bool line_safe(std::string_view v);

// ---- hostapd.cpp ----
// What a file's radio header chose, for the sections after it: the control and second channel (MHz),
// the side and distance in 5 MHz steps of the block's centre, and the vht_capab words.
struct hostapd_header {
  int f = 0, f2 = 0, i = 6, s = 0;
  std::string vht;
};
// One section of /tmp/<dev>_hostap.conf for interface k of dev (0: dev itself). The file's first
// section opens with the radio header, which fills header for the later ones. Nothing when the
// interface is left out (logged).
std::optional<std::string> hostapd_conf(const char *dev, int first, int k, const radio_caps &caps,
                                        hostapd_header &header);
// The WPA part of a section into out; false when the interface cannot be secured as set (logged).
bool setupHostAPSecurity(std::string &out, const char *bss, int first);
std::string getCipherSuites(const char *ifname, std::string *group, bool mesh);
// Whether the akm setting (its key, "<if>_akm") names a WPA, WPA2, WPA3 or OWE suite hostapd runs.
bool hostapd_wpa_akm(const char *akm_key);

// ---- supplicant.cpp ----
// What a station's wpa_supplicant reads: its file and the certificates the file names.
struct supplicant_files {
  std::string conf;
  struct cert {
    std::string key;   // the setting that holds it
    const char *file;  // its name in /tmp/<if>/
  };
  std::vector<cert> certs;
};
// The files of a station-class interface of an nl80211 radio; nothing when it cannot be set up as
// set (logged).
std::optional<supplicant_files> supplicant_conf(const char *ifname, bool adhoc, const radio_caps &caps);
// Writes the certificates, then /tmp/<if>_wpa_supplicant.conf; false when one could not be written.
bool write_supplicant_files(const char *ifname, const supplicant_files &files);
// Both for ifname: true when written.
bool setupSupplicant(const char *ifname, int adhoc);
// The file of a radio outside nl80211 (wext), and its wpa_supplicant started on it; ssid null reads
// <if>_ssid. True when started.
bool setupLegacySupplicant(const char *ifname, const char *ssid);

// ---- site_survey.cpp (decoding in survey_ie.h) ----

// One run's nl80211 replies: the channel survey first, then the scan results, gathered into the
// table's records (at most 256; noise and load from the survey of the record's frequency).
struct survey_scan {
  // Indexed by frequency in MHz: 6 GHz channels reach 7115 MHz, anything beyond has no survey data.
  static constexpr size_t freq_slots = 7200;
  struct channel_load {
    int noise = -95;
    uint64_t active = 0, busy = 0;
  };
  std::vector<channel_load> load = std::vector<channel_load>(freq_slots);
  std::vector<survey_record> recs;
};
void survey_scan_add_channel(survey_scan &st, const uint8_t *attrs, size_t len);
// A survey_bss_result: bss_missing and bss_bad_nest are for the dump's messages.
int survey_scan_add_bss(survey_scan &st, const uint8_t *attrs, size_t len);
// The records, with the channel number taken from the frequency where no element gave it.
std::vector<survey_record> survey_scan_records(survey_scan &st);

// ---- mesh_params.cpp ----
void set_mesh_params(const char *ifname);

// ---- leds.cpp ----
// Associated stations of an access point interface (at most 170); the count, 0 when none.
int getassoclist(const char *ifname, std::vector<std::array<uint8_t, 6>> &macs);
// Of station mac on ifname: 1 its signal, 2 the noise of the channel (dBm).
int getWifiInfo(const char *ifname, const uint8_t *mac, int field);

// ---- legacy_radio.cpp: radios outside nl80211 ----
void configure_legacy_radio(int radio);
void applyNetMode(const char *ifname, const char *target);
void setScanList(const char *ifname);
void setLegacyRTS(const char *ifname);
void setLegacyRates(const char *ifname, const char *target);
void setLegacyMacFilter(const char *ifname);
bool is_bond_member(const char *ifname);
// The authenticator of one legacy access point: hostapd (driver "madwifi") or the RADIUS helper.
// False (logged) when the access point cannot be secured as set.
bool setLegacyHostAP(const char *ifname);
// /proc/sys/dev/<wifidev>/<name> := value.
void write_radio_proc(const char *wifidev, const char *name, long value);

// ---- radio_switch.cpp: radio -1 is every radio ----
void radio_off(int radio);
void radio_on(int radio);
