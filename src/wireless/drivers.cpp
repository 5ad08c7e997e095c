// wifi_drivers: the radio drivers by the PCI ids of bus 0. detectdrivers: which Ethernet modules
// create interfaces, remembered in NVRAM under a fingerprint of the device list.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/modalias.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"
#include "wireless/internal.h"

// Loads radio drivers by matching sysfs device ids, and finds Ethernet modules by loading
// candidates and counting interfaces. start_wifi_drivers collects two flags from bus 0, loads the
// matching module stacks, and waits up to six seconds for a radio to appear. detect_drivers serves
// both PCI and USB: it fingerprints the device list, reloads the remembered modules when the
// fingerprint matches, and otherwise probes and stores the result. The two paths share the name
// check and the load helpers, since module names and options can come from NVRAM.
SERVICE_ROW({.name = "detectdrivers", .start = start_detectdrivers});
SERVICE_ROW({.name = "wifi_drivers", .start = start_wifi_drivers});

namespace {

constexpr std::string_view legacy_ids[] = {
    "0x001b", "0x0013", "0x0207", "0x0007", "0xff16", "0x0012", "0x1014", "0x101a", "0x0015", "0x0016",
    "0x0017", "0x0018", "0x0019", "0x001a", "0x018a", "0x001c", "0x001d", "0x9013", "0xff1a"};
constexpr std::string_view ath9k_ids[] = {
    "0x0023", "0x0024", "0x0027", "0x0029", "0x002a", "0x002b", "0x002c", "0x002d", "0x002e", "0x0030",
    "0x0031", "0x0032", "0x0033", "0x0034", "0x0035", "0x0036", "0x0037", "0x0038", "0x000b", "0xabcd"};

constexpr const char *usb_candidates[] = {
    "aqc111", "asix", "ax88179_178a", "catc", "ch9200", "cx82310_eth", "dm9601", "gl620a", "int51x1",
    "kalmia", "kaweth", "lan78xx", "lg-vl600", "mcs7830", "net1080", "pegasus", "plusb", "r8152",
    "r8153_ecm", "rtl8150", "sierra_net", "smsc75xx", "smsc95xx", "sr9700", "sr9800", "usbnet", "zaurus"};
constexpr const char *pci_candidates[] = {
    "hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too", "8390",
    "acenic", "altera_tse", "alx", "amd-xgbe", "amd8111e", "atl1", "atl1c", "atl1e", "atl2", "axnet_cs",
    "be2net", "bna", "bnx2x", "bnxt_en", "cassini", "cnic", "cpsw_ale", "cxgb4", "de2104x", "de4x5",
    "dl2k", "dmfe", "dnet", "dwc-xlgmac", "dwmac-intel", "dwmac-loongson", "e100", "e1000", "e1000e",
    "e1000gcu", "e1000gbe", "ec_bhf", "ena", "enc28j60", "encx24j600-regmap", "encx24j600", "enic",
    "epic100", "et131x", "ethoc", "fealnx", "fm10k", "fmvj18x_cs", "forcedeth", "genet", "hamachi",
    "hp100", "hinic", "i40e", "i40evf", "iavf", "ice", "igb", "igc", "ionic", "igbvf", "ipg", "ixgb",
    "ixgbe", "ixgbevf", "jme", "ks8842", "ks8851", "ks8851_mll", "ks8851_common", "ks8851_par",
    "ks8851_spi", "ksz884x", "lan743x", "libcxgb", "ll_temac", "macb", "mana", "mlx4_core", "mlx4_en",
    "mlx5_core", "mlxsw_i2c", "mlxsw_minimal", "mlxsw_pci", "mse102x", "myri10ge", "natsemi", "nb8800",
    "ne2k-pci", "netxen_nic", "nfp", "ngbe", "niu", "nmclan_cs", "ns83820", "pcnet32", "pcnet_cs", "qed",
    "qede", "qla3xxx", "qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "rmnet", "samsung-sxgbe",
    "sc92031", "sfc", "sis190", "sis900", "skge", "sk98lin", "sky2", "smc91c92_cs", "smsc911x",
    "smsc9420", "starfire", "stmmac", "sundance", "sungem", "sunhme", "tehuti", "tg3", "tlan", "tulip",
    "txgbe", "typhoon", "uli526x", "via-rhine", "via-velocity", "vxge", "w5100", "w5300", "winbond-840",
    "xilinx_emac", "xilinx_emaclite", "xirc2ps_cs", "xircom_cb", "yellowfin"};

// Exact text comparison, so the caller must strip the line end that sysfs adds.
template <size_t N>
bool in(const std::string_view (&set)[N], std::string_view id) {
  for (std::string_view s : set)
    if (s == id) return true;
  return false;
}

// A module name as modprobe takes it: never a path or an option.
bool valid_module(std::string_view m) {
  // Names such as "-r" or "../x" are refused, the first for its leading dash and the second for
  // its dots and slash. The limit is 63 characters.
  if (m.empty() || m.size() > 63 || m[0] == '-') return false;
  for (char c : m)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

const char *default_fill(const char *key, const char *def) {
  if (!nvram_exists(key)) nvram_set(key, def);
  return nvram_safe_get(key);
}

// Phys a load left behind: counted before and after, since phy numbers never restart after an unload.
bool load_radio_driver(const char *module, const std::string &option) {
  int before = count_phys();
  int status = option.empty() ? eval_va("insmod", module) : eval_va("insmod", module, option);
  if (status != 0) return false;  // nothing loaded, nothing to unload
  if (count_phys() > before) return true;
  eval_va("rmmod", module);
  return false;
}

// 64-bit FNV-1a as 16 hex digits: a fingerprint, not a secret.
std::string hash_string(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return strprintf("%016" PRIx64, h);
}

// insmod loads just the one module, while modprobe brings its dependencies along. unload_module
// must be called with the same flag, because "modprobe -r" also removes dependencies that are no
// longer used.
int load_module(const char *m, bool use_insmod) {
  return use_insmod ? eval_va("insmod", m) : eval_va("modprobe", m);
}
void unload_module(const char *m, bool use_insmod) {
  if (use_insmod)
    eval_va("rmmod", m);
  else
    eval_va("modprobe", "-r", m);
}

// The candidates worth a load: those a device present asks for. Without a module folder for the
// running kernel no candidate can load, so none is tried; where the kernel's alias list is missing
// every candidate is tried, as nothing tells which fit.
template <size_t N>
std::vector<const char *> candidates_to_probe(const char *bus, const char *const (&candidates)[N]) {
  // An absent list and an empty one differ: without an alias list all candidates are returned,
  // while an empty list means no device asks for a module and nothing is returned. The binary
  // search needs modules_for_devices to be sorted and spelled as module_key spells names.
  std::vector<const char *> out;
  if (module_tree().empty()) {
    zo_loginfo("sysinit", "no kernel modules for this kernel: no %s network driver to probe", bus);
    return out;
  }
  std::optional<std::vector<std::string>> fits = modules_for_devices(bus);
  for (const char *m : candidates)
    if (!fits || std::binary_search(fits->begin(), fits->end(), module_key(m))) out.push_back(m);
  return out;
}

template <size_t N>
int detect_drivers(const char *bus, const char *listfile, const char *hashkey, const char *driverskey,
                   const char *const (&candidates)[N], bool use_insmod) {
  // Returns 0 when the device list cannot be read, and leaves the remembered modules untouched in
  // that case.
  std::string list;
  if (!read_file(hw_path(listfile).c_str(), list)) return 0;
  std::string hash;
  if (!strcmp(listfile, "/proc/bus/pci/devices")) {
    // The vendor and device word of each device: the list's other columns change with resources.
    std::string text;
    for (std::string_view line : rc_words(list, "\n")) {
      // For a line starting "0010 12345678" the text gains " 12345678 ". Lines with fewer than two
      // words, or whose second word is not wholly hexadecimal, add nothing to the fingerprint.
      std::vector<std::string_view> f = split_fields(line, " \t");
      std::vector<std::string_view> words;
      for (std::string_view w : f)
        if (!w.empty()) words.push_back(w);
      if (words.size() < 2) continue;
      unsigned long v;
      std::string w(words[1]);
      char *end = nullptr;
      v = strtoul(w.c_str(), &end, 16);
      if (*end) continue;
      text += strprintf(" %lx ", v);
    }
    hash = hash_string(text);
  } else {
    hash = hash_string(list);
  }

  const char *remembered = nvram_safe_get(driverskey);
  // Both conditions are needed: a matching fingerprint with no remembered modules still leads to a
  // new probe. The remembered names come from NVRAM and are checked again before each load.
  if (nvram_match(hashkey, hash.c_str()) && *remembered) {
    for (std::string_view w : rc_words(remembered)) {
      std::string m(w);
      if (!valid_module(m)) {
        zo_loginfo("sysinit", "%s: '%s' is not a module name, skipped", driverskey, m.c_str());
        continue;
      }
      load_module(m.c_str(), use_insmod);
    }
    return 1;
  }

  // The baseline for the count. It rises with each kept module: if the first takes it from 1 to 3,
  // the next must bring it above 3 to be kept.
  int n = getifcount("eth");
  nvram_unset(driverskey);
  std::string found;
  for (const char *m : candidates_to_probe(bus, candidates)) {
    if (load_module(m, use_insmod) != 0) {
      // Also done after a failed load, since modprobe may already have brought in dependencies by
      // then.
      unload_module(m, use_insmod);
      continue;
    }
    int now = getifcount("eth");
    if (now > n) {
      strspcattach(found, m);
      // The list is stored anew after each find, but the commit to permanent storage waits until
      // all candidates have been tried.
      nvram_set(driverskey, found.c_str());
      n = now;
    } else {
      unload_module(m, use_insmod);
    }
  }
  nvram_set(hashkey, hash.c_str());
  nvram_commit();
  return !found.empty();
}

}  // namespace

void start_wifi_drivers(void) {
  bool legacy = false, ath9k = false;
  // The character fills the last digit of the slot number, which covers function 0 of slots 00 to
  // 0f.
  for (const char *s = "0123456789abcdef"; *s; s++) {
    std::string id;
    if (!read_file(hw_path(strprintf("/sys/bus/pci/devices/0000:00:0%c.0/device", *s).c_str()).c_str(), id))
      continue;
    std::string_view word = id;
    // Cuts "0x0029" out of a line that ends in a newline; text without white space is kept whole.
    word = word.substr(0, word.find_first_of(" \t\r\n"));
    if (in(legacy_ids, word)) legacy = true;
    if (in(ath9k_ids, word)) ath9k = true;
  }
  const char *rate = default_fill("rate_control", "minstrel");
  // The name becomes part of a module option, so a refused one is replaced for this run while the
  // NVRAM setting stays as it is.
  if (!valid_module(rate)) {
    zo_loginfo("sysinit", "rate_control: '%s' is not a rate control algorithm, minstrel used", rate);
    rate = "minstrel";
  }

  if (legacy) {
    zo_loginfo("sysinit", "load ATH 802.11 a/b/g Driver");
    // ath_hal goes in first because the two bus drivers after it depend on it.
    insmod("ath_hal");
    std::string opt = strprintf("ratectl=%s", rate);
    eval_va("insmod", "ath_pci", opt);
    eval_va("insmod", "ath_ahb", opt);
  }

  if (ath9k) {
    zo_loginfo("sysinit", "load ATH9K 802.11n Driver");
    insmod("xxhash zstd_common zstd_compress zstd_decompress lzo_compress lzo_decompress lz4_compress "
           "lz4_decompress lzma_compress lzma_decompress");
    // (an absent compat module is no failure: insmod skips what the image does not carry)
    if (insmod("compat") != 0) return;
    insmod("compat_firmware_class cfg80211 mac80211 ath");
    int created = 0;
    // With no_ath9k set the shared modules still load, but created stays 0 and ath is taken out
    // again. A driver counts only when it produced a phy.
    if (!nvram_match("no_ath9k", "1")) {
      long overdrive = setting_int("sysinit", "power_overdrive", 0, 1000, 0);
      if (load_radio_driver("ath9k", strprintf("overdrive=%ld", overdrive))) created++;
      if (load_radio_driver("ath9k_htc", "")) created++;
    }
    if (!created) rmmod("ath");
    // The drivers create default interfaces of their own when they load. They are removed so that
    // configurewifi can add its interfaces under names of its choosing.
    delete_ath9k_devices(nullptr);
  }

  insmod("thermal_sys");
  insmod("hwmon");
  if (!nvram_match("noath11k", "1")) insmod("ath11k qrtr mhi qrtr-mhi ath11k_pci");

  // A radio still coming up gets its time; a board that shows no radio device has nothing to wait for.
  if (getdevicecount() == 0 && (legacy || ath9k || radio_device_present()))
    for (int i = 0; i < 6 && getdevicecount() == 0; i++) sleep(1);
}

int detect_pci_drivers(void) {
  return detect_drivers("pci", "/proc/bus/pci/devices", "pci_detected", "pcidrivers", pci_candidates, false);
}

int detect_usb_drivers(void) {
  // insmod does not resolve dependencies, so the USB core and the common network modules have to
  // be in place before the candidates are tried.
  insmod("usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm");
  return detect_drivers("usb", "/proc/bus/usb/devices", "usb_detected", "usbdrivers", usb_candidates, true);
}

// A fingerprint always has 16 digits, so "0" can never match and both buses are probed afresh.
// Calling detect_pci_drivers or detect_usb_drivers directly keeps the remembered result usable.
void start_detectdrivers(void) {
  nvram_set("usb_detected", "0");
  nvram_set("pci_detected", "0");
  detect_pci_drivers();
  detect_usb_drivers();
}
