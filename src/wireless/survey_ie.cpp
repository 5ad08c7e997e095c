// Site-survey records: the element decoder, the table layout and the legacy driver's result walk.
// No function here reads a byte before checking that it is inside the buffer it was given.
#include "wireless/survey_ie.h"

#include <cstdio>
#include <cstring>

#include "platform/nlattr.h"
#include "platform/strings.h"

namespace {

// Elements are little-endian on the air whatever the host is: bytes 02 01 give 0x0102. get16 below
// is for host-order data instead.
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Cuts to max first, then at the first NUL. A hidden network that sends its name as zero bytes
// therefore ends up with an empty string, as does n = 0.
void copy_text(std::string &to, const uint8_t *p, size_t n, size_t max) {
  if (n > max) n = max;
  const void *nul = memchr(p, 0, n);
  if (nul) n = size_t(static_cast<const uint8_t *>(nul) - p);
  to.assign(reinterpret_cast<const char *>(p), n);
}

bool oui_is(const uint8_t *p, uint8_t a, uint8_t b, uint8_t c) { return p[0] == a && p[1] == b && p[2] == c; }

// Takes a four-byte selector, three bytes of OUI and one of type, and the caller must have checked
// that all four are there. Null means no name, which add_name ignores.
const char *cipher_name(const uint8_t *s) {
  static const char *const names[] = {"Use group cipher suite", "WEP-40",   "TKIP",         nullptr,
                                      "CCMP",                   "WEP-104",  "AES-128-CMAC", "NO-GROUP",
                                      "GCMP-128",               "GCMP-256", "CCMP-256",     "AES-128-GMAC",
                                      "AES-256-GMAC",           "AES-256-CMAC"};
  // The limits keep the index inside the 14 names: 5 for the older WPA selectors, 13 for the RSN
  // ones. Type 3 lands on the null entry.
  if (oui_is(s, 0x00, 0x50, 0xf2) && s[3] <= 5) return names[s[3]];
  if (oui_is(s, 0x00, 0x0f, 0xac) && s[3] <= 13) return names[s[3]];
  return nullptr;
}

// Both OUIs share one table; is_rsn changes only types 1 and 2, so type 2 reads "PSK2" in an RSN
// element and "PSK" in a WPA one. Types not listed, such as 10 and 13, add no word.
const char *akm_name(const uint8_t *s, bool is_rsn) {
  if (!oui_is(s, 0x00, 0x0f, 0xac) && !oui_is(s, 0x00, 0x50, 0xf2)) return nullptr;
  switch (s[3]) {
    case 1: return is_rsn ? "EAP/WPA2" : "EAP/WPA";
    case 2: return is_rsn ? "PSK2" : "PSK";
    case 3: return "FT/EAP";
    case 4: return "FT/PSK";
    case 5: return "EAP/SHA-256";
    case 6: return "PSK/SHA-256";
    case 7: return "TDLS/TPK";
    case 8: return "SAE/PSK3";
    case 9: return "FT/SAE";
    case 11: return "EAP/SUITE-B";
    case 12: return "EAP/SUITE-B-192";
    case 14: return "FILS/SHA256";
    case 15: return "FILS/SHA384";
    case 16: return "FT-FILS/SHA256";
    case 17: return "FT-FILS/SHA384";
    case 18: return "OWE";
    default: return nullptr;
  }
}

void add_name(survey_record &rec, const char *name) {
  if (name) survey_add_word(rec, name);
}

void decode_vendor(const uint8_t *d, size_t len, survey_record &rec) {
  // Three bytes of OUI and one of type are what the tests below read. Longer fields are checked
  // one by one.
  if (len < 4) return;
  if (oui_is(d, 0x00, 0x50, 0xf2) && d[3] == 1) {
    // Past the OUI and type, the WPA element has the same layout as an RSN body, so one decoder
    // serves both.
    if (len >= 2) survey_decode_suites(d + 4, len - 4, false, rec);
  } else if (oui_is(d, 0x50, 0x6f, 0x9a) && d[3] == 28) {
    survey_add_word(rec, "OWE");
  } else if (oui_is(d, 0x00, 0x0c, 0x42) && d[3] == 2) {
    if (len > 6) rec.stations = d[6];
    if (len > 8 && (d[8] & 0x80)) rec.flags = 16;
  } else if (oui_is(d, 0x00, 0x10, 0x18)) {
    // Byte 19 holds the name's length and the name starts at 20: a length of 8 needs an element of
    // at least 28 bytes.
    if (len > 19 && d[19] <= 15 && len >= size_t(20) + d[19]) copy_text(rec.name, d + 20, d[19], 15);
    if (len > 10 && (d[10] & 0x04)) rec.flags = 32;
  }
}

// Adds what one element says to the record. Each case checks the length before reading, and an
// element of the wrong size is skipped without ending the scan.
void decode_element(uint8_t id, const uint8_t *d, size_t len, survey_record &rec) {
  switch (id) {
    case 0:
      // A mesh point's name comes from element 114 and must win. The flag stops a later SSID
      // element from replacing it, while an earlier one is simply overwritten.
      if (len <= 32 && !rec.mesh_id_seen) copy_text(rec.ssid, d, len, 32);
      break;
    case 1:
    case 50:
      // Each rate takes one byte, so the lengths add up to a count: 8 basic and 4 extended rates
      // give 12. Element 45 may replace the count with a speed.
      rec.rate += uint32_t(len);
      break;
    case 3:
      // Sets the low byte of the channel. Elements 45, 61, 191 and 192 then OR width bits above
      // it, which works because they follow element 3 in the standard's order.
      if (len == 1) rec.channel = d[0];
      break;
    case 5:
      if (len >= 4) rec.dtim = d[1];
      break;
    case 45:
      if (len != 26) break;
      rec.flags |= 0x02;
      // Bit 1 of the HT capabilities is 40 MHz support; bits 5 and 6 are short guard interval at
      // 20 and 40 MHz.
      if (d[0] & 0x02) {
        rec.channel |= 0x2000;
        survey_add_word(rec, d[0] & 0x40 ? "HT40SGI" : "HT40");
      } else {
        survey_add_word(rec, d[0] & 0x20 ? "HT20SGI" : "HT20");
      }
      // The MCS set starts after two capability bytes and one A-MPDU byte. A result of 0 means no
      // clear speed, and the rate count gathered so far is kept.
      if (uint32_t r = survey_ht_rate(d + 3)) rec.rate = r;
      break;
    case 48:
      if (len >= 2) survey_decode_suites(d, len, true, rec);
      break;
    case 61:
      if (len != 22) break;
      rec.channel |= 0x1000;
      rec.flags |= 0x02;
      // A non-zero secondary channel offset means that the network really uses 40 MHz, beyond
      // merely supporting it.
      if (d[1] & 3) rec.flags |= 0x0a;
      break;
    case 114:
      if (len > 32) break;
      rec.flags |= 0x01;
      copy_text(rec.ssid, d, len, 32);
      rec.mesh_id_seen = true;
      break;
    case 133:
      // Cisco-style client count and AP name at fixed offsets: only what the element carries is read.
      if (len >= 30) rec.stations = int16_t(d[28] << 8 | d[29]);
      if (len >= 27) copy_text(rec.name, d + 12, 15, 15);
      break;
    case 191:
      if (len < 12) break;
      rec.flags |= 0x04;
      // Bits 2 and 3 give the supported widths. With d[0] = 0x24 they read 1, bit 6 is clear, and
      // the record gets "VHT160" and the bits 0x1100.
      switch ((d[0] >> 2) & 3) {
        case 0: survey_add_word(rec, d[0] & 0x20 ? "VHT80SGI" : "VHT80"); break;
        case 1:
          survey_add_word(rec, d[0] & 0x40 ? "VHT160SGI" : "VHT160");
          rec.channel |= 0x1100;
          break;
        case 2:
          survey_add_word(rec, "VHT160");
          survey_add_word(rec, "VHT80+80");
          rec.channel |= 0x1200;
          break;
        default: break;
      }
      break;
    case 192:
      if (len < 5) break;
      rec.channel |= 0x1000;
      // Width 1 is 80 MHz, which the table has no flag for; 2 is 160 MHz, 3 is 80+80 MHz.
      if (d[0] == 2) rec.channel |= 0x0100;
      else if (d[0] == 3) rec.channel |= 0x0200;
      rec.flags |= 0x04;
      break;
    case 221:
      decode_vendor(d, len, rec);
      break;
    case 255:
      // Element 255 is an extension whose real number is its first byte; 35 is the HE (802.11ax)
      // capabilities.
      if (len >= 21 && len <= 54 && d[0] == 35) rec.flags |= 0x40;
      break;
    default:
      break;
  }
}

// memcpy lets fields sit at any address without a misaligned access. The put and get helpers keep
// host byte order, so a table must be read on a machine with the same order as its writer.
void put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void put64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }
uint16_t get16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Text of a fixed field: up to its first NUL, never past its size.
std::string field_text(const uint8_t *p, size_t size) {
  std::string s;
  copy_text(s, p, size, size);
  return s;
}

// The dump goes to a terminal: bytes an access point chose are shown, never interpreted.
std::string shown(const std::string &s) {
  std::string out = s;
  // The cast is needed where char is signed: bytes from 0x80 up, as in UTF-8 names, would
  // otherwise be negative and turn into '?'.
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

// Keeps rec.words a space-separated list without repeats or cut words.
void survey_add_word(survey_record &rec, std::string_view word) {
  if (word.empty()) return;
  std::string &w = rec.words;
  // A match counts only as a whole word. Adding "PSK" to a list holding "PSK2" finds it at 0, sees
  // '2' after it, goes on searching, and then appends "PSK".
  for (size_t at = w.find(word); at != std::string::npos; at = w.find(word, at + 1)) {
    bool starts = at == 0 || w[at - 1] == ' ';
    bool ends = at + word.size() == w.size() || w[at + word.size()] == ' ';
    if (starts && ends) return;
  }
  // The separating space is counted too. A word that does not fit is left out whole.
  size_t need = word.size() + (w.empty() ? 0 : 1);
  if (w.size() + need > survey_words_max) return;
  if (!w.empty()) w += ' ';
  w += word;
}

// Turns the MCS bitmap into a top speed, and needs ten readable bytes (bits 0 to 76). Bytes ff ff
// and then zeros give lowest 0 and highest 15, so 300.
uint32_t survey_ht_rate(const uint8_t *mcs) {
  int lowest = -1, highest = -1;
  for (int b = 0; b <= 76; b++) {
    // Index 32 is a special 40 MHz mode outside the run of stream rates, so it counts neither as a
    // rate nor as a gap.
    if (b == 32 || !(mcs[b / 8] >> (b % 8) & 1)) continue;
    if (lowest < 0) lowest = b;
    highest = b;
  }
  if (lowest < 0) return 0;
  // A gap between the lowest and highest rate makes the top one unreliable as a sign of the number
  // of streams, so the answer is 0.
  for (int b = lowest; b <= highest; b++)
    if (b != 32 && !(mcs[b / 8] >> (b % 8) & 1)) return 0;
  switch (highest) {
    case 7: return 150;
    case 15: return 300;
    case 23: return 450;
    case 31: return 600;
    default: return 0;
  }
}

// Reads a WPA or RSN body from its version field on: group cipher, pairwise list, key management
// list, capabilities, PMKID list, group management cipher. The body may stop after any part. p
// stays at or below len throughout, so len - p cannot wrap.
void survey_decode_suites(const uint8_t *d, size_t len, bool is_rsn, survey_record &rec) {
  const char *def = is_rsn ? "CCMP" : "TKIP";
  // Version and group cipher take six bytes. With less, the cipher is the default: CCMP for RSN,
  // TKIP for WPA.
  if (len < 6) {
    survey_add_word(rec, def);
    return;
  }
  size_t p = 2;  // version
  add_name(rec, cipher_name(d + p));
  p += 4;
  if (len - p <= 1) return;
  size_t count = le16(d + p);
  p += 2;
  for (size_t i = 0; i < count; i++, p += 4) {
    // The count comes from the air and may be too big; checking four bytes on each pass ends the
    // loop at the buffer's end.
    if (len - p < 4) return;
    add_name(rec, cipher_name(d + p));
  }
  if (len - p <= 1) {
    // An element that stops before its key management list means 802.1X by default.
    survey_add_word(rec, "IEEE 802.1X");
    return;
  }
  count = le16(d + p);
  p += 2;
  for (size_t i = 0; i < count; i++, p += 4) {
    if (len - p < 4) return;
    add_name(rec, akm_name(d + p, is_rsn));
  }
  if (len - p < 2) return;
  p += 2;  // capabilities
  if (len - p < 2) return;
  count = le16(d + p);
  p += 2;
  // Each PMKID is 16 bytes. With 40 bytes left a count of 2 passes and 3 stops here, before p
  // could move past len.
  if (count > (len - p) / 16) return;
  p += 16 * count;
  if (len - p >= 4) add_name(rec, cipher_name(d + p));
}

void survey_decode_ies(const uint8_t *ies, size_t len, survey_record &rec) {
  size_t p = 0;
  // Every element has a two-byte head. One that claims more than is left ends the walk, and what
  // was decoded before it stays in the record.
  while (len - p >= 2) {
    uint8_t id = ies[p], elen = ies[p + 1];
    if (elen > len - p - 2) return;
    decode_element(id, ies + p + 2, elen, rec);
    p += 2 + size_t(elen);
  }
}

// Writes one fixed-size table slot. The offsets are the table's format and must stay in step with
// survey_decode_record; out needs survey_record_size bytes.
void survey_encode(const survey_record &r, uint8_t *out) {
  // Zeroing first supplies the NULs that end the text fields and clears the gaps between fields.
  memset(out, 0, survey_record_size);
  memcpy(out, r.ssid.data(), std::min<size_t>(r.ssid.size(), 32));
  snprintf(reinterpret_cast<char *>(out + 33), 18, "%02x:%02x:%02x:%02x:%02x:%02x", r.bssid[0], r.bssid[1],
           r.bssid[2], r.bssid[3], r.bssid[4], r.bssid[5]);
  put16(out + 52, r.channel);
  put16(out + 54, r.frequency);
  put16(out + 56, uint16_t(r.signal));
  put16(out + 58, uint16_t(r.noise));
  put16(out + 60, r.beacon_period);
  put16(out + 62, r.capability);
  put16(out + 64, r.flags);
  memcpy(out + 66, r.words.data(), std::min(r.words.size(), survey_words_max));
  put32(out + 196, r.rate);
  out[200] = r.dtim;
  put64(out + 208, r.active);
  put64(out + 216, r.busy);
  put16(out + 224, uint16_t(r.stations));
  memcpy(out + 226, r.name.data(), std::min<size_t>(r.name.size(), 15));
}

survey_record survey_decode_record(const uint8_t *in) {
  survey_record r;
  r.ssid = field_text(in, 33);
  for (int i = 0; i < 6; i++) {
    // Up to two hex digits after blanks, as the table's writer left them.
    const uint8_t *p = in + 33 + 3 * i, *stop = in + 33 + 18;
    while (p < stop && (*p == ' ' || *p == '\t')) p++;
    int v = 0, digits = 0;
    for (; p < stop && digits < 2; p++, digits++) {
      int h = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
      if (h < 0) break;
      v = v * 16 + h;
    }
    if (digits) r.bssid[i] = uint8_t(v);
  }
  r.channel = get16(in + 52);
  r.frequency = get16(in + 54);
  r.signal = int16_t(get16(in + 56));
  r.noise = int16_t(get16(in + 58));
  r.beacon_period = get16(in + 60);
  r.capability = get16(in + 62);
  r.flags = get16(in + 64);
  r.words = field_text(in + 66, 128);
  r.rate = get32(in + 196);
  r.dtim = in[200];
  r.active = get64(in + 208);
  r.busy = get64(in + 216);
  r.stations = int16_t(get16(in + 224));
  r.name = field_text(in + 226, 15);
  return r;
}

// The table has its full size however few records there are. Records past survey_max_records are
// dropped, and unused slots stay zero, which the dump relies on.
std::string survey_table(const std::vector<survey_record> &recs) {
  std::string table(survey_table_size, '\0');
  for (size_t i = 0; i < recs.size() && i < survey_max_records; i++)
    survey_encode(recs[i], reinterpret_cast<uint8_t *>(table.data()) + i * survey_record_size);
  return table;
}

std::string survey_dump_text(std::string_view table) {
  std::string out;
  // The test on i + 1 leaves out a partial record at the end.
  for (size_t i = 0; (i + 1) * survey_record_size <= table.size(); i++) {
    survey_record r = survey_decode_record(reinterpret_cast<const uint8_t *>(table.data()) + i * survey_record_size);
    // A zero frequency marks the first unused slot.
    if (!r.frequency) break;
    char bssid[18];
    snprintf(bssid, sizeof(bssid), "%02x:%02x:%02x:%02x:%02x:%02x", r.bssid[0], r.bssid[1], r.bssid[2], r.bssid[3],
             r.bssid[4], r.bssid[5]);
    // Busy time above active time is a driver's miscount, not a negative load.
    unsigned long long quality = r.active && r.busy <= r.active ? 100 - r.busy * 100 / r.active : 0;
    // Quality is the idle share of air time: active 200 and busy 50 give 100 - 5000 / 200 = 75.
    // The channel is shown as its low byte and as the whole field with width bits, so 0x2024
    // prints as 36/8228.
    out += strprintf(
        "[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] noise[%d] active[%llu] "
        "busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
        int(i), r.ssid.empty() ? "hidden" : shown(r.ssid).c_str(), bssid, r.channel & 0xff, int(r.channel),
        int(r.frequency), int(r.stations), int(r.signal), int(r.noise), (unsigned long long)r.active,
        (unsigned long long)r.busy, quality, int(r.beacon_period), unsigned(r.capability), int(r.dtim),
        int(r.rate), r.words.c_str());
  }
  return out;
}

// Walks packed driver entries, each a fixed header, then the name, then the elements. The header
// size must be at least 56, since fields are read up to offset 55 on its strength alone.
std::vector<survey_record> survey_legacy_walk(const uint8_t *buf, size_t len) {
  std::vector<survey_record> out;
  size_t p = 0;
  while (len - p >= legacy_entry_header && out.size() < survey_max_records) {
    const uint8_t *e = buf + p;
    size_t elen = get16(e), ssid_len = e[35], ie_len = get16(e + 36);
    // The parts must fit in the entry and the entry in the buffer. This also makes elen at least
    // the header size, so p moves on each time round.
    if (elen < legacy_entry_header + ssid_len + ie_len || elen > len - p) break;
    survey_record r;
    r.stations = -1;
    copy_text(r.ssid, e + legacy_entry_header, ssid_len, 32);
    memcpy(r.bssid, e + 13, 6);
    r.frequency = get16(e + 2);
    int8_t noise = int8_t(e[6]);
    // A noise of 0 is taken as not reported and becomes -95. The signal byte is relative to noise:
    // 40 above -95 gives -55.
    r.noise = noise ? noise : -95;
    r.signal = int16_t(r.noise + e[7]);
    r.beacon_period = e[8];
    r.capability = get16(e + 10);
    r.rate = get16(e + 38);
    r.active = get64(e + 40);
    r.busy = get64(e + 48);
    const uint8_t *ie = e + legacy_entry_header + ssid_len;
    for (size_t q = 0; ie_len - q >= 2;) {
      uint8_t id = ie[q], n = ie[q + 1];
      if (n > ie_len - q - 2) break;
      const uint8_t *d = ie + q + 2;
      // The legacy view just names the security type instead of decoding suites. survey_add_word
      // drops a second "WPA2".
      if (id == 48) survey_add_word(r, "WPA2");
      if (id == 221 && n >= 4) {
        if (oui_is(d, 0x00, 0x50, 0xf2) && d[3] == 1) survey_add_word(r, "WPA");
        if (oui_is(d, 0x00, 0x0f, 0xac) && d[3] == 1) survey_add_word(r, "WPA2");
        if (oui_is(d, 0x00, 0x50, 0xf2) && d[3] == 2) survey_add_word(r, "WME");
        if (oui_is(d, 0x00, 0x03, 0x7f) && d[3] == 1) survey_add_word(r, "ATH");
        if (oui_is(d, 0x00, 0x0c, 0x42) && d[3] == 0) survey_add_word(r, "MTIK");
      }
      q += 2 + size_t(n);
    }
    out.push_back(r);
    p += elen;
  }
  return out;
}

// Fills a record from one nl80211 scan result. Fields that are absent keep what rec already held,
// apart from rate, which is reset.
survey_bss_result survey_parse_bss(const uint8_t *attrs, size_t len, survey_record &rec) {
  nl_span bss[12];
  //                                  -  BSSID freq tsf bint cap  ies mbm unspec status seen beacon-ies
  static const uint8_t bss_min[12] = {0, 6,    4,   0,  2,   2,   0,  4,  0,     0,     0,   0};
  // The minimum lengths passed here are what allow the fixed-size reads below without further
  // checks. 47 is the nest's attribute number.
  int got = nl_parse_nested(attrs, len, 47, bss, bss_min);  // the BSS
  if (got == 0) return bss_missing;
  if (got < 0) return bss_bad_nest;
  if (!bss[1].present) return bss_no_bssid;
  memcpy(rec.bssid, bss[1].data, 6);
  if (bss[2].present) rec.frequency = uint16_t(get32(bss[2].data));
  if (bss[4].present) rec.beacon_period = get16(bss[4].data);
  if (bss[5].present) rec.capability = get16(bss[5].data);
  // The kernel reports hundredths of a dBm: -5500 becomes -55.
  if (bss[7].present) rec.signal = int16_t(int32_t(get32(bss[7].data)) / 100);
  // Must precede the element decoding, which adds to the rate.
  rec.rate = 0;
  // Elements 11, from the beacon, are a fallback: decoding both sets would count the rates twice.
  if (bss[6].present) survey_decode_ies(bss[6].data, bss[6].len, rec);
  else if (bss[11].present) survey_decode_ies(bss[11].data, bss[11].len, rec);
  return bss_ok;
}

bool survey_parse_channel(const uint8_t *attrs, size_t len, survey_channel &out) {
  nl_span si[6];
  static const uint8_t si_min[6] = {0, 4, 1, 0, 4, 4};
  // The frequency is what ties a survey entry to a channel, so an entry without it is refused.
  if (nl_parse_nested(attrs, len, 84, si, si_min) != 1 || !si[1].present) return false;  // survey info
  out.freq = get32(si[1].data);
  out.noise = si[2].present ? int8_t(si[2].data[0]) : -95;
  out.in_use = si[3].present;
  auto time = [](const nl_span &s) { return s.len >= 8 ? get64(s.data) : uint64_t(get32(s.data)); };
  // Times may be 4 or 8 bytes long. Both must be present and of such a size, else both outputs
  // keep their earlier values, so busy is not paired with a stale active time.
  if (si[4].present && si[5].present && (si[4].len == 8 || si[4].len == 4) && (si[5].len == 8 || si[5].len == 4)) {
    out.active = time(si[4]);
    out.busy = time(si[5]);
  }
  return true;
}

// Reads a station's address and, if given, its signal. On false nothing is written to the outputs;
// *signal is set only when *has_signal is true.
bool survey_parse_station(const uint8_t *attrs, size_t len, uint8_t mac[6], int *signal, bool *has_signal) {
  nl_span top[22];
  // Entries not listed are zero, so only the address (6) has a minimum length, which covers the
  // copy below.
  static const uint8_t top_min[22] = {0, 0, 0, 0, 0, 0, 6};
  nl_parse(attrs, len, top, top_min);
  if (!top[6].present) return false;
  memcpy(mac, top[6].data, 6);
  *has_signal = false;
  if (top[21].present) {
    nl_span info[8];
    static const uint8_t info_min[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    // The signal is one signed byte, so 0xC4 reads as -60.
    if (nl_parse(top[21].data, top[21].len, info, info_min) && info[7].present) {
      *signal = int8_t(info[7].data[0]);
      *has_signal = true;
    }
  }
  return true;
}
