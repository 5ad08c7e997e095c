// The site-survey table and the decoding of what access points announce. Everything here is a pure
// function of bytes: scan results come from any station in range, so every length is checked
// against what remains before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One network as the web interface reads it from /tmp/site_survey.
struct survey_record {
  std::string ssid;       // at most 32 bytes
  uint8_t bssid[6] = {};
  uint16_t channel = 0;   // low byte the channel number, high bits the width flags
  uint16_t frequency = 0; // MHz; 0 ends the table
  int16_t signal = 0, noise = 0;
  uint16_t beacon_period = 0, capability = 0;
  uint16_t flags = 0;     // 0x01 mesh, 0x02 HT, 0x04 VHT, 0x08 HT with secondary, 0x40 HE; 16, 32 vendor
  std::string words;      // blank-separated, each once, at most survey_words_max bytes
  uint32_t rate = 0;
  uint8_t dtim = 0;
  uint64_t active = 0, busy = 0;
  int16_t stations = -1;  // -1 unknown
  std::string name;       // access point name from a vendor element, at most 15 bytes
  bool mesh_id_seen = false;  // a mesh ID names the network even when an SSID follows
};

constexpr size_t survey_record_size = 248;
constexpr size_t survey_max_records = 256;
constexpr size_t survey_table_size = survey_record_size * survey_max_records;  // 63488
constexpr size_t survey_words_max = 127;  // the 128-byte field keeps its NUL

// Adds word to the record text unless it is there already (as a whole word) or would not fit whole.
void survey_add_word(survey_record &rec, std::string_view word);

// Decodes an information element list (id, length, data ...) of a scan result into rec. An element
// that claims more than remains ends the walk; an element outside its table bounds is passed over.
// The rate value gathered is added to rec.rate.
void survey_decode_ies(const uint8_t *ies, size_t len, survey_record &rec);

// Suite decoding of an RSN (is_rsn) or WPA element body (after the vendor OUI and type for WPA).
void survey_decode_suites(const uint8_t *data, size_t len, bool is_rsn, survey_record &rec);

// Rate value from the 16-byte MCS set of an HT capabilities element (150/300/450/600, or 0).
uint32_t survey_ht_rate(const uint8_t *mcs16);

// The 248 bytes of a record, numbers in the host's byte order (the reader is on the same host).
void survey_encode(const survey_record &rec, uint8_t *out);
// Reads one record back from 248 bytes.
survey_record survey_decode_record(const uint8_t *in);
// The whole table: the first 256 records, the rest zero (a zero frequency ends it).
std::string survey_table(const std::vector<survey_record> &recs);
// The readable dump of a table, one line per record up to the end mark.
std::string survey_dump_text(std::string_view table);

// The legacy driver's scan results: a run of entries, each a 64-byte header (host byte order)
//   0 u16 entry length (header, SSID and elements, padded)   2 u16 frequency (MHz)
//   4 u16 channel flags   6 u8 noise   7 u8 signal over noise   8 u8 beacon interval   9 pad
//  10 u16 capability   12 u8 ERP   13 6 bytes BSSID   19 u8 rate count   20 15 bytes rates
//  35 u8 SSID length   36 u16 element length   38 u16 rate   40 u64 active time   48 u64 busy time
//  56 8 bytes pad
// then the SSID and the elements. At most 256 entries are taken; an entry that is shorter than its
// header, SSID and elements, or longer than what remains, ends the walk.
constexpr size_t legacy_entry_header = 64;
std::vector<survey_record> survey_legacy_walk(const uint8_t *buf, size_t len);

// nl80211 replies (generic netlink attributes, host byte order), parsed with minimum lengths: an
// attribute shorter than its type needs counts as absent.
enum survey_bss_result { bss_ok, bss_missing, bss_bad_nest, bss_no_bssid };
// A scan reply: the BSS attribute's BSSID, frequency, beacon interval, capability, signal (mBm to
// dBm) and elements (the probe response's, else the beacon's) into rec.
survey_bss_result survey_parse_bss(const uint8_t *attrs, size_t len, survey_record &rec);
// A survey reply: false without survey information or frequency. noise -95 when not given; active
// and busy times only when both are given (64-bit, or 32-bit from an older kernel), else 0.
struct survey_channel {
  uint32_t freq = 0;
  int noise = -95;
  uint64_t active = 0, busy = 0;
  bool in_use = false;  // the channel the interface is on
};
bool survey_parse_channel(const uint8_t *attrs, size_t len, survey_channel &out);
// A station reply: its address and, when given, its signal in dBm.
bool survey_parse_station(const uint8_t *attrs, size_t len, uint8_t mac[6], int *signal, bool *has_signal);
