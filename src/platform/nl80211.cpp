// Radio queries over nl80211 (generic netlink, spoken directly), the phys of /sys/class/ieee80211 and the
// RC_BOARD_WIFI override.
#include "platform/nl80211.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <net/if.h>
#include <string_view>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/nlattr.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"

#include <linux/nl80211.h>

#ifdef RC_NL80211
#include <cerrno>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <vector>
#endif

namespace {

// By radio number; made at the first query, so a run that asks nothing pays nothing.
std::map<int, radio_caps> &caps_cache() {
  // Map entries keep their place when others are added, so a reference handed out by mac80211_caps
  // outlives later queries for other radios and ends with invalidate_channelcache.
  static std::map<int, radio_caps> cache;
  return cache;
}
// Shared by every reason log_no_nl80211 is given: the first one is logged, later ones are dropped
// even if they differ.
bool nl_unavailable_logged = false;

void log_no_nl80211(const char *why) {
  if (nl_unavailable_logged) return;
  nl_unavailable_logged = true;
  zo_loginfo("radio", "no nl80211 (%s): radio capabilities and channels are unknown", why);
}

// Sysfs ends a value with a newline, so trailing newlines and blanks are cut before parsing. v is
// written only on success.
bool read_int_file(const std::string &path, int &v) {
  std::string text;
  if (!read_file(path.c_str(), text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::optional<long> n = parse_int(text, 0, INT_MAX);
  if (!n) return false;
  v = int(*n);
  return true;
}

// Phy indices present in /sys/class/ieee80211, ascending.
std::vector<int> phy_indices() {
  std::vector<int> out;
  std::string dir = hw_path("/sys/class/ieee80211");
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int v;
    // An entry without a readable index is left out and does not fail the whole list.
    if (read_int_file(strprintf("%s/%s/index", dir.c_str(), e->d_name), v)) out.push_back(v);
  }
  closedir(d);
  // readdir promises no order, and get_ath9k_phy_idx takes the position in this list as the radio
  // number, so the sort decides which phy a radio gets.
  std::sort(out.begin(), out.end());
  return out;
}

// Base 0 lets the prefix choose the base: "0x1ef" is hex, "12" decimal, and "010" octal, giving 8.
// Trailing characters or a value above 32 bits fail and leave out untouched.
bool parse_number(std::string_view text, uint32_t &out) {
  std::string s(text);
  if (s.empty()) return false;
  char *end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 0);
  if (*end || v > 0xffffffffUL) return false;
  out = uint32_t(v);
  return true;
}

// The RC_BOARD_WIFI entry of radio n, when the variable is set: true and caps filled (known only
// with an entry).
bool caps_from_env(int radio, radio_caps &caps) {
  const char *env = getenv("RC_BOARD_WIFI");
  if (!env) return false;
  std::string want = strprintf("wlan%d:", radio);
  for (std::string_view entry : rc_words(env)) {
    if (entry.substr(0, want.size()) != want) continue;
    caps.known = true;
    for (std::string_view w : rc_words(entry.substr(want.size()), ",")) {
      uint32_t n = 0;
      if (w == "2ghz") caps.band_2ghz = true;
      else if (w == "5ghz") caps.band_5ghz = true;
      else if (w == "ht") caps.ht = true;
      else if (w == "vht") caps.vht = true;
      else if (w == "he") caps.he = true;
      else if (w == "qam256") caps.qam256 = true;
      else if (w == "smps_static") caps.static_smps = true;
      else if (w == "smps_dynamic") caps.dynamic_smps = true;
      else if (w == "uapsd") caps.uapsd = true;
      else if (w == "atf") caps.airtime_fairness = true;
      else if (w == "beacon_limit") caps.beacon_limit = true;
      else if (w == "superchannel") caps.superchannel = true;
      else if (w.substr(0, 7) == "driver=") caps.driver = std::string(w.substr(7));
      else if (w.substr(0, 8) == "ht_capa=" && parse_number(w.substr(8), n)) caps.ht_capa = uint16_t(n);
      else if (w.substr(0, 9) == "vht_capa=" && parse_number(w.substr(9), n)) caps.vht_capa = n;
      else if (w.substr(0, 4) == "ant=") {
        std::string_view v = w.substr(4);
        size_t slash = v.find('/');
        uint32_t tx = 0, rx = 0;
        if (slash != v.npos && parse_number(v.substr(0, slash), tx) && parse_number(v.substr(slash + 1), rx)) {
          caps.avail_tx = tx;
          caps.avail_rx = rx;
        }
      } else if (w.substr(0, 6) == "freqs=") {
        for (std::string_view f : rc_words(w.substr(6), "/"))
          if (parse_number(f, n)) caps.freqs.push_back(int(n));
        std::sort(caps.freqs.begin(), caps.freqs.end());
      }
    }
    return true;
  }
  return true;  // the override describes the board: a radio it leaves out has nothing
}

uint32_t attr_u32(const uint8_t *p, size_t len) {
  uint32_t v = 0;
  if (len >= 4) memcpy(&v, p, 4);
  return v;
}

uint16_t attr_u16(const uint8_t *p, size_t len) {
  uint16_t v = 0;
  if (len >= 2) memcpy(&v, p, 2);
  return v;
}

void band_reply(radio_caps &caps, uint16_t which, const uint8_t *p, size_t len) {
  if (which == NL80211_BAND_2GHZ) caps.band_2ghz = true;
  if (which == NL80211_BAND_5GHZ) caps.band_5ghz = true;
  nl_for_each(p, len, [&](uint16_t type, const uint8_t *a, size_t n) {
    if (type == NL80211_BAND_ATTR_HT_CAPA && n >= 2) {
      caps.ht = true;
      caps.ht_capa |= attr_u16(a, n);
    } else if (type == NL80211_BAND_ATTR_VHT_CAPA && n >= 4) {
      caps.vht = true;
      caps.vht_capa |= attr_u32(a, n);
      if (which == NL80211_BAND_2GHZ) caps.qam256 = true;
    } else if (type == NL80211_BAND_ATTR_IFTYPE_DATA) {
      caps.he = true;
    } else if (type == NL80211_BAND_ATTR_FREQS) {
      nl_for_each(a, n, [&](uint16_t, const uint8_t *f, size_t fn) {
        int freq = 0;
        bool disabled = false;
        nl_for_each(f, fn, [&](uint16_t ft, const uint8_t *v, size_t vn) {
          if (ft == NL80211_FREQUENCY_ATTR_FREQ && vn >= 4) freq = int(attr_u32(v, vn));
          if (ft == NL80211_FREQUENCY_ATTR_DISABLED) disabled = true;
        });
        if (freq && !disabled) caps.freqs.push_back(freq);
      });
    }
  });
}

}  // namespace

void nl80211_wiphy_reply(const uint8_t *attrs, size_t len, radio_caps &caps) {
  caps.known = true;
  nl_for_each(attrs, len, [&caps](uint16_t type, const uint8_t *p, size_t n) {
    switch (type) {
      case NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX:
        if (n >= 4) caps.avail_tx = attr_u32(p, n);
        break;
      case NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX:
        if (n >= 4) caps.avail_rx = attr_u32(p, n);
        break;
      case NL80211_ATTR_SUPPORT_AP_UAPSD:
        caps.uapsd = true;
        break;
      case NL80211_ATTR_FEATURE_FLAGS:
        if (n >= 4) {
          uint32_t f = attr_u32(p, n);
          caps.static_smps = f & NL80211_FEATURE_STATIC_SMPS;
          caps.dynamic_smps = f & NL80211_FEATURE_DYNAMIC_SMPS;
        }
        break;
      case NL80211_ATTR_EXT_FEATURES: {
        size_t bit = NL80211_EXT_FEATURE_AIRTIME_FAIRNESS;
        if (bit / 8 < n && (p[bit / 8] >> (bit % 8) & 1)) caps.airtime_fairness = true;
        break;
      }
      case NL80211_ATTR_WIPHY_BANDS:
        nl_for_each(p, n, [&caps](uint16_t which, const uint8_t *b, size_t bn) { band_reply(caps, which, b, bn); });
        break;
      default:
        break;
    }
  });
}

namespace {

#ifdef RC_NL80211

void put_attr(std::string &msg, uint16_t type, const void *data, size_t len) {
  uint16_t alen = uint16_t(4 + len);
  msg.append(reinterpret_cast<const char *>(&alen), 2);
  msg.append(reinterpret_cast<const char *>(&type), 2);
  if (len) msg.append(static_cast<const char *>(data), len);
  msg.append((4 - len % 4) % 4, '\0');
}

void put_u32(std::string &msg, uint16_t type, uint32_t v) { put_attr(msg, type, &v, sizeof(v)); }

// Handler of the attributes of one reply message.
using reply_fn = void (*)(const uint8_t *attrs, size_t len, void *arg);

// One generic netlink socket on nl80211 for a request; family < 0 when there is none.
struct nl80211_handle {
  int fd = -1;
  uint32_t seq = 0;
  int family = -1;
  nl80211_handle() {
    // The wireless stack registers its sysfs class and the nl80211 family together: a sysfs (or the
    // board's view of it) that lists classes but not that one has no nl80211 to ask.
    if (f_exists(hw_path("/sys/class").c_str()) && !f_exists(hw_path("/sys/class/ieee80211").c_str())) {
      log_no_nl80211("the kernel has no nl80211 family");
      return;
    }
    fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (fd < 0) {
      log_no_nl80211("no generic netlink");
      return;
    }
    std::string name;
    put_attr(name, CTRL_ATTR_FAMILY_NAME, "nl80211", sizeof("nl80211"));
    int id = -1;
    auto on_family = [](const uint8_t *a, size_t len, void *arg) {
      nl_for_each(a, len, [arg](uint16_t type, const uint8_t *p, size_t n) {
        if (type == CTRL_ATTR_FAMILY_ID && n >= 2) *static_cast<int *>(arg) = attr_u16(p, n);
      });
    };
    if (!send_and_read(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, name, on_family, &id) || id < 0)
      log_no_nl80211("the kernel has no nl80211 family");
    else
      family = id;
  }
  ~nl80211_handle() {
    if (fd >= 0) close(fd);
  }
  nl80211_handle(const nl80211_handle &) = delete;
  nl80211_handle &operator=(const nl80211_handle &) = delete;

  // Sends one request and feeds every reply to each until the kernel's acknowledgement or the end
  // of the dump; false on failure.
  bool send_and_read(uint16_t type, uint8_t cmd, uint16_t flags, const std::string &attrs, reply_fn each, void *arg) {
    nlmsghdr nh{};
    genlmsghdr gh{};
    gh.cmd = cmd;
    nh.nlmsg_type = type;
    nh.nlmsg_flags = uint16_t(NLM_F_REQUEST | NLM_F_ACK | flags);
    nh.nlmsg_seq = ++seq;
    nh.nlmsg_len = uint32_t(NLMSG_LENGTH(GENL_HDRLEN) + attrs.size());
    std::string msg(reinterpret_cast<const char *>(&nh), sizeof(nh));
    msg.append(reinterpret_cast<const char *>(&gh), sizeof(gh));
    msg.append(NLMSG_LENGTH(GENL_HDRLEN) - msg.size(), '\0');
    msg += attrs;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0)
      return false;
    // A wiphy dump message can be larger than a page.
    std::vector<uint8_t> buf(65536);
    for (;;) {
      sockaddr_nl from{};
      socklen_t fromlen = sizeof(from);
      ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (from.nl_pid != 0) continue;  // only the kernel answers
      size_t left = size_t(n);
      for (auto *h = reinterpret_cast<nlmsghdr *>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != seq) continue;
        if (h->nlmsg_type == NLMSG_DONE) return true;
        if (h->nlmsg_type == NLMSG_ERROR) {
          if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
          return static_cast<nlmsgerr *>(NLMSG_DATA(h))->error == 0;
        }
        if (h->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) continue;
        const uint8_t *attrs_at = static_cast<const uint8_t *>(NLMSG_DATA(h)) + GENL_HDRLEN;
        each(attrs_at, h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN), arg);
      }
    }
  }
};

void caps_from_kernel(int phy, radio_caps &caps) {
  nl80211_handle nl;
  if (nl.family < 0) return;
  std::string attrs;
  put_attr(attrs, NL80211_ATTR_SPLIT_WIPHY_DUMP, nullptr, 0);
  put_u32(attrs, NL80211_ATTR_WIPHY, uint32_t(phy));
  auto each = [](const uint8_t *a, size_t n, void *arg) { nl80211_wiphy_reply(a, n, *static_cast<radio_caps *>(arg)); };
  if (!nl.send_and_read(uint16_t(nl.family), NL80211_CMD_GET_WIPHY, NLM_F_DUMP, attrs, each, &caps)) zo_loginfo("radio", "nl80211: phy%d did not answer", phy);
  std::sort(caps.freqs.begin(), caps.freqs.end());
  caps.freqs.erase(std::unique(caps.freqs.begin(), caps.freqs.end()), caps.freqs.end());
}


#endif  // RC_NL80211

}  // namespace

std::string hw_path(const char *path) {
  const char *dir = getenv("RC_BOARD_HWDIR");
  // An empty variable counts as unset. The folder is put straight in front, so path must begin
  // with a slash: "/tmp/hw" and "/proc/bus" give "/tmp/hw/proc/bus".
  return dir && *dir ? std::string(dir) + path : std::string(path);
}

int count_phys(void) { return int(phy_indices().size()); }

int getifcount(const char *prefix) {
  // Counts the running system's interfaces; RC_BOARD_HWDIR has no effect here. The match is on the
  // prefix alone, so "eth" counts both eth0 and eth0.1. prefix must not be null.
  DIR *d = opendir("/sys/class/net");
  if (!d) return 0;
  int n = 0;
  size_t len = strlen(prefix);
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.' && !strncmp(e->d_name, prefix, len)) n++;
  closedir(d);
  return n;
}

int radio_of_ifname(const char *ifname) {
  if (!ifname || strncmp(ifname, "wlan", 4)) return -1;
  const char *p = ifname + 4;
  // At least one digit must follow, so plain "wlan" names no radio.
  if (*p < '0' || *p > '9') return -1;
  int n = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + (*p - '0');
    // Stops at 99, long before n could overflow.
    if (n > 99) return -1;
  }
  // Only the end of the name or a dot may follow the number: "wlan1_2" gives -1.
  return *p == '\0' || *p == '.' ? n : -1;
}

int get_ath9k_phy_idx(int radio) {
  // Under the override the phys of this machine say nothing about the described board, so the
  // radio number stands for itself.
  if (getenv("RC_BOARD_WIFI")) return radio;
  std::vector<int> phys = phy_indices();
  // With phys 0 and 2 present, radio 1 gives 2; radio 5 has no phy and gives 5, and -1 stays -1.
  return radio >= 0 && size_t(radio) < phys.size() ? phys[radio] : radio;
}

int phy_index_of(const char *ifname) {
  int v;
  // The name is checked before it becomes part of a path. The interface's own link comes first
  // because it holds even where radio numbers and phy order differ.
  if (ifname && valid_ifname(ifname) && !getenv("RC_BOARD_WIFI") &&
      read_int_file(strprintf("/sys/class/net/%s/phy80211/index", ifname), v))
    return v;
  return get_ath9k_phy_idx(radio_of_ifname(ifname));
}

const radio_caps &mac80211_caps(const char *ifname) {
  // Static, so the reference returned for a name without a radio stays valid for the whole run.
  static const radio_caps none;
  int radio = radio_of_ifname(ifname);
  if (radio < 0) return none;
  auto it = caps_cache().find(radio);
  // An answer that found nothing is kept too, so a radio that appears later shows up only after
  // invalidate_channelcache.
  if (it != caps_cache().end()) return it->second;
  radio_caps caps;
  if (!caps_from_env(radio, caps)) {
    int phy = get_ath9k_phy_idx(radio);
    std::string driver;
    char link[256];
    // readlink does not terminate its result; one byte is held back for the NUL set below.
    ssize_t n = readlink(hw_path(strprintf("/sys/class/ieee80211/phy%d/device/driver", phy).c_str()).c_str(), link, sizeof(link) - 1);
    if (n > 0) {
      link[n] = '\0';
      const char *slash = strrchr(link, '/');
      // The link points to the driver's folder, so its last component is the name:
      // ".../drivers/ath9k" gives "ath9k".
      caps.driver = slash ? slash + 1 : link;
    }
#ifdef RC_NL80211
    caps_from_kernel(phy, caps);
#else
    log_no_nl80211("this build has no nl80211 support");
#endif
  }
  // The assignment yields the entry in the map, so the reference returned is to the cache and not
  // to the local caps.
  return caps_cache()[radio] = caps;
}

// References obtained from mac80211_caps must not be used after this call; the next query asks
// again.
void invalidate_channelcache(void) { caps_cache().clear(); }

uint32_t mac80211_get_avail_tx_antenna(const char *ifname) { return mac80211_caps(ifname).avail_tx; }
uint32_t mac80211_get_avail_rx_antenna(const char *ifname) { return mac80211_caps(ifname).avail_rx; }

int mac80211_set_antennas(const char *ifname, uint32_t tx, uint32_t rx) {
  std::string phy = strprintf("phy%d", phy_index_of(ifname));
  // iw gets the masks in decimal, so 0xf is passed as "15". The cached capabilities are not
  // changed.
  return eval_va("iw", "phy", phy, "set", "antenna", std::to_string(tx), std::to_string(rx));
}

bool has_ac(const char *ifname) { return mac80211_caps(ifname).vht; }
bool has_ax(const char *ifname) { return mac80211_caps(ifname).he; }
bool has_2ghz(const char *ifname) { return mac80211_caps(ifname).band_2ghz; }
bool has_5ghz(const char *ifname) { return mac80211_caps(ifname).band_5ghz; }
bool has_static_smps(const char *ifname) { return mac80211_caps(ifname).static_smps; }
bool has_dynamic_smps(const char *ifname) { return mac80211_caps(ifname).dynamic_smps; }
// True by the override word or by an exact driver name; ath9k_htc is not among them, unlike in
// is_ath9k.
bool has_beacon_limit(const char *ifname) {
  const radio_caps &c = mac80211_caps(ifname);
  // Atheros' 802.11n/ac chips send the beacons of several BSSes from one beacon slot.
  return c.beacon_limit || c.driver == "ath9k" || c.driver == "ath10k_pci";
}
bool has_qam256(const char *ifname) { return mac80211_caps(ifname).qam256; }
bool has_uapsd(const char *ifname) { return mac80211_caps(ifname).uapsd; }
bool has_airtime_fairness(const char *ifname) { return mac80211_caps(ifname).airtime_fairness; }
bool issuperchannel(const char *ifname) { return mac80211_caps(ifname).superchannel; }
bool is_ath9k(const char *ifname) {
  const std::string &d = mac80211_caps(ifname).driver;
  return d == "ath9k" || d == "ath9k_htc";
}

std::string mac80211_get_caps(const char *ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc, int) {
  const radio_caps &c = mac80211_caps(ifname);
  // The words come from hardware bits, some also gated by a setting; the last parameter is not
  // used. With ht_capa 0x0161 and shortgi, ht40 and ldpc on, the result is
  // "[LDPC][SHORT-GI-20][SHORT-GI-40][RX-STBC1]"; without ht40 the 40 MHz word drops out.
  if (!c.ht) return {};
  uint16_t cap = c.ht_capa;
  std::string out;
  if (ldpc && (cap & 0x0001)) out += "[LDPC]";
  if (greenfield && (cap & 0x0010)) out += "[GF]";
  if (shortgi && (cap & 0x0020)) out += "[SHORT-GI-20]";
  if (shortgi && ht40 && (cap & 0x0040)) out += "[SHORT-GI-40]";
  if (cap & 0x0080) out += "[TX-STBC]";
  static const char *const rx_stbc[] = {"", "[RX-STBC1]", "[RX-STBC12]", "[RX-STBC123]"};
  // Two bits give 0 to 3, so the index stays within the table.
  out += rx_stbc[(cap >> 8) & 3];
  if (cap & 0x0400) out += "[DELAYED-BA]";
  if (cap & 0x0800) out += "[MAX-AMSDU-7935]";
  if (ht40 && (cap & 0x1000)) out += "[DSSS_CCK-40]";
  if (cap & 0x8000) out += "[LSIG-TXOP-PROT]";
  return out;
}

std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080,
                                 bool su_bf, bool mu_bf) {
  const radio_caps &c = mac80211_caps(ifname);
  if (!c.vht) return {};
  uint32_t cap = c.vht_capa;
  std::string out;
  static const char *const mpdu[] = {"", "[MAX-MPDU-7991]", "[MAX-MPDU-11454]", ""};
  // Value 3 has no word; its empty entry keeps the two-bit index inside the table.
  out += mpdu[cap & 3];
  uint32_t widths = (cap >> 2) & 3;
  // 80+80 needs width value 2. A radio with value 1 that is asked for 80+80 falls back to the
  // plain 160 MHz word.
  if (vht8080 && widths == 2) out += "[VHT160-80PLUS80]";
  else if ((vht160 || vht8080) && widths >= 1) out += "[VHT160]";
  if (cap & 0x10) out += "[RXLDPC]";
  if (shortgi && vht80 && (cap & 0x20)) out += "[SHORT-GI-80]";
  if (shortgi && (vht160 || vht8080) && (cap & 0x40)) out += "[SHORT-GI-160]";
  if (cap & 0x80) out += "[TX-STBC-2BY1]";
  static const char *const rx_stbc[] = {"", "[RX-STBC-1]", "[RX-STBC-12]", "[RX-STBC-123]", "[RX-STBC-1234]"};
  uint32_t rs = (cap >> 8) & 7;
  // Three bits can hold up to 7 but the table ends at 4, so larger values add nothing.
  if (rs < 5) out += rx_stbc[rs];
  if (su_bf && (cap & (1u << 11))) out += "[SU-BEAMFORMER]";
  if (su_bf && (cap & (1u << 12))) out += "[SU-BEAMFORMEE]";
  uint32_t bf_ant = (cap >> 13) & 7, sounding = (cap >> 16) & 7;
  // The field holds the antenna count less one: 3 gives "[BF-ANTENNA-4]". This word goes with the
  // beamformee bit, the sounding word below with the beamformer bit.
  if (su_bf && (cap & (1u << 12)) && bf_ant >= 1 && bf_ant <= 3) out += strprintf("[BF-ANTENNA-%u]", bf_ant + 1);
  if (su_bf && (cap & (1u << 11)) && sounding >= 1 && sounding <= 3)
    out += strprintf("[SOUNDING-DIMENSION-%u]", sounding + 1);
  if (mu_bf && (cap & (1u << 19))) out += "[MU-BEAMFORMER]";
  if (mu_bf && (cap & (1u << 20))) out += "[MU-BEAMFORMEE]";
  if (cap & (1u << 21)) out += "[VHT-TXOP-PS]";
  if (cap & (1u << 22)) out += "[HTC-VHT]";
  // Written even for 0, so a VHT radio with vht_capa 0 still gives "[MAX-A-MPDU-LEN-EXP0]".
  out += strprintf("[MAX-A-MPDU-LEN-EXP%u]", (cap >> 23) & 7);
  uint32_t la = (cap >> 26) & 3;
  // Values 0 and 1 add no word.
  if (la == 2 || la == 3) out += strprintf("[VHT-LINK-ADAPT%u]", la);
  if (cap & (1u << 28)) out += "[RX-ANTENNA-PATTERN]";
  if (cap & (1u << 29)) out += "[TX-ANTENNA-PATTERN]";
  return out;
}

void nl80211_survey_reply(const uint8_t *attrs, size_t len, std::vector<channel_survey> &out) {
  // Indexed by attribute type, as is si_min; slot 0 is never filled.
  nl_span si[6];
  //                                -  freq noise in-use time busy
  static const uint8_t si_min[6] = {0, 4,   1,    0,     8,   8};
  // A missing nest (0) and a damaged one (-1) are both dropped, even if a frequency was read
  // before the damage.
  if (nl_parse_nested(attrs, len, 84, si, si_min) != 1 || !si[1].present) return;  // survey info
  channel_survey s;
  uint32_t freq;
  memcpy(&freq, si[1].data, 4);
  s.freq = int(freq);
  // The byte is a signed level: 0xba reads as -70. Without it the default of -95 stays.
  if (si[2].present) s.noise = int8_t(si[2].data[0]);
  // Attributes are aligned to 4 bytes only, so the 8-byte times are copied out and not read
  // through a pointer.
  if (si[4].present) memcpy(&s.active, si[4].data, 8);
  if (si[5].present) memcpy(&s.busy, si[5].data, 8);
  out.push_back(s);
}

namespace {
void survey_attrs(const uint8_t *attrs, size_t len, void *arg) {
  nl80211_survey_reply(attrs, len, *static_cast<std::vector<channel_survey> *>(arg));
}
}  // namespace

std::vector<channel_survey> mac80211_survey(const char *ifname) {
  std::vector<channel_survey> out;
  if (getenv("RC_BOARD_WIFI") || !ifname || !valid_ifname(ifname)) return out;
  nl80211_dump(ifname, 50, survey_attrs, &out);  // get survey
  return out;
}

bool nl80211_dump(const char *ifname, int cmd, void (*each)(const uint8_t *, size_t, void *), void *arg) {
  if (!ifname || !valid_ifname(ifname)) return false;
#ifdef RC_NL80211
  unsigned index = if_nametoindex(ifname);
  if (!index) return false;
  nl80211_handle nl;
  if (nl.family < 0) return false;
  std::string attrs;
  put_u32(attrs, NL80211_ATTR_IFINDEX, index);
  return nl.send_and_read(uint16_t(nl.family), uint8_t(cmd), NLM_F_DUMP, attrs, each, arg);
#else
  (void)cmd, (void)each, (void)arg;
  log_no_nl80211("this build has no nl80211 support");
  return false;
#endif
}
