// /tmp/<if>_wpa_supplicant.conf for station-class interfaces: client, client bridge, four-address
// station, mesh point and ad-hoc.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <optional>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wireless/conf_lines.h"
#include "wireless/internal.h"

// Turns an interface's settings into a wpa_supplicant configuration, with the akm setting choosing
// between a personal, an 802.1X and an open or WEP network. The line helpers append to one string,
// so the order of calls is the order in the file. supplicant_conf composes text and certificate
// list in memory and write_supplicant_files puts them on disk; setupSupplicant joins the two and
// leaves starting the daemon to others. setupLegacySupplicant composes a simpler block from the
// same helpers, uses the same writer and then launches the daemon itself. When composing fails, no
// file is written.
SERVICE_ROW({.name = "supplicant", .main = supplicant_main});

namespace {

constexpr const char *tag = "wpa_supplicant";

using conf_lines::get;
using conf_lines::key_of;
using conf_lines::led_off_for;
using conf_lines::line;

void sgi_line(std::string &out, const char *ifname) {
  // Only a stored "0" on a mac80211 interface writes the line; any other value leaves the daemon's
  // default.
  if (is_mac80211(ifname) && nvram_nmatch("0", "%s_shortgi", ifname)) line(out, "\tdisable_sgi=1");
}

// Spaces in the setting are dropped before it is judged. Six pairs of digits and five separators
// make 17 characters; another length or the all-zero address writes nothing, and the station may
// then join any access point of the network.
void bssid_line(std::string &out, const char *ifname) {
  std::string b;
  for (const char *p = get(ifname, "bssid"); *p && b.size() < 31; p++)
    if (*p != ' ') b += *p;
  if (b.size() != 17 || b == "00:00:00:00:00:00") return;
  std::string key = key_of(ifname, "bssid");
  // What is written is the parsed address in its own text form, not the characters of the setting.
  if (std::optional<mac_addr> m = parse_mac_addr(b, {tag, key.c_str()})) line(out, "\tbssid=%s", m->text().c_str());
}

// The channel block of a mesh point or an ad-hoc network.
void fixed_channel(std::string &out, const char *ifname, bool mesh, bool ax) {
  // In wpa_supplicant's file mode 5 is a mesh point and mode 1 an ad-hoc network.
  if (mesh) {
    line(out, "\tmode=5");
    line(out, "\tmesh_fwding=%ld", setting_int(tag, key_of(ifname, "mesh_fwding"), 0, 1, 1));
  } else {
    line(out, "\tmode=1");
  }
  line(out, "\tfixed_freq=1");
  // The setting is called channel but holds a frequency in MHz, which is why its upper limit is
  // 7125.
  int f = int(setting_int(tag, key_of(ifname, "channel"), 0, 7125, 0));
  line(out, "\tfrequency=%d", f);
  channel_width bw = radio_channel_width(ifname);
  std::string word = "20";
  int sign = 1, steps = 0;
  if (spans_40(bw)) {
    // The first two characters are cut because the htmode line below brings its own "HT": a
    // returned "HT40+" would leave "40+". The call also fills sign and steps, which the centre
    // frequency needs.
    word = get_channeloffset(ifname, &sign, &steps).substr(2);
    line(out, "\tht40=1");
  }
  line(out, "\thtmode=HT%s", word.c_str());
  if (spans_80(bw)) {
    line(out, "\tvht=1");
    if (ax) line(out, "\the=1");
    // Steps are 5 MHz each and sign tells on which side of the control channel the centre lies:
    // 5180 with 6 steps upwards gives 5210.
    int centre = f + 5 * steps * sign;
    if (bw == channel_width::w80) {
      line(out, "\tmax_oper_chwidth=1");
      line(out, "\tvht_center_freq1=%d", centre);
    } else if (bw == channel_width::w80_80) {
      line(out, "\tmax_oper_chwidth=3");
      line(out, "\tvht_center_freq1=%d", centre);
      // The second 80 MHz segment lies apart from the first, so its centre cannot be worked out
      // from f and has a setting of its own, again in MHz.
      line(out, "\tvht_center_freq2=%ld", setting_int(tag, key_of(ifname, "channel2"), 0, 7125, 0));
    } else {
      line(out, "\tmax_oper_chwidth=2");
      line(out, "\tvht_center_freq1=%d", centre);
    }
  }
  // For an ad-hoc network cellid fixes the BSSID of the cell; a value that does not parse leaves
  // the line out.
  if (!mesh && *get(ifname, "cellid")) {
    std::string key = key_of(ifname, "cellid");
    if (std::optional<mac_addr> m = parse_mac_addr(get(ifname, "cellid"), {tag, key.c_str()}))
      line(out, "\tbssid=%s", m->text().c_str());
  }
}

bool width_below_40(const char *ifname) { return !spans_40(radio_channel_width(ifname)); }

// A quoted value line ("\tidentity=..."); a value that is not one line is left out.
void string_line(std::string &out, const char *name, const char *ifname, const std::string &suffix) {
  std::string key = key_of(ifname, suffix.c_str());
  const char *v = nvram_safe_get(key.c_str());
  if (!*v) return;
  line(out, "\t%s=%s", name, supplicant_string(v).c_str());
}

// Writes one network block for each method named in akm, so "peap ttls" gives two blocks with the
// same name. Certificates are only noted in files.certs here; write_supplicant_files creates them
// later under the paths the blocks already name. The name is passed as stored, since it is encoded
// inside.
void eap_networks(supplicant_files &files, const char *ifname, const char *ssid, bool sgi) {
  std::string &out = files.conf;
  auto cert = [&](const char *suffix, const char *file) { files.certs.push_back({key_of(ifname, suffix), file}); };
  std::string akmk = key_of(ifname, "akm");
  const char *akm = akmk.c_str();
  for (const char *m : {"tls", "peap", "ttls", "leap"}) {
    if (!nvhas(akm, m)) continue;
    line(out, "network={");
    if (sgi) sgi_line(out, ifname);
    line(out, "\tssid=%s", supplicant_ssid_value(ssid).c_str());
    bssid_line(out, ifname);
    line(out, "\tscan_ssid=1");
    // Plain 802.1X without WPA has no pairwise or group cipher to name, so the cipher lines depend
    // on this.
    bool wpa = nvhas(akm, "wpa") || nvhas(akm, "wpa2");
    if (wpa) {
      std::string group, pairwise = getCipherSuites(ifname, &group, false);
      if (!pairwise.empty()) {
        line(out, "\tpairwise=%s", pairwise.c_str());
        line(out, "\tgroup=%s", group.c_str());
      }
    }
    std::string mgmt;
    // The words add up, each with a space behind it: "wpa2 802.1x" gives "WPA-EAP IEEE8021X ".
    if (wpa) mgmt += "WPA-EAP ";
    if (nvhas(akm, "802.1x")) mgmt += "IEEE8021X ";
    if (nvhas(akm, "wpa3-128")) mgmt += "WPA-EAP-SUITE-B ";
    if (nvhas(akm, "wpa3-192")) mgmt += "WPA-EAP-SUITE-B-192 ";
    // (none named: the daemon's own default, WPA-PSK WPA-EAP, rather than a line it refuses)
    if (!mgmt.empty()) line(out, "\tkey_mgmt=%s", mgmt.c_str());
    // The value 2 makes management frame protection a condition for joining, which the Suite B
    // modes require.
    if (nvhas(akm, "wpa3-128") || nvhas(akm, "wpa3-192")) line(out, "\tieee80211w=2");
    // The method is also the prefix of its settings: for peap the identity comes from
    // <if>_peap8021xuser.
    std::string p = m;
    if (!strcmp(m, "tls")) {
      line(out, "\teap=TLS");
      string_line(out, "identity", ifname, p + "8021xuser");
      cert("tls8021xca", "ca.pem");
      cert("tls8021xpem", "user.pem");
      cert("tls8021xprv", "user.prv");
      line(out, "\tca_cert=\"/tmp/%s/ca.pem\"", ifname);
      line(out, "\tclient_cert=\"/tmp/%s/user.pem\"", ifname);
      line(out, "\tprivate_key=\"/tmp/%s/user.prv\"", ifname);
      string_line(out, "private_key_passwd", ifname, p + "8021xpasswd");
      line(out, "\teapol_flags=3");
    } else if (!strcmp(m, "peap") || !strcmp(m, "ttls")) {
      bool peap = !strcmp(m, "peap");
      line(out, peap ? "\teap=PEAP" : "\teap=TTLS");
      string_line(out, "identity", ifname, p + "8021xuser");
      string_line(out, "password", ifname, p + "8021xpasswd");
      std::string ca = p + "8021xca";
      // The ca_cert line and the certificate entry go together, so the file does not name a CA
      // that will not be created.
      if (*get(ifname, ca.c_str())) {
        cert(ca.c_str(), "ca.pem");
        line(out, "\tca_cert=\"/tmp/%s/ca.pem\"", ifname);
      }
      // PEAP gets a phase1 line in either case, the stored text or peapver=0; TTLS gets none.
      if (peap && *get(ifname, "peap8021xphase1"))
        string_line(out, "phase1", ifname, "peap8021xphase1");
      else if (peap)
        line(out, "\tphase1=\"peapver=0\"");
    } else {
      line(out, "\teap=LEAP");
      line(out, "\tauth_alg=LEAP");
      line(out, "\tproto=WPA RSN");
      string_line(out, "identity", ifname, p + "8021xuser");
      string_line(out, "password", ifname, p + "8021xpasswd");
    }
    // These two apply to all four methods and are written only when set, as string_line skips an
    // empty value.
    string_line(out, "phase2", ifname, p + "8021xphase2");
    string_line(out, "anonymous_identity", ifname, p + "8021xanon");
    // The user's own options for this network, by design as written.
    const char *add = get(ifname, (p + "8021xaddopt").c_str());
    if (*add) {
      out += '\t';
      out += add;  // free text by design: no check, no quoting
      out += '\n';
    }
    line(out, "}");
  }
}

// A mode that includes 802.11n gets its power save setting, any other has HT switched off. The 40
// MHz line depends on the radio's width alone, so it can follow either.
void ht_restrictions(std::string &out, const char *ifname, const char *net) {
  if (one_of(net, {"n-only", "n2-only", "ac-only", "acn-mixed", "xacn-mixed", "ax-only", "n5-only", "na-only", "ng-only",
                   "mixed", "axg-only"}))
    line(out, "\tsmps=%ld", setting_int(tag, key_of(ifname, "smps"), 0, 3, 0));
  else
    line(out, "\tdisable_ht=1");
  if (width_below_40(ifname)) line(out, "\tdisable_ht40=1");
}

// The network's name and where to find it: a fixed channel for a mesh point or an ad-hoc network,
// else a scan (for the set BSSID, if any).
void network_lines(std::string &out, const char *ifname, const std::string &ssid, bool mesh, bool adhoc,
                   bool ax) {
  // The name arrives already encoded by supplicant_ssid_value and must not be quoted again.
  sgi_line(out, ifname);
  line(out, "\tssid=%s", ssid.c_str());
  if (mesh || adhoc) {
    fixed_channel(out, ifname, mesh, ax);
  } else {
    bssid_line(out, ifname);
    line(out, "\tscan_ssid=1");
  }
}

// The head of a station's file that scans for its network (WPA and 802.1X alike).
void station_header(std::string &out, const char *ifname, long eapol) {
  led_off_for(ifname);
  line(out, "ctrl_interface=/var/run/wpa_supplicant");
  // With ap_scan=1 the daemon scans and picks the access point itself.
  line(out, "ap_scan=1");
  line(out, "fast_reauth=1");
  line(out, "eapol_version=%ld", eapol);
}

// A 64-digit key as it is, a passphrase quoted. wpa_supplicant takes a '#' after the second quote of a
// line for a comment, so a passphrase holding a quote and later a '#' would be cut: that one is
// written as the key it derives for the network, and, where SAE needs the passphrase itself, as the
// hex form of sae_password.
void psk_line(std::string &out, const char *key, std::string_view ssid, bool sae) {
  std::string_view k = key;
  // Only a '#' behind the first quote matters. The passphrase ab"cd#efgh is written as a derived
  // key, while ab#cd"efgh has its '#' before the quote and is written quoted as it is.
  size_t quote = k.find('"');
  if (is_hex_key(k)) {
    line(out, "\tpsk=%s", key);
  } else if (quote == k.npos || k.find('#', quote) == k.npos) {
    line(out, "\tpsk=\"%s\"", key);
  } else {
    // The network name is part of the derivation, so ssid has to be the plain name and not its
    // encoded form; with the wrong one the key would not match the access point's.
    line(out, "\tpsk=%s", wpa_psk_hex(k, ssid).c_str());
    if (sae) line(out, "\tsae_password=%s", supplicant_string(k).c_str());
  }
}

// The pairwise and group ciphers: the per-cipher flags, else <if>_crypto (which sets its flags).
void cipher_lines(std::string &out, const char *ifname, bool mesh) {
  std::string group, pairwise = getCipherSuites(ifname, &group, mesh);
  if (!pairwise.empty()) {
    line(out, "\tpairwise=%s", pairwise.c_str());
    line(out, "\tgroup=%s", group.c_str());
  } else {
    const char *c = get(ifname, "crypto");
    const char *pw = nullptr, *gr = nullptr;
    // A station also accepts TKIP as group cipher, since an access point serving WPA and WPA2
    // together uses TKIP for its group traffic; a mesh stays with CCMP for both.
    if (!strcmp(c, "aes")) pw = "CCMP", gr = mesh ? "CCMP" : "CCMP TKIP", nvram_nset("1", "%s_ccmp", ifname);
    else if (!strcmp(c, "tkip")) pw = gr = "TKIP", nvram_nset("1", "%s_tkip", ifname);
    else if (!strcmp(c, "ccmp-256")) pw = gr = "CCMP-256", nvram_nset("1", "%s_ccmp-256", ifname);
    else if (!strcmp(c, "gcmp")) pw = gr = "GCMP", nvram_nset("1", "%s_gcmp", ifname);
    else if (!strcmp(c, "gcmp-256")) pw = gr = "GCMP-256", nvram_nset("1", "%s_gcmp-256", ifname);
    else if (!strcmp(c, "tkip+aes")) {
      pw = gr = "CCMP TKIP";
      nvram_nset("1", "%s_ccmp", ifname);
      nvram_nset("1", "%s_tkip", ifname);
    }
    // An unknown or empty crypto setting writes no cipher lines, which leaves the choice to the
    // daemon's defaults.
    if (pw) {
      line(out, "\tpairwise=%s", pw);
      line(out, "\tgroup=%s", gr);
    }
  }
}

// The WEP lines of a network block; false when no key is usable (logged).
bool wep_lines(std::string &out, const char *ifname) {
  line(out, "\tauth_alg=%s", nvram_nmatch("shared", "%s_authmode", ifname) ? "SHARED" : "OPEN");
  unsigned slots = wep_key_lines(out, ifname, tag, "\t");
  // The network block is left half written at this point, so callers give up the whole text on
  // false.
  if (!slots) return false;
  // The transmit key is picked with the usable slots in hand, so that it can be one that was
  // written.
  line(out, "\twep_tx_keyidx=%d", wep_transmit_key(ifname, tag, slots));
  return true;
}


// The background scan of a station: <if>_bgscan_mode "simple" or "learn".
void bgscan_line(std::string &out, const char *ifname) {
  const char *mode = get(ifname, "bgscan_mode");
  long si = setting_int(tag, key_of(ifname, "bgscan_short_int"), 0, 86400, 30);
  long th = setting_int(tag, key_of(ifname, "bgscan_threshold"), -200, 0, -45);
  long li = setting_int(tag, key_of(ifname, "bgscan_long_int"), 0, 86400, 300);
  // Zero lies within the ranges accepted above but is taken as not set: a short interval of 0
  // becomes 30. With nothing stored, "simple" gives simple:30:-45:300.
  if (!si) si = 30;
  if (!th) th = -45;
  if (!li) li = 300;
  if (!strcmp(mode, "simple")) line(out, "\tbgscan=\"simple:%ld:%ld:%ld\"", si, th, li);
  else if (!strcmp(mode, "learn")) line(out, "\tbgscan=\"learn:%ld:%ld:%ld:/tmp/%s_bgscan.db\"", si, th, li, ifname);
}

// How a station's settings describe it, read once.
struct station {
  // The pointers are borrowed: akm points into a string local to supplicant_conf, so a station
  // must not outlive that call.
  const char *ifname;
  const char *akm;  // the key of the akm setting
  const char *net;
  // Already in the form the file takes, quoted or encoded; where the plain name is needed it is
  // read from the setting again.
  std::string ssid;
  bool mesh, adhoc, ax;
  bool psk, psk2, psk3;
  long eapol;
};

// A WPA/WPA2/WPA3 personal network; false when the passphrase cannot be one (logged).
bool psk_network(std::string &out, const station &st) {
  const char *ifname = st.ifname;
  const char *key = get(ifname, "wpa_psk");
  if (!valid_passphrase(key)) {
    zo_loginfo(tag, "%s: the WPA passphrase must be 8 to 63 printable characters or 64 hex digits: not started",
               ifname);
    return false;
  }
  // A mesh with a passphrase is secured by SAE; the daemon takes no WPA-PSK there.
  bool sae = st.psk3 || st.mesh;
  if (sae && is_hex_key(key)) {
    zo_loginfo(tag, "%s: SAE needs a passphrase, not a 64-digit key: not started", ifname);
    return false;
  }
  led_off_for(ifname);
  // An ad-hoc network may not exist yet, so there is nothing to pick from scan results; 2 lets the
  // daemon go ahead from the block alone. A mesh gets no ap_scan line.
  if (!st.mesh) line(out, "ap_scan=%d", st.adhoc ? 2 : 1);
  line(out, "ctrl_interface=/var/run/wpa_supplicant");
  line(out, "fast_reauth=1");
  line(out, "eapol_version=%ld", st.eapol);
  line(out, "network={");
  // On a radio with HE, n-only writes both disable lines, ac-only just the one for HE, and ax-only
  // neither. Without HE the HE line does not appear.
  if (!one_of(st.net, {"ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed", "axg-only"})) {
    line(out, "\tdisable_vht=1");
    if (st.ax) line(out, "\tdisable_he=1");
  } else if (st.ax && !one_of(st.net, {"ax-only", "xacn-mixed", "mixed", "axg-only"})) {
    line(out, "\tdisable_he=1");
  }
  ht_restrictions(out, ifname, st.net);
  network_lines(out, ifname, st.ssid, st.mesh, st.adhoc, st.ax);
  bgscan_line(out, ifname);
  std::string mgmt;
  // With psk2 and psk3 set a station offers "WPA-PSK SAE "; a mesh offers SAE alone, whichever of
  // the flags brought it here.
  if (!st.mesh && (st.psk || st.psk2)) mgmt += "WPA-PSK ";
  if (sae) mgmt += "SAE ";
  line(out, "\tkey_mgmt=%s", mgmt.c_str());
  // SAE needs protected management frames. With SAE alone they are required (2); when WPA-PSK is
  // offered too they are optional (1), so that an access point without them can still be joined.
  if (st.psk3 && !st.mesh) line(out, "\tieee80211w=%d", st.psk || st.psk2 ? 1 : 2);
  if (st.mesh) line(out, "\tnoscan=1");
  cipher_lines(out, ifname, st.mesh);
  // psk by itself gives WPA, psk2 or psk3 without it RSN, and a combination such as "psk psk2"
  // both.
  if (st.mesh) line(out, "\tproto=RSN");
  else if (st.psk2 || st.psk3) line(out, "\tproto=%s", st.psk ? "WPA RSN" : "RSN");
  else line(out, "\tproto=WPA");
  // The plain setting is passed rather than st.ssid, because psk_line may derive a key from it.
  psk_line(out, key, get(ifname, "ssid"), sae);
  line(out, "}");
  return true;
}

// An open or WEP network; false when WEP has no usable key (logged).
bool open_network(std::string &out, const station &st, bool wep) {
  const char *ifname = st.ifname;
  if (wep) led_off_for(ifname);
  line(out, "ctrl_interface=/var/run/wpa_supplicant");
  if (!st.mesh) line(out, "ap_scan=%d", st.adhoc ? 2 : 1);
  line(out, "network={");
  if (!one_of(st.net, {"ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed"})) line(out, "\tdisable_vht=1");
  // With HT off there are no 40 MHz channels to forbid, so at most one of the two lines is written
  // here, where ht_restrictions may write both.
  if (!one_of(st.net, {"n-only", "n2-only", "ac-only", "acn-mixed", "xacn-mixed", "ax-only", "n5-only", "na-only",
                       "ng-only", "mixed", "axg-only"}))
    line(out, "\tdisable_ht=1");
  else if (width_below_40(ifname))
    line(out, "\tdisable_ht40=1");
  network_lines(out, ifname, st.ssid, st.mesh, st.adhoc, st.ax);
  line(out, "\tkey_mgmt=NONE");
  // Leaving here means an unclosed block in out; supplicant_conf drops the text when it sees
  // false.
  if (wep && !wep_lines(out, ifname)) return false;
  line(out, "}");
  return true;
}

// These are the four methods eap_networks loops over. One added here but not there would give a
// file without any network block.
bool eap_akm(const char *akm) {
  return nvhas(akm, "leap") || nvhas(akm, "peap") || nvhas(akm, "tls") || nvhas(akm, "ttls");
}

}  // namespace

std::optional<supplicant_files> supplicant_conf(const char *ifname, bool adhoc, const radio_caps &caps) {
  std::string akmk = key_of(ifname, "akm");
  // An interface without an akm setting gets "disabled" stored, and so ends up as an open network
  // below rather than in the error branch.
  if (!nvram_exists(akmk.c_str())) nvram_set(akmk.c_str(), "disabled");
  const char *akm = akmk.c_str();
  // The values follow the order of the fields in station, so a new field must be added at the same
  // place in both. ssid and eapol are placeholders until they are filled in below.
  station st{ifname, akm, get(ifname, "net_mode"), {}, nvram_nmatch("mesh", "%s_mode", ifname), adhoc, caps.he,
             nvhas(akm, "psk"), nvhas(akm, "psk2"), nvhas(akm, "psk3"), 0};
  if (st.psk) nvram_nset("1", "%s_psk", ifname);
  if (st.psk2) nvram_nset("1", "%s_psk2", ifname);
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  st.ssid = supplicant_ssid_value(get(ifname, "ssid"));
  // An empty result means the name cannot be used; a quoted or encoded name is not empty.
  if (st.ssid.empty()) {
    zo_loginfo(tag, "%s: the network name must be 1 to 32 bytes: not started", ifname);
    return std::nullopt;
  }
  st.eapol = setting_int(tag, key_of(ifname, "eapol_version"), 1, 3, 1);
  supplicant_files files;
  bool ok;
  // The personal modes are asked first: a setting that names both psk2 and peap gives only the
  // personal network.
  if (st.psk || st.psk2 || st.psk3) {
    ok = psk_network(files.conf, st);
  } else if (eap_akm(akm)) {
    station_header(files.conf, ifname, st.eapol);
    eap_networks(files, ifname, get(ifname, "ssid"), true);
    ok = true;
  } else if (nvram_match(akm, "disabled") || nvram_match(akm, "wep")) {
    ok = open_network(files.conf, st, nvram_match(akm, "wep"));
  } else {
    zo_loginfo(tag, "%s: no station security for '%s': not started", ifname, nvram_safe_get(akm));
    ok = false;
  }
  if (!ok) return std::nullopt;
  // The user's own lines, by design as written.
  files.conf += get(ifname, "supplicantext");
  return files;
}

// The configuration is written last. If a certificate or the control folder fails, the function
// returns before touching it, and a caller that sees false must not start the daemon.
bool write_supplicant_files(const char *ifname, const supplicant_files &files) {
  // eap_networks writes this same folder into its certificate lines, so the two must change
  // together.
  std::string dir = strprintf("/tmp/%s", ifname);
  for (const supplicant_files::cert &c : files.certs) {
    // A station that would not find the certificates its file names is not started.
    std::string path = dir + "/" + c.file;
    // The private key may be among these files, hence a folder and files open to their owner
    // alone. An interface without certificates gets no folder.
    if (make_trusted_dir(dir.c_str(), 0700) != 0 ||
        write_file(path.c_str(), nvram_safe_get(c.key.c_str()), 0600) != 0) {
      zo_loginfo(tag, "%s: %s could not be written: not started", ifname, path.c_str());
      return false;
    }
  }
  // The control folder the file names is taken as wpa_supplicant finds it: it must be root's.
  if (make_trusted_dir("/var/run/wpa_supplicant", 0770) != 0) {
    zo_loginfo(tag, "%s: /var/run/wpa_supplicant cannot be made: not started", ifname);
    return false;
  }
  std::string path = strprintf("/tmp/%s_wpa_supplicant.conf", ifname);
  // The text can hold the passphrase, so it too is readable by its owner only.
  return write_file(path.c_str(), files.conf, 0600) == 0;
}

// True means the files are in place; no daemon is started here.
bool setupSupplicant(const char *ifname, int adhoc) {
  std::optional<supplicant_files> files = supplicant_conf(ifname, adhoc != 0, mac80211_caps(ifname));
  return files && write_supplicant_files(ifname, *files);
}

// Does the whole job for a radio driven through wireless extensions: composes the file, writes it
// and launches the daemon. The interface name is checked first, since it becomes part of file
// paths and of command arguments.
bool setupLegacySupplicant(const char *ifname, const char *ssid_arg) {
  if (!valid_ifname(ifname)) return false;
  std::string akmk = key_of(ifname, "akm");
  const char *akm = akmk.c_str();
  bool psk = nvhas(akm, "psk"), psk2 = nvhas(akm, "psk2");
  if (psk) nvram_nset("1", "%s_psk", ifname);
  if (psk2) nvram_nset("1", "%s_psk2", ifname);
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  std::string path = strprintf("/tmp/%s_wpa_supplicant.conf", ifname);
  // A name given by the caller goes before the stored one, and the key derivation and the 802.1X
  // blocks below use this same choice.
  const char *name = ssid_arg ? ssid_arg : get(ifname, "ssid");
  std::string ssid = supplicant_ssid_value(name);
  if (ssid.empty()) {
    zo_loginfo(tag, "%s: the network name must be 1 to 32 bytes: not started", ifname);
    return false;
  }
  long eapol = setting_int(tag, key_of(ifname, "eapol_version"), 1, 3, 1);
  const char *mode = get(ifname, "mode");
  std::string bridge;
  // Only these modes can have the daemon told of a bridge, and only when the interface is set as
  // bridged; otherwise bridge stays empty and -b is left off.
  if ((!strcmp(mode, "wdssta") || !strcmp(mode, "mesh") || !strcmp(mode, "wdssta_mtik")) &&
      nvram_nmatch("1", "%s_bridged", ifname))
    bridge = getBridge(ifname);
  supplicant_files files;
  std::string &out = files.conf;
  if (psk || psk2) {
    const char *key = get(ifname, "wpa_psk");
    if (!valid_passphrase(key)) {
      zo_loginfo(tag, "%s: the WPA passphrase must be 8 to 63 printable characters or 64 hex digits: not started",
                 ifname);
      return false;
    }
    station_header(out, ifname, eapol);
    line(out, "network={");
    line(out, "\tssid=%s", ssid.c_str());
    bssid_line(out, ifname);
    line(out, "\tscan_ssid=1");
    line(out, "\tkey_mgmt=WPA-PSK ");
    cipher_lines(out, ifname, false);
    // psk3 is not read in this function, so the choice is between WPA, RSN and both.
    if (psk2) line(out, "\tproto=%s", psk ? "WPA RSN" : "RSN");
    else line(out, "\tproto=WPA");
    // The chosen name is passed and not the setting, so a derived key belongs to the network
    // actually joined. The false leaves out sae_password, as the block offers WPA-PSK only.
    psk_line(out, key, name, false);
    line(out, "}");
  } else if (eap_akm(akm)) {
    station_header(out, ifname, eapol);
    eap_networks(files, ifname, name, false);
    // (802.1X stations bridge onto the LAN bridge itself)
    if (!bridge.empty()) {
      std::optional<std::string> lan = parse_ifname(nvram_safe_get("lan_ifname"), {tag, "lan_ifname"});
      bridge = lan ? *lan : std::string();
    }
  } else if (nvram_match(akm, "disabled") || nvram_match(akm, "wep")) {
    bool wep = nvram_match(akm, "wep");
    if (wep) led_off_for(ifname);
    line(out, "ctrl_interface=/var/run/wpa_supplicant");
    line(out, "ap_scan=1");
    line(out, "network={");
    line(out, "\tssid=%s", ssid.c_str());
    bssid_line(out, ifname);
    line(out, "\tscan_ssid=1");
    line(out, "\tkey_mgmt=NONE");
    if (wep && !wep_lines(out, ifname)) return false;
    line(out, "}");
  } else {
    zo_loginfo(tag, "%s: no station security for '%s': not started", ifname, nvram_safe_get(akm));
    return false;
  }
  out += get(ifname, "supplicantext");
  if (!write_supplicant_files(ifname, files)) return false;
  // The condition repeats the order of the branches above: with psk or psk2 set the personal block
  // was written, even if akm also names an 802.1X method.
  if (eap_akm(akm) && !(psk || psk2)) eval_va("iwpriv", ifname, "hostroaming", "2");

  std::string pid = strprintf("/var/run/%s_wpa_supplicant.pid", ifname);
  std::string iface = strprintf("-i%s", ifname);
  // The list holds bare pointers into pid, bridge, iface and path, so those strings must stay
  // alive and unchanged until the launch below.
  std::vector<const char *> argv{"wpa_supplicant", "-P", pid.c_str()};
  if (!bridge.empty()) {
    argv.push_back("-b");
    argv.push_back(bridge.c_str());
  }
  for (const char *a : {supplicant_debug_flags(ifname), "-Dwext", iface.c_str(), "-c", path.c_str()}) argv.push_back(a);
  argv.push_back(nullptr);
  pid_t child;
  // The launch result is not passed on: true tells the caller that the files were written and the
  // daemon was called.
  _log_evalpid(argv.data(), nullptr, 0, &child);
  return true;
}

int supplicant_main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: supplicant <interface> [ssid]\n");
    return 1;
  }
  // Without a second argument the null makes setupLegacySupplicant use the stored network name.
  // The exit status is 0 for true and 1 for false.
  return setupLegacySupplicant(argv[1], argc > 2 ? argv[2] : nullptr) ? 0 : 1;
}
