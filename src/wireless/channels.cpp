// Channel arithmetic: where a control channel sits in a 40, 80 or 160 MHz channel, channel numbers,
// regulatory domain codes and the automatic channel choice.
#include <cstring>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "wireless/internal.h"

namespace {

// First control channel (MHz) of each 80 and 160 MHz block of the 5 GHz band.
constexpr int blocks80[] = {5180, 5260, 5500, 5580, 5660, 5745, 5825};
// A 160 MHz block holds eight control channels 20 MHz apart, so the one at 5180 runs to 5320. An
// 80 MHz block holds four, 5180 to 5240.
constexpr int blocks160[] = {5180, 5500, 5745};

// Position of freq in a block of n 20 MHz channels; -1 when it is in none.
template <size_t N>
int block_position(int freq, const int (&starts)[N], int n, int *start) {
  // Example with n = 4: 5220 lies 40 above 5180, giving position 2, while 5190 is refused by the
  // remainder test. start may be null and is written only on a hit.
  for (int s : starts)
    if (freq >= s && freq < s + 20 * n && (freq - s) % 20 == 0) {
      if (start) *start = s;
      return (freq - s) / 20;
    }
  return -1;
}

// 5 GHz: the pair of a 40 MHz channel is fixed by the channel number.
bool lower_of_5ghz_pair(int freq) {
  // 5180 is channel 36, step 0, the lower half; 5200 is channel 40, step 1, the upper half. From
  // channel 149 on the steps are counted anew: 5745 is lower and 5765 upper.
  int chan = (freq - 5000) / 5;
  int base = chan >= 149 ? 149 : 36;
  return ((chan - base) / 4) % 2 == 0;
}

// Binary search, so freqs must be sorted in ascending order; channel_position_flags and
// mac80211autochannel depend on that too.
bool has(const std::vector<int> &freqs, int f) { return std::binary_search(freqs.begin(), freqs.end(), f); }

// Names are compared exactly, so a stored setting must use the same capitals and underscores as
// the table.
struct country {
  const char *name, *code;
};
constexpr country countries[] = {
    {"ALBANIA", "AL"}, {"ALGERIA", "DZ"}, {"ARGENTINA", "AR"}, {"ARMENIA", "AM"}, {"AUSTRALIA", "AU"},
    {"AUSTRIA", "AT"}, {"AZERBAIJAN", "AZ"}, {"BAHRAIN", "BH"}, {"BELARUS", "BY"}, {"BELGIUM", "BE"},
    {"BELIZE", "BZ"}, {"BOLIVIA", "BO"}, {"BRAZIL", "BR"}, {"BRUNEI_DARUSSALAM", "BN"}, {"BULGARIA", "BG"},
    {"CANADA", "CA"}, {"CHILE", "CL"}, {"CHINA", "CN"}, {"COLOMBIA", "CO"}, {"COSTA_RICA", "CR"},
    {"CROATIA", "HR"}, {"CYPRUS", "CY"}, {"CZECH", "CZ"}, {"DENMARK", "DK"}, {"DOMINICAN_REPUBLIC", "DO"},
    {"ECUADOR", "EC"}, {"EGYPT", "EG"}, {"EL_SALVADOR", "SV"}, {"ESTONIA", "EE"}, {"FINLAND", "FI"},
    {"FRANCE", "FR"}, {"GEORGIA", "GE"}, {"GERMANY", "DE"}, {"GREECE", "GR"}, {"GUATEMALA", "GT"},
    {"HONDURAS", "HN"}, {"HONG_KONG", "HK"}, {"HUNGARY", "HU"}, {"ICELAND", "IS"}, {"INDIA", "IN"},
    {"INDONESIA", "ID"}, {"IRAN", "IR"}, {"IRELAND", "IE"}, {"ISRAEL", "IL"}, {"ITALY", "IT"},
    {"JAPAN", "JP"}, {"JORDAN", "JO"}, {"KAZAKHSTAN", "KZ"}, {"KOREA_NORTH", "KP"}, {"KOREA_REPUBLIC", "KR"},
    {"KUWAIT", "KW"}, {"LATVIA", "LV"}, {"LEBANON", "LB"}, {"LIECHTENSTEIN", "LI"}, {"LITHUANIA", "LT"},
    {"LUXEMBOURG", "LU"}, {"MACAU", "MO"}, {"MACEDONIA", "MK"}, {"MALAYSIA", "MY"}, {"MALTA", "MT"},
    {"MEXICO", "MX"}, {"MONACO", "MC"}, {"MOROCCO", "MA"}, {"NETHERLANDS", "NL"}, {"NEW_ZEALAND", "NZ"},
    {"NORWAY", "NO"}, {"OMAN", "OM"}, {"PAKISTAN", "PK"}, {"PANAMA", "PA"}, {"PERU", "PE"},
    {"PHILIPPINES", "PH"}, {"POLAND", "PL"}, {"PORTUGAL", "PT"}, {"PUERTO_RICO", "PR"}, {"QATAR", "QA"},
    {"ROMANIA", "RO"}, {"RUSSIA", "RU"}, {"SAUDI_ARABIA", "SA"}, {"SERBIA", "RS"}, {"SINGAPORE", "SG"},
    {"SLOVAKIA", "SK"}, {"SLOVENIA", "SI"}, {"SOUTH_AFRICA", "ZA"}, {"SPAIN", "ES"}, {"SWEDEN", "SE"},
    {"SWITZERLAND", "CH"}, {"SYRIA", "SY"}, {"TAIWAN", "TW"}, {"THAILAND", "TH"}, {"TRINIDAD_Y_TOBAGO", "TT"},
    {"TUNISIA", "TN"}, {"TURKEY", "TR"}, {"UAE", "AE"}, {"UKRAINE", "UA"}, {"UNITED_KINGDOM", "GB"},
    {"UNITED_STATES", "US"}, {"URUGUAY", "UY"}, {"UZBEKISTAN", "UZ"}, {"VENEZUELA", "VE"}, {"VIETNAM", "VN"},
    {"YEMEN", "YE"}, {"ZIMBABWE", "ZW"},
};

}  // namespace

channel_width radio_channel_width(const char *ifname) {
  return setting_channel_width("wireless", strprintf("%s_channelbw", ifname));
}

int channel_width_code(const char *ifname) {
  switch (channel_width w = radio_channel_width(ifname)) {
    case channel_width::w20_40: return 40;
    case channel_width::w2: return 20;  // a narrow channel of the legacy radios only
    default: return int(w);
  }
}

// Returns the HT word, plus a sign and an index that place the centre: centre = freq + 5 * index *
// sign. For 5180 at 80 MHz that is 5180 + 5 * 6 = 5210. The word tells only on which side the
// adjoining 20 MHz channel lies; at 20 MHz it is HT20 with index 0. sign and index may be null.
std::string channel_offset(int freq, int width, std::string_view nctrlsb, int *sign, int *index) {
  int s = 0, i = 0;
  std::string word = "HT20";
  bool five = freq >= 5000 && freq < 5950;
  int pos = -1;
  // A channel outside the 160 MHz blocks leaves pos at -1 and is tried as 80 MHz next: 5660 fails
  // here but starts an 80 MHz block.
  if (five && width == 160) pos = block_position(freq, blocks160, 8, nullptr);
  if (pos >= 0) {
    // The centre lies between positions 3 and 4, so the index falls towards the middle and grows
    // again. In the block at 5180, position 0 gives 5180 + 70, position 3 gives 5240 + 10 and
    // position 7 gives 5320 - 70, each 5250.
    s = pos < 4 ? 1 : -1;
    i = pos < 4 ? 14 - 4 * pos : 2 + 4 * (pos - 4);
    word = pos % 2 == 0 ? "HT40+" : "HT40-";
  } else if (five && (width == 80 || width == 8080 || width == 160) &&
             (pos = block_position(freq, blocks80, 4, nullptr)) >= 0) {
    // The same idea for four positions: 5180 + 30, 5200 + 10, 5220 - 10 and 5240 - 30 all meet at
    // 5210.
    static const int signs[] = {1, 1, -1, -1}, steps[] = {6, 2, 2, 6};
    s = signs[pos];
    i = steps[pos];
    word = pos % 2 == 0 ? "HT40+" : "HT40-";
  } else if (width >= 40) {
    // Also reached by wider settings whose channel lies in no block. In the 5 GHz band the channel
    // number decides the side and nctrlsb is ignored; elsewhere nctrlsb decides, and anything but
    // "ull" or "upper" means below.
    bool up = five ? lower_of_5ghz_pair(freq) : nctrlsb == "ull" || nctrlsb == "upper";
    s = up ? 1 : -1;
    i = 2;
    word = up ? "HT40+" : "HT40-";
  }
  if (sign) *sign = s;
  if (index) *index = i;
  return word;
}

std::string get_channeloffset(const char *ifname, int *sign, int *index) {
  // Quiet: the steps that set the channel log a bad one.
  long f = setting_int(nullptr, strprintf("%s_channel", ifname), 0, 7125, 0);
  return channel_offset(int(f), channel_width_code(ifname),
                        nvram_default_nget("luu", "%s_nctrlsb", ifname), sign, index);
}

// Channel 14 needs its own test, because the 2.4 GHz formula would give 15 for 2484. Numbers
// repeat across bands: 2412 and 5955 both give 1, so a number alone does not identify a frequency.
// 0 means no known channel.
int ieee80211_mhz2ieee(int freq) {
  if (freq == 2484) return 14;
  if (freq > 2407 && freq < 2484) return (freq - 2407) / 5;
  if (freq >= 4910 && freq <= 4980) return (freq - 4000) / 5;
  if (freq >= 5000 && freq < 5950) return (freq - 5000) / 5;
  if (freq == 5935) return 2;
  if (freq >= 5950 && freq <= 7115) return (freq - 5950) / 5;
  return 0;
}

// A null or unknown name gives an empty string, not null, so callers can test the first character.
const char *getIsoName(const char *name) {
  if (!name) return "";
  for (const country &c : countries)
    if (!strcmp(c.name, name)) return c.code;
  return "";
}

// Returns a bit set of the places freq can take in a channel of the given width, 0 when it cannot
// be used that way. A wide channel counts only if the radio has every 20 MHz part of it. At other
// widths than 40, 80 and 160 a listed frequency gets 0xff.
unsigned channel_position_flags(int freq, int width, const std::vector<int> &freqs) {
  if (!has(freqs, freq)) return 0;
  auto all = [&](int start, int n) {
    for (int k = 0; k < n; k++)
      if (!has(freqs, start + 20 * k)) return false;
    return true;
  };
  bool five = freq >= 5000 && freq < 5950;
  int start = 0, pos;
  if (width == 160) {
    // One bit for each of the eight positions: 5180 gives 0x01 and 5320 gives 0x80.
    if (five && (pos = block_position(freq, blocks160, 8, &start)) >= 0 && all(start, 8)) return 1u << pos;
    return 0;
  }
  if (width == 80 || width == 8080) {
    // Four positions map to the middle bits, so 5200, at position 1, gives 0x08.
    static const unsigned bits[] = {0x04, 0x08, 0x10, 0x20};
    if (five && (pos = block_position(freq, blocks80, 4, &start)) >= 0 && all(start, 4)) return bits[pos];
    return 0;
  }
  if (width == 40) {
    unsigned flags = 0;
    // A 5 GHz channel can extend to one side only, others to both: 2437 with 2417 and 2457 present
    // yields 0x08 | 0x10 = 0x18.
    bool may_lower = five ? lower_of_5ghz_pair(freq) : true;
    bool may_upper = five ? !lower_of_5ghz_pair(freq) : true;
    if (may_lower && has(freqs, freq + 20)) flags |= 0x08;
    if (may_upper && has(freqs, freq - 20)) flags |= 0x10;
    return flags;
  }
  return 0xff;
}

// Picks the surveyed channel with the lowest busy share that fits the width. With no known
// frequencies or no fitting survey entry the default-constructed result is returned, so callers
// must be ready for it.
autochannel_result mac80211autochannel(const char *ifname, int width) {
  autochannel_result best;
  const radio_caps &caps = mac80211_caps(ifname);
  if (caps.freqs.empty()) return best;
  std::vector<channel_survey> survey = mac80211_survey(ifname);
  // Starting from the largest value lets the first usable channel win whatever its load.
  uint64_t best_load = ~uint64_t(0);
  int best_noise = 0;
  for (const channel_survey &s : survey) {
    unsigned flags = channel_position_flags(s.freq, width, caps.freqs);
    if (!flags) continue;
    // Busy share in thousandths; a channel never measured counts as fully busy.
    uint64_t load = s.active ? s.busy * 1000 / s.active : 1000;
    // 30 busy out of 120 active is a load of 250. Equal loads are settled by lower noise, and a
    // full tie keeps the channel surveyed first.
    if (load < best_load || (load == best_load && s.noise < best_noise)) {
      best_load = load;
      best_noise = s.noise;
      best.freq = s.freq;
      best.flags = flags;
    }
  }
  return best;
}
