// /tmp/<dev>_hostap.conf: the radio header and one section per access point of the radio.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <optional>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "wan/protocols.h"
#include "wireless/conf_lines.h"
#include "wireless/internal.h"

namespace {

// Names the log source and goes with the key name into the value parsers.
constexpr const char *tag = "hostapd";

using header_state = hostapd_header;

using conf_lines::get;
using conf_lines::key_of;
using conf_lines::led_off_for;
using conf_lines::line;
const char *get_def(const char *name, const char *suffix, const char *def) {
  return nvram_default_nget(def, "%s_%s", name, suffix);
}
const char *default_fill(const char *name, const char *suffix, const char *def) {
  std::string key = key_of(name, suffix);
  if (!nvram_exists(key.c_str())) nvram_set(key.c_str(), def);
  return nvram_safe_get(key.c_str());
}

void logger_lines(std::string &out, const char *bss) {
  line(out, "logger_syslog=-1");
  const char *d = get(bss, "wpa_debug");
  // An unset key gives level 2, while a key set to something other than 1, 2 or 3 writes no level
  // line at all.
  if (!nvram_exists(key_of(bss, "wpa_debug").c_str())) line(out, "logger_syslog_level=2");
  else if (!strcmp(d, "1")) line(out, "logger_syslog_level=1");
  else if (!strcmp(d, "2")) line(out, "logger_syslog_level=2");
  else if (!strcmp(d, "3")) line(out, "logger_syslog_level=0");
  line(out, "logger_stdout=-1");
  line(out, "logger_stdout_level=2");
}

void he_block(std::string &out, const char *dev, bool g24) {
  if (!strcmp(get(dev, "mubf"), "1")) line(out, "he_mu_beamformer=1");
  if (!strcmp(get(dev, "subf"), "1")) {
    line(out, "he_su_beamformer=1");
    line(out, "he_su_beamformee=1");
  }
  if (g24) line(out, "ieee80211ax=1");
  static const char *const fixed[] = {
      "he_default_pe_duration=4", "he_rts_threshold=1023", "he_mu_edca_qos_info_param_count=0",
      "he_mu_edca_qos_info_q_ack=0", "he_mu_edca_qos_info_queue_request=0", "he_mu_edca_qos_info_txop_request=0",
      "he_mu_edca_ac_be_aifsn=8", "he_mu_edca_ac_be_aci=0", "he_mu_edca_ac_be_ecwmin=9", "he_mu_edca_ac_be_ecwmax=10",
      "he_mu_edca_ac_be_timer=255", "he_mu_edca_ac_bk_aifsn=15", "he_mu_edca_ac_bk_aci=1",
      "he_mu_edca_ac_bk_ecwmin=9", "he_mu_edca_ac_bk_ecwmax=10", "he_mu_edca_ac_bk_timer=255",
      "he_mu_edca_ac_vi_ecwmin=5", "he_mu_edca_ac_vi_ecwmax=7", "he_mu_edca_ac_vi_aifsn=5", "he_mu_edca_ac_vi_aci=2",
      "he_mu_edca_ac_vi_timer=255", "he_mu_edca_ac_vo_aifsn=5", "he_mu_edca_ac_vo_aci=3", "he_mu_edca_ac_vo_ecwmin=5",
      "he_mu_edca_ac_vo_ecwmax=7", "he_mu_edca_ac_vo_timer=255"};
  for (const char *l : fixed) line(out, "%s", l);
  long color = setting_int(tag, key_of(dev, "bss_color"), 0, 255, 128);
  if (color > 0) line(out, "he_bss_color=%ld", color);
  line(out, "he_bss_color_partial=%d", !strcmp(get(dev, "bss_color_partial"), "1"));
  line(out, "he_twt_required=%d", !strcmp(get(dev, "twt_required"), "1"));
}

// Serves both the vht and he prefixes, so the two sets of lines always describe the same channel.
// At 20 MHz only the width line is written, as there is no separate centre to give.
void oper_lines(std::string &out, const char *prefix, int w, const header_state &h) {
  if (w == 8080) {
    line(out, "%s_oper_chwidth=3", prefix);
    line(out, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, h.f + h.i * h.s * 5);
    line(out, "%s_oper_centr_freq_seg1_idx_freq=%d", prefix, h.f2);
  } else if (w == 160) {
    line(out, "%s_oper_chwidth=2", prefix);
    // For 5500 MHz with s 1 and i 14 the centre is 5500 + 14 * 5 = 5570.
    line(out, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, h.f + h.i * h.s * 5);
  } else if (w == 40) {
    line(out, "%s_oper_chwidth=0", prefix);
    // At 40 MHz the centre is always 10 MHz from the primary, so i is not needed: 5180 with s 1
    // gives 5190.
    line(out, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, h.f + h.s * 10);
  } else if (w == 80) {
    line(out, "%s_oper_chwidth=1", prefix);
    // For 5180 MHz with s 1 and i 6 the centre is 5180 + 30 = 5210.
    line(out, "%s_oper_centr_freq_seg0_idx_freq=%d", prefix, h.f + h.i * h.s * 5);
  } else {
    line(out, "%s_oper_chwidth=0", prefix);
  }
}

// A channel the radio can take at f MHz: one of the channel grid, in the radio's channel list where
// the kernel gave one, else on a band the radio has.
bool radio_has_channel(const radio_caps &c, int f) {
  bool grid = ieee80211_mhz2ieee(f) > 0 && (f < 3000 ? f == 2484 || f % 5 == 2 : f % 5 == 0);
  if (!c.freqs.empty()) return grid && std::find(c.freqs.begin(), c.freqs.end(), f) != c.freqs.end();
  if (c.band_2ghz || c.band_5ghz) return grid && (f < 3000 ? c.band_2ghz : c.band_5ghz);
  return grid;
}

void fixed_radio_lines(std::string &out, const char *net, const radio_caps &caps) {
  static const char *const fixed[] = {
      "driver=nl80211", "ctrl_interface=/var/run/hostapd", "wmm_ac_bk_cwmin=4", "wmm_ac_bk_cwmax=10",
      "wmm_ac_bk_aifs=7", "wmm_ac_bk_txop_limit=0", "wmm_ac_bk_acm=0", "wmm_ac_be_aifs=3", "wmm_ac_be_cwmin=4",
      "wmm_ac_be_cwmax=10", "wmm_ac_be_acm=0", "wmm_ac_vi_aifs=2", "wmm_ac_vi_cwmin=3", "wmm_ac_vi_cwmax=4",
      "wmm_ac_vi_txop_limit=94", "wmm_ac_vi_acm=0", "wmm_ac_vo_aifs=2", "wmm_ac_vo_cwmin=2", "wmm_ac_vo_cwmax=3",
      "wmm_ac_vo_txop_limit=47", "wmm_ac_vo_acm=0", "tx_queue_data3_aifs=7", "tx_queue_data3_cwmin=15",
      "tx_queue_data3_cwmax=1023", "tx_queue_data3_burst=0", "tx_queue_data2_aifs=3", "tx_queue_data2_cwmin=15",
      "tx_queue_data2_cwmax=63", "tx_queue_data1_aifs=1", "tx_queue_data1_cwmin=7", "tx_queue_data1_cwmax=15",
      "tx_queue_data1_burst=3.0", "tx_queue_data0_aifs=1", "tx_queue_data0_cwmin=3", "tx_queue_data0_cwmax=7",
      "tx_queue_data0_burst=1.5"};
  for (const char *l : fixed) line(out, "%s", l);
  const char *code = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
  if (!code || !*code) code = "DE";
  line(out, "country_code=%s", code);

  if (one_of(net, {"ac-only", "mixed", "acn-mixed", "ax-only", "axg-only", "xacn-mixed"})) {
    line(out, "tx_queue_data2_burst=2.0");
    line(out, "wmm_ac_be_txop_limit=0");
  } else {
    line(out, "tx_queue_data2_burst=0");
    line(out, "wmm_ac_be_txop_limit=64");
  }
  if (caps.vht && !one_of(net, {"acn-mixed", "ac-only", "ax-only", "xacn-mixed", "mixed"})) line(out, "ieee80211ac=0");
  if (caps.he && !one_of(net, {"xacn-mixed", "ax-only", "axg-only", "mixed"})) line(out, "ieee80211ax=0");
}

// The 802.11n lines; the HT40 word of the set channel ("HT20" without one).
std::string ht_lines(std::string &out, const char *dev, const char *net, int w, header_state &h) {
  bool ht_capable = one_of(net, {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "ax-only", "axg-only",
                                 "acn-mixed", "xacn-mixed", "mixed"}) &&
                    strcmp(get(dev, "akm"), "wep");
  if (!ht_capable) return "HT20";
  if (!one_of(net, {"ng-only", "mixed", "na-only"})) line(out, "require_ht=1");
  line(out, "ieee80211n=1");
  if (radio_channel_width(dev) == channel_width::w20_40) {
    line(out, "dynamic_ht40=1");
  } else {
    line(out, "noscan=1");
    line(out, "dynamic_ht40=0");
  }
  if (w == 8080 || w == 160 || w == 80) return get_channeloffset(dev, &h.s, &h.i);
  if (w == 40) return get_channeloffset(dev, &h.s, nullptr);
  return "HT20";
}

// Where the automatic channel's block lies around it, by the position bits the survey left: the
// centre's side, its distance in 5 MHz steps, and the HT40 word.
struct bit_rule {
  unsigned bit;
  int s, i;
  const char *ht;
};
constexpr bit_rule auto_w80[] = {{0x10, -1, 2, "HT40+"}, {0x04, 1, 6, "HT40+"}, {0x20, -1, 6, "HT40-"},
                                 {0x08, 1, 2, "HT40-"}};
constexpr bit_rule auto_w160[] = {{0x01, 1, 14, "HT40+"}, {0x02, 1, 10, "HT40-"}, {0x04, 1, 6, "HT40+"},
                                  {0x08, 1, 2, "HT40-"},  {0x10, -1, 2, "HT40+"}, {0x20, -1, 6, "HT40-"},
                                  {0x40, -1, 10, "HT40+"}, {0x80, -1, 14, "HT40-"}};
constexpr bit_rule auto_w40[] = {{0x10, -1, 0, "HT40-"}, {0x08, 1, 0, "HT40+"}};

// The fallback block of a radio without a survey or a set channel: 5500 MHz (5775 for the second
// 80 MHz) on 5 GHz, else 2437 MHz at 20 MHz.
void fallback_channel(int w, const radio_caps &caps, header_state &h, std::string &ht) {
  if (!caps.band_5ghz) {
    h.f = caps.band_2ghz ? 2437 : 0;
    return;
  }
  h.f = 5500;
  if (w == 8080 || w == 80) h.i = 6, h.s = 1, h.f2 = 5775, ht = "HT40+";
  else if (w == 160) h.i = 14, h.s = 1, ht = "HT40+";
  else if (w == 40) h.s = 1, ht = "HT40+";
  else ht = "HT20";
}

void automatic_channel(const char *dev, int w, const radio_caps &caps, header_state &h, std::string &ht) {
  fprintf(stderr, "call mac80211autochannel for interface: %s\n", dev);
  eval_va("ifconfig", dev, "up");
  autochannel_result r = mac80211autochannel(dev, w);
  if (!r.freq) return fallback_channel(w, caps, h, ht);
  h.f = r.freq;
  fprintf(stderr, "mac80211autochannel interface: %s frequency: %d\n", dev, h.f);
  unsigned m = channel_position_flags(h.f, w, caps.freqs) & r.flags;
  auto apply = [&](const auto &rules, bool with_index) {
    for (const bit_rule &b : rules)
      if (m & b.bit) {
        h.s = b.s;
        if (with_index) h.i = b.i;
        ht = b.ht;
      }
  };
  if (w == 80 || w == 8080) apply(auto_w80, true);
  else if (w == 160) apply(auto_w160, true);
  else if (w == 40) apply(auto_w40, false);
  else ht = "HT20";
}

// A repeater's access point follows the upstream station: its header names a usual block of the band.
void repeater_channel(int w, const radio_caps &caps, header_state &h, std::string &ht) {
  if (w == 8080 || w == 80) {
    h.f = 5500, h.f2 = 5775, h.i = 6, h.s = 1, ht = "HT40+";
  } else if (w == 160) {
    h.f = 5500, h.i = 14, h.s = 1, ht = "HT40+";
  } else {
    h.f = caps.band_5ghz ? 5500 : caps.band_2ghz ? 2437 : 0;
    ht = w == 40 ? "HT40+" : "HT20";
  }
}

void set_channel(const char *dev, int w, const radio_caps &caps, header_state &h, std::string &ht) {
  h.f = int(setting_int(tag, key_of(dev, "channel"), 0, 7125, 0));
  h.f2 = int(setting_int(tag, key_of(dev, "channel2"), 0, 7125, 0));
  if (h.f && !radio_has_channel(caps, h.f)) {
    zo_loginfo(tag, "%s: the radio has no channel at %d MHz: the channel is chosen automatically", dev, h.f);
    h.f = 0;
  }
  if (h.f == 0) automatic_channel(dev, w, caps, h, ht);
}

void ht_capab_line(std::string &out, const char *dev, const char *net, int w, const std::string &ht,
                   const radio_caps &caps, bool shortgi) {
  bool ldpc = setting_int(tag, key_of(dev, "ldpc"), 0, 1, 1) != 0 ||
              one_of(net, {"mixed", "ac-only", "acn-mixed", "axg-only", "xacn-mixed", "ax-only"});
  long smps = setting_int(tag, key_of(dev, "smps"), 0, 3, 0);
  bool gf = setting_int(tag, key_of(dev, "gf"), 0, 1, 0) != 0;
  std::string words = mac80211_get_caps(dev, shortgi, gf, w > 20, ldpc, int(smps));
  const char *smps_word = smps == 1 && caps.static_smps    ? "[SMPS-STATIC]"
                          : smps == 2 && caps.dynamic_smps ? "[SMPS-DYNAMIC]"
                                                           : nullptr;
  if (ht == "HT40+" || ht == "HT40-")
    line(out, "ht_capab=[%s]%s%s", ht.c_str(), words.c_str(), smps_word ? smps_word : "");
  else if (smps_word)
    line(out, "ht_capab=%s%s", words.c_str(), smps_word);
}

// The 802.11ac/ax lines of each net_mode on 5 GHz.
struct vht_mode_lines {
  std::string_view net;
  bool needs_ax;
  const char *lines[8];  // up to a null
};
constexpr vht_mode_lines vht_mode_table[] = {
    {"ac-only", false, {"ieee80211ac=1", "require_vht=1", "ieee80211d=1", "ieee80211h=1"}},
    {"acn-mixed", false, {"ieee80211ac=1", "require_ht=1", "ieee80211d=1", "ieee80211h=1"}},
    {"xacn-mixed", true, {"ieee80211ax=1", "ieee80211ac=1", "require_ht=1", "ieee80211d=1", "ieee80211h=1"}},
    {"ax-only", true,
     {"ieee80211ax=1", "ieee80211ac=1", "require_ht=1", "ieee80211d=1", "ieee80211h=1", "require_vht=1",
      "require_he=1"}},
    {"mixed", true, {"ieee80211ax=1", "ieee80211ac=1", "ieee80211d=1", "ieee80211h=1"}},
    {"mixed", false, {"ieee80211ac=1", "ieee80211d=1", "ieee80211h=1"}},
};

void vht_lines(std::string &out, const char *dev, const char *net, int w, const radio_caps &caps,
               const header_state &h) {
  bool vht_mode = one_of(net, {"mixed", "ac-only", "acn-mixed", "ax-only", "xacn-mixed"});
  if (!caps.vht || h.f < 4000 || !caps.band_5ghz || !vht_mode || h.vht.empty()) return;
  line(out, "vht_capab=%s", h.vht.c_str());
  bool ax = caps.he;
  for (const vht_mode_lines &m : vht_mode_table)
    if (m.net == net && (!m.needs_ax || ax)) {
      for (const char *const *l = m.lines; *l; l++) line(out, "%s", *l);
      break;
    }
  if (ax && one_of(net, {"mixed", "xacn-mixed", "ax-only"})) he_block(out, dev, false);
  line(out, "no_country_ie=1");
  oper_lines(out, "vht", w, h);
  if (ax && one_of(net, {"ax-only", "xacn-mixed", "mixed"})) oper_lines(out, "he", w, h);
}

// Rates by <if>_cell_density (a denser cell drops the slow rates) and the band.
struct rate_lines {
  const char *supported, *basic;
};
rate_lines band_rates(bool five, bool b_only, long d, bool legacy) {
  if (five) {
    if (d == 1) return {"60 90 120 180 240 360 480 540", "60 120 240"};
    if (d == 2) return {"120 180 240 360 480 540", "120 240"};
    if (d == 3) return {"240 360 480 540", "240"};
    return {nullptr, nullptr};
  }
  if (b_only) {
    if (d == 1) return {"55 110", "55 110"};
    if (d > 2) return {"110", "110"};
    return {nullptr, nullptr};
  }
  if (d == 2)
    return legacy ? rate_lines{"110 120 180 240 360 480 540", "110"} : rate_lines{"120 180 240 360 480 540", "120 240"};
  if (d > 2 || d < 0) return {"240 360 480 540", "240"};
  return legacy ? rate_lines{"10 20 55 60 90 110 120 180 240 360 480 540", "55 110"}
                : rate_lines{"60 90 120 180 240 360 480 540", "60 120 240"};
}

void band_lines(std::string &out, const char *dev, const char *net, const radio_caps &caps, const header_state &h) {
  default_fill(dev, "cell_density", "0");
  default_fill(dev, "legacy", "1");
  long d = setting_int(tag, key_of(dev, "cell_density"), -1000, 1000, 0);
  bool legacy = setting_int(tag, key_of(dev, "legacy"), 0, 1, 1) != 0;
  bool five = h.f >= 4000, b_only = !strcmp(net, "b-only");
  if (!five && !b_only && one_of(net, {"mixed", "axg-only"}) && caps.he) he_block(out, dev, true);
  line(out, "hw_mode=%s", five ? "a" : b_only ? "b" : "g");
  rate_lines r = band_rates(five, b_only, d, legacy);
  if (r.supported) {
    line(out, "supported_rates=%s", r.supported);
    line(out, "basic_rates=%s", r.basic);
  }
}

// The radio's part of the file: what the first section of a file opens with.
void radio_header(std::string &out, const char *dev, bool repeater, const radio_caps &caps, header_state &h) {
  const char *net = get(dev, "net_mode");
  fixed_radio_lines(out, net, caps);
  int w = channel_width_code(dev);
  h = header_state{};
  std::string ht = ht_lines(out, dev, net, w, h);
  if (repeater) repeater_channel(w, caps, h, ht);
  else set_channel(dev, w, caps, h, ht);

  bool shortgi = setting_int(tag, key_of(dev, "shortgi"), 0, 1, 1) != 0;
  ht_capab_line(out, dev, net, w, ht, caps, shortgi);
  h.vht = mac80211_get_vhtcaps(dev, shortgi, w == 80 || w == 160 || w == 8080, w == 160, w == 8080,
                               setting_int(tag, key_of(dev, "subf"), 0, 1, 0) != 0,
                               setting_int(tag, key_of(dev, "mubf"), 0, 1, 0) != 0);
  vht_lines(out, dev, net, w, caps, h);
  band_lines(out, dev, net, caps, h);
  line(out, "channel=%d", ieee80211_mhz2ieee(h.f));
  line(out, "frequency=%d", h.f);
  long b = setting_int(tag, key_of(dev, "bcn"), 15, 65535, 100);
  if (*get(dev, "vifs") && has_beacon_limit(dev) && b < 100) b = 100;
  line(out, "beacon_int=%ld", b);
  out += '\n';
}

bool radius_server(std::string &out, const char *bss, const char *prefix, const char *addr_key, const char *port_key,
                   const char *key_key) {
  std::string ak = key_of(bss, addr_key), pk = key_of(bss, port_key), kk = key_of(bss, key_key);
  std::optional<ipv4_addr> addr = parse_ipv4(nvram_safe_get(ak.c_str()), {tag, ak.c_str()});
  std::optional<uint16_t> port = parse_port(nvram_safe_get(pk.c_str()), {tag, pk.c_str()});
  const char *secret = nvram_safe_get(kk.c_str());
  if (!line_safe(secret) || !*secret) {
    zo_loginfo(tag, "%s: the RADIUS secret must be one line of printable characters", kk.c_str());
    return false;
  }
  // hostapd reads a line of its file into 4096 bytes, its line end and NUL included: the rest of a
  // longer one would be a line of its own, and the file refused.
  size_t room = 4094 - strlen(prefix) - strlen("_server_shared_secret=");
  if (strlen(secret) > room) {
    zo_loginfo(tag, "%s: the RADIUS secret is longer than %zu characters", kk.c_str(), room);
    return false;
  }
  if (!addr || !port) return false;
  line(out, "%s_server_addr=%s", prefix, addr->text().c_str());
  line(out, "%s_server_port=%u", prefix, unsigned(*port));
  line(out, "%s_server_shared_secret=%s", prefix, secret);
  return true;
}

bool radius_block(std::string &out, const char *bss) {
  std::string lk = key_of(bss, "local_ip");
  const char *local = nvram_default_get(lk.c_str(), "0.0.0.0");
  std::string own;
  if (strcmp(local, "0.0.0.0")) {
    std::optional<ipv4_addr> a = parse_ipv4(local, {tag, lk.c_str()});
    if (a) {
      line(out, "radius_client_addr=%s", a->text().c_str());
      own = a->text();
    }
  }
  if (own.empty()) {
    if (wan_disabled()) own = nvram_safe_get("lan_ipaddr");
    else own = get_wan_ipaddr();
    if (own.empty() || own == "0.0.0.0") own = nvram_safe_get("lan_ipaddr");
  }
  if (valid_ipv4(own.c_str())) line(out, "own_ip_addr=%s", own.c_str());
  line(out, "eap_server=0");
  line(out, "auth_algs=1");
  line(out, "radius_retry_primary_interval=%ld", setting_int(tag, key_of(bss, "radius_retry"), 0, 86400, 600));
  if (!radius_server(out, bss, "auth", "radius_ipaddr", "radius_port", "radius_key")) {
    zo_loginfo(tag, "%s: no usable RADIUS server: not started", bss);
    return false;
  }
  const char *r2 = default_fill(bss, "radius2_ipaddr", "0.0.0.0");
  if (*r2 && strcmp(r2, "0.0.0.0") && *get(bss, "radius2_port")) {
    std::string second;
    if (radius_server(second, bss, "auth", "radius2_ipaddr", "radius2_port", "radius2_key")) out += second;
  }
  if (!strcmp(get(bss, "acct"), "1")) {
    std::string acct;
    if (radius_server(acct, bss, "acct", "acct_ipaddr", "acct_port", "acct_key")) out += acct;
  }
  return true;
}

void mac_filter(std::string &out, const char *bss) {
  zo_debug(3, "mac80211: start %s\n", "setMacFilter");
  const char *mode = get(bss, "macmode");
  bool deny = !strcmp(mode, "deny"), allow = !strcmp(mode, "allow");
  if (deny || allow) {
    std::string path = strprintf("/tmp/%s_%s", bss, deny ? "deny" : "accept");
    line(out, "%s_mac_file=%s", deny ? "deny" : "accept", path.c_str());
    line(out, "macaddr_acl=%d", deny ? 0 : 1);
    std::string key = key_of(bss, "maclist");
    conf_text list(tag);
    int n = 0;
    for (std::string_view w : rc_words(nvram_safe_get(key.c_str()))) {
      value_at at{tag, key.c_str(), ++n, "MAC"};
      if (std::optional<mac_addr> m = parse_mac_addr(w, at)) list.line("{}", {in_entry(as_is(m->text(), key.c_str()), n)});
    }
    write_file(path.c_str(), list.text(), 0644);
  }
  zo_debug(3, "mac80211: leave %s\n", "setMacFilter");
}

bool wep_section(std::string &out, const char *bss) {
  led_off_for(bss);
  logger_lines(out, bss);
  return hostapd_wep_lines(out, bss, tag);
}

// Picks the base address from the clone setting (wlan0 only), then the stored one, then the
// hardware. Sections above 0 use their own stored address or derive one from the base. An empty
// result tells setupHostAP to write no bssid line.
std::string bss_mac(const char *dev, const char *bss, int k) {
  std::optional<mac_addr> base;
  const char *clone = nvram_safe_get("def_whwaddr");
  if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00") && !strcmp(dev, "wlan0"))
    base = parse_mac_addr(clone);
  if (!base) base = parse_mac_addr(get(dev, "hwaddr"));
  if (!base) base = parse_mac_addr(get_hwaddr(dev));
  std::optional<mac_addr> mac = base;
  if (k > 0) {
    std::optional<mac_addr> own = parse_mac_addr(get(bss, "hwaddr"));
    if (own) {
      mac = own;
    } else if (base) {
      int brand = getRouterBrand();
      if (brand == 1052929 || brand == 1057025) {
        // On these two boards the first byte is marked as locally administered and k is added to
        // the last byte, which wraps within the byte: 0xff with k 1 becomes 0x00.
        mac->bytes[0] |= 0x02;
        mac->bytes[5] = uint8_t(mac->bytes[5] + (k & 15));
      } else {
        // Gives each k its own first byte. The mask is 2, 6 and 10 for k 1, 2 and 3, so a base
        // starting with 00 yields 02, 06 and 0a, and the other five bytes stay as they are.
        mac->bytes[0] ^= uint8_t(((k - 1) * 4) | 2);
      }
    }
  }
  if (!mac) return {};
  std::string text = mac->text();
  for (char &c : text) c = char(toupper(c));
  return text;
}

}  // namespace

bool hostapd_wpa_akm(const char *akm_key) {
  for (const char *w : {"psk", "psk2", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128", "wpa3-192", "wpa2-sha256",
                        "wpa2-sha384", "psk2-sha256"})
    if (nvhas(akm_key, w)) return true;
  return false;
}

// Returns the pairwise ciphers and, when group is given, adds the matching group ciphers to it.
// Each cipher brings along the weaker ones for older peers; a mesh leaves TKIP out of those that
// another cipher adds.
std::string getCipherSuites(const char *ifname, std::string *group, bool mesh) {
  std::string pairwise, scratch;
  std::string akm = key_of(ifname, "akm");
  bool ccmp = !strcmp(get(ifname, "ccmp"), "1"), tkip = !strcmp(get(ifname, "tkip"), "1");
  bool ccmp256 = !strcmp(get(ifname, "ccmp-256"), "1");
  // The wpa3-192 and wpa3-128 suites bring their GCMP cipher with them, even if its own setting is
  // off.
  bool gcmp256 = nvhas(akm.c_str(), "wpa3-192") || !strcmp(get(ifname, "gcmp-256"), "1");
  bool gcmp = nvhas(akm.c_str(), "wpa3-128") || !strcmp(get(ifname, "gcmp"), "1");
  if (ccmp) strspcattach(pairwise, "CCMP"), strspcattach(scratch, mesh ? "CCMP" : "CCMP TKIP");
  if (tkip) strspcattach(pairwise, "TKIP"), strspcattach(scratch, "TKIP");
  if (ccmp256)
    strspcattach(pairwise, "CCMP-256"),
        strspcattach(scratch, mesh ? "CCMP-256 GCMP-256 GCMP CCMP" : "CCMP-256 GCMP-256 GCMP CCMP TKIP");
  if (gcmp256)
    strspcattach(pairwise, "GCMP-256"), strspcattach(scratch, mesh ? "GCMP-256 GCMP CCMP" : "GCMP-256 GCMP CCMP TKIP");
  if (gcmp) strspcattach(pairwise, "GCMP"), strspcattach(scratch, mesh ? "GCMP CCMP" : "GCMP CCMP TKIP");
  // Repeats are dropped on the way: ccmp with gcmp builds "CCMP TKIP GCMP CCMP TKIP", and an empty
  // group ends up as "CCMP TKIP GCMP".
  if (group)
    for (std::string_view w : rc_words(scratch))
      if (!strhas(group->c_str(), std::string(w).c_str())) strspcattach(*group, w);
  return pairwise;
}

namespace {

// hostapd's key management word of each suite, in the order of its line, and the akm words that ask
// for it.
constexpr struct {
  const char *mgmt;
  const char *akm[2];
} key_mgmt_words[] = {
    {"WPA-PSK", {"psk", "psk2"}},       {"WPA-PSK-SHA256", {"psk2-sha256"}},
    {"SAE", {"psk3"}},                  {"WPA-EAP", {"wpa", "wpa2"}},
    {"WPA-EAP-SHA256", {"wpa3", "wpa2-sha256"}}, {"WPA-EAP-SUITE-B", {"wpa3-128"}},
    {"WPA-EAP-SUITE-B-192", {"wpa3-192", "wpa2-sha384"}}, {"OWE", {"owe"}},
};

template <class Has>
void key_mgmt_line(std::string &out, const Has &has) {
  std::string mgmt;
  for (const auto &k : key_mgmt_words)
    if (has(k.akm[0]) || (k.akm[1] && has(k.akm[1]))) mgmt += std::string(k.mgmt) + " ";
  line(out, "wpa_key_mgmt=%s", mgmt.c_str());
}

// <if>_crypto's pairwise cipher, and the flags that record it.
constexpr struct {
  const char *crypto, *pairwise;
  const char *flags[2];
} crypto_words[] = {
    {"aes", "CCMP", {"ccmp"}},
    {"ccmp-256", "CCMP-256", {"ccmp-256"}},
    {"gcmp", "GCMP", {"gcmp"}},
    {"gcmp-256", "GCMP-256", {"gcmp-256"}},
    // (TKIP needs nothing more: hostapd keeps HT off for that BSS itself)
    {"tkip", "TKIP", {"tkip"}},
    {"tkip+aes", "TKIP CCMP", {"ccmp", "tkip"}},
};

void pairwise_line(std::string &out, const char *bss, bool suite_b_384) {
  std::string pairwise = getCipherSuites(bss, nullptr, false);
  if (suite_b_384 && pairwise.empty()) pairwise = "GCMP-256";
  if (!pairwise.empty()) {
    line(out, "wpa_pairwise=%s", pairwise.c_str());
    return;
  }
  // Without a cipher of its own (a guest network of the factory settings) the network is AES, as
  // the radio's own is: hostapd would take TKIP and switch 802.11n off for the whole radio.
  const char *c = get(bss, "crypto");
  if (!*c) c = "aes";
  for (const auto &w : crypto_words) {
    if (strcmp(c, w.crypto)) continue;
    for (const char *f : w.flags)
      if (f) nvram_nset("1", "%s_%s", bss, f);
    line(out, "wpa_pairwise=%s", w.pairwise);
  }
}

}  // namespace

bool setupHostAPSecurity(std::string &out, const char *bss, int first) {
  (void)first;
  std::string akmk = key_of(bss, "akm");
  const char *akm = akmk.c_str();
  auto has = [&](const char *w) { return nvhas(akm, w) != 0; };
  bool psk = has("psk"), psk2 = has("psk2"), psk3 = has("psk3"), psk2s = has("psk2-sha256");
  bool wpa = has("wpa"), wpa2 = has("wpa2"), wpa3 = has("wpa3"), w128 = has("wpa3-128"), w192 = has("wpa3-192");
  bool w2s256 = has("wpa2-sha256"), w2s384 = has("wpa2-sha384"), owe = has("owe");
  bool any_psk = psk || psk2 || psk3 || psk2s;
  bool eap = wpa || wpa2 || wpa3 || w128 || w192 || w2s256 || w2s384;

  const char *key = get(bss, "wpa_psk");
  if (any_psk) {
    if (!valid_passphrase(key)) {
      zo_loginfo(tag, "%s: the WPA passphrase must be 8 to 63 printable characters or 64 hex digits: not started",
                 bss);
      return false;
    }
    if (psk3 && is_hex_key(key)) {
      zo_loginfo(tag, "%s: SAE needs a passphrase, not a 64-digit key: not started", bss);
      return false;
    }
  }

  led_off_for(bss);
  logger_lines(out, bss);
  line(out, "eapol_version=%ld", setting_int(tag, key_of(bss, "eapol_version"), 1, 3, 1));
  line(out, "eapol_key_index_workaround=0");
  if (setting_int(tag, key_of(bss, "disable_eapol_key_retries"), 0, 1, 0) == 1)
    line(out, "wpa_disable_eapol_key_retries=1");
  int v = (psk || wpa ? 1 : 0) + (psk2 || psk3 || psk2s || owe || wpa2 || wpa3 || w128 || w192 || w2s256 || w2s384 ? 2 : 0);
  line(out, "wpa=%d", v);
  for (const char *w : {"psk", "psk2", "psk3", "owe", "wpa", "wpa2"})
    if (has(w)) nvram_nset("1", "%s_%s", bss, w);
  if (any_psk) {
    if (is_hex_key(key)) line(out, "wpa_psk=%s", key);
    else line(out, "wpa_passphrase=%s", key);
  }
  key_mgmt_line(out, has);
  // Management frame protection: required where every suite needs it, optional beside older ones.
  bool needs_mfp = psk3 || psk2s || owe || wpa3 || w128 || w192 || w2s256 || w2s384;
  bool older = psk || psk2 || wpa || wpa2;
  if (needs_mfp) {
    line(out, "ieee80211w=%d", older ? 1 : 2);
    if (older && psk3) line(out, "sae_require_mfp=1");
  }
  if (w128) line(out, "group_mgmt_cipher=BIP-GMAC-128");
  else if (w192 || w2s384) line(out, "group_mgmt_cipher=BIP-GMAC-256");
  if (eap) {
    line(out, "ieee8021x=1");
    if (!radius_block(out, bss)) return false;
  }
  pairwise_line(out, bss, w2s384);
  if (owe) {
    line(out, "okc=1");
  } else {
    line(out, "okc=0");
    line(out, "disable_pmksa_caching=1");
  }
  if (std::optional<long> r = setting_int(tag, key_of(bss, "wpa_gtk_rekey"), 0, 86400 * 30))
    line(out, "wpa_group_rekey=%ld", *r);
  line(out, "wpa_strict_rekey=%ld", setting_int(tag, key_of(bss, "wpa_strict_rekey"), 0, 1, 0));
  return true;
}

namespace {

// What every access point's section states of itself before its security.
void bss_lines(std::string &out, const char *dev, const char *bss, int first, int k, const radio_caps &caps,
               const header_state &h) {
  int w = channel_width_code(dev);
  line(out, "multicast_to_unicast=%d", setting_int(tag, key_of(bss, "m2u"), 0, 1, 0) == 1);
  bool turbo = caps.qam256 && caps.band_2ghz && !strcmp(get(dev, "turbo_qam"), "1") &&
               (w < 80 || (caps.superchannel && !strcmp(get(dev, "regulatory"), "0") &&
                           !strcmp(get(dev, "fwtype"), "zovrin")));
  if (first && turbo) {
    line(out, "vht_capab=%s", h.vht.c_str());
    line(out, "ieee80211ac=1");
    oper_lines(out, "vht", w, h);
  }
  line(out, "no_country_ie=1");
  if (!first && turbo) line(out, "vendor_vht=1");
  if (k == 0) line(out, "preamble=%ld", setting_int(tag, key_of(bss, "preamble"), 0, 1, 1));
  line(out, "disassoc_low_ack=%ld", setting_int(tag, key_of(bss, "d_lowack"), 0, 1, 1));
  const char *mode = get(bss, "mode");
  if (!strcmp(mode, "wdsap") || !strcmp(mode, "apup")) line(out, "wds_sta=1");
  if (!strcmp(mode, "apup")) line(out, "apup=1");
  line(out, "wmm_enabled=%ld", setting_int(tag, key_of(bss, "wmm"), 0, 1, 1));
  if (caps.uapsd) line(out, "uapsd_advertisement_enabled=%ld", setting_int(tag, key_of(bss, "uapsd"), 0, 1, 0));

  std::string mac = bss_mac(dev, bss, k);
  if (!mac.empty()) {
    line(out, "bssid=%s", mac.c_str());
    nvram_nset(mac.c_str(), "%s_hwaddr", bss);
    fprintf(stderr, "setup %s %s\n", bss, mac.c_str());
  }
  mac_filter(out, bss);
  if (setting_int(tag, key_of(bss, "ap_isolate"), 0, 1, 0) == 1) line(out, "ap_isolate=1");
  line(out, "ignore_broadcast_ssid=%d", setting_int(tag, key_of(bss, "closed"), 0, 1, 0) == 1);
  line(out, "max_num_sta=%ld", setting_int(tag, key_of(bss, "maxassoc"), 1, 2007, 256));
  line(out, "dtim_period=%ld", setting_int(tag, key_of(bss, "dtim"), 1, 255, 2));
}

// The security of an access point; false when it cannot be secured as set (logged).
bool security_lines(std::string &out, const char *bss, int first) {
  std::string akmk = key_of(bss, "akm");
  const char *akm = akmk.c_str();
  // The interfaces rc puts into a bridge (unless <if>_bridged says no): EAPOL reaches hostapd there.
  if (port_bridged(bss)) {
    std::string br = getBridge(bss);
    if (!br.empty()) line(out, "bridge=%s", br.c_str());
  }
  if (nvhas(akm, "wep")) return wep_section(out, bss);
  if (!*nvram_safe_get(akm) || !strcmp(nvram_safe_get(akm), "disabled")) return true;
  if (hostapd_wpa_akm(akm)) return setupHostAPSecurity(out, bss, first);
  if (nvhas(akm, "radius")) {
    line(out, "ieee8021x=1");
    return radius_block(out, bss);
  }
  // A security setting that cannot be honoured never becomes an open network.
  zo_loginfo(tag, "%s: no access point security for '%s': not started", bss, nvram_safe_get(akm));
  return false;
}

void steering_lines(std::string &out, const char *bss) {
  line(out, "signal_connect=%ld", setting_int(tag, key_of(bss, "connect"), -128, 0, -128));
  line(out, "signal_stay=%ld", setting_int(tag, key_of(bss, "stay"), -128, 0, -128));
  line(out, "signal_poll_time=%ld", setting_int(tag, key_of(bss, "poll_time"), 1, 3600, 10));
  line(out, "signal_strikes=%ld", setting_int(tag, key_of(bss, "strikes"), 1, 100, 3));
  default_fill(bss, "protmode", "None");
  default_fill(bss, "rts", "0");
  default_fill(bss, "rtsvalue", "500");
  if (!strcmp(get(bss, "rts"), "1"))
    line(out, "rts_threshold=%ld", setting_int(tag, key_of(bss, "rtsvalue"), 0, 65535, 500));
}

}  // namespace

std::optional<std::string> hostapd_conf(const char *dev, int first, int k, const radio_caps &caps,
                                        hostapd_header &header) {
  std::string bssname = k == 0 && first ? std::string(dev) : strprintf("%s.%d", dev, k);
  const char *bss = bssname.c_str();
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  if (!strcmp(get(bss, "akm"), "8021X")) return std::nullopt;
  bool repeater = (k > 0 || !first) && strcmp(get(dev, "mode"), "mesh");

  std::string ssid = hostapd_ssid_line(get_def(bss, "ssid", "zovrin"));
  if (ssid.empty()) {
    zo_loginfo(tag, "%s: the network name must be 1 to 32 bytes: not started", bss);
    return std::nullopt;
  }

  std::string out;
  if (first) {
    radio_header(out, dev, repeater, caps, header);
    line(out, "interface=%s", bss);
  } else {
    line(out, "bss=%s", bss);
  }
  bss_lines(out, dev, bss, first, k, caps, header);
  line(out, "%s", ssid.c_str());
  if (!security_lines(out, bss, first)) return std::nullopt;
  steering_lines(out, bss);
  out += '\n';
  // The user's own hostapd lines, by design as written.
  const char *config = get(bss, "config");
  if (*config) out += config;
  out += '\n';
  return out;
}
