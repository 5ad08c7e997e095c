// 802.11s mesh tuning of every enabled mesh interface, and the VHT capability words of an interface.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "services/services.h"
#include "wireless/internal.h"

// Two commands live here, and both read settings whose names begin with the interface name.
// mesh_params_main walks the radios wlan0, wlan1 and so on, and hands each mesh interface it
// finds, the radio's own or a virtual one, to set_mesh_params, which runs one iw command per table
// row. vhtcaps_main takes one interface, gathers its channel width and feature settings, and
// prints the capability string built from them.
SERVICE_ROW({.name = "mesh_params", .main = mesh_params_main});
SERVICE_ROW({.name = "vhtcaps", .main = vhtcaps_main});

namespace {

// In the order applied.
const struct {
  // The name serves twice, as the parameter iw is given and as the tail of the setting's key, so
  // another spelling here also changes which stored setting is read.
  const char *name, *def;
} mesh_table[] = {
    {"mesh_fwding", "1"},
    {"mesh_retry_timeout", "100"},
    {"mesh_confirm_timeout", "100"},
    {"mesh_holding_timeout", "100"},
    {"mesh_max_peer_links", "3"},
    {"mesh_max_retries", "3"},
    {"mesh_ttl", "5"},
    {"mesh_element_ttl", "3"},
    {"mesh_auto_open_plinks", "1"},
    {"mesh_hwmp_max_preq_retries", "2"},
    {"mesh_path_refresh_time", "1000"},
    {"mesh_min_discovery_timeout", "100"},
    {"mesh_hwmp_active_path_timeout", "5000"},
    {"mesh_hwmp_preq_min_interval", "10"},
    {"mesh_hwmp_net_diameter_traversal_time", "50"},
    {"mesh_hwmp_rootmode", "0"},
    {"mesh_hwmp_rann_interval", "5000"},
    {"mesh_gate_announcements", "0"},
    {"mesh_sync_offset_max_neighor", "10"},
    {"mesh_rssi_threshold", "-80"},
    {"mesh_hwmp_active_path_to_root_timeout", "6000"},
    {"mesh_hwmp_confirmation_interval", "5000"},
    {"mesh_power_mode", "active"},
    {"mesh_awake_window", "10"},
    {"mesh_plink_timeout", "0"},
    {"mesh_nolearn", "0"},
    {"mesh_connected_to_gate", "0"},
    {"mesh_connected_to_as", "0"},
};

bool mode_is(const std::string &ifname, const char *mode) { return nvram_nmatch(mode, "%s_mode", ifname.c_str()); }

}  // namespace

// For wlan0 the mesh_ttl row reads wlan0_mesh_ttl and, with nothing stored, runs "iw dev wlan0 set
// mesh_param mesh_ttl 5". The result of iw is not looked at, so a parameter it refuses does not
// keep the later rows from being applied.
void set_mesh_params(const char *ifname) {
  zo_debug(0, "set_mesh_params: mac80211: start %s\n", ifname);
  for (const auto &p : mesh_table) {
    std::string key = strprintf("%s_%s", ifname, p.name);
    // A key of 64 characters or more is passed over and its parameter keeps the value it has. The
    // longest names in the table have 37 characters, so with the underscore an interface name of
    // up to 25 still gets every row.
    if (key.size() >= 64) continue;
    const char *v = nvram_default_get(key.c_str(), p.def);
    eval_va("iw", "dev", ifname, "set", "mesh_param", p.name, v);
  }
  zo_debug(0, "set_mesh_params: mac80211: leave %s\n", ifname);
}

int mesh_params_main(int, char **) {
  zo_debug(0, "mesh_params_main: mac80211: start %s\n", "mesh_params");
  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string dev = strprintf("wlan%d", i);
    // Either setting turns the whole radio off here: its virtual interfaces are skipped with it,
    // whatever their own mode, and no time is spent waiting for it.
    if (nvram_nmatch("disabled", "%s_net_mode", dev.c_str()) || mode_is(dev, "disabled")) continue;
    // The radio's interfaces need a moment after configuration before the mesh takes parameters.
    sleep(3);
    if (mode_is(dev, "mesh")) set_mesh_params(dev.c_str());
    for (std::string_view w : rc_words(nvram_nget("%s_vifs", dev.c_str()))) {
      if (w.size() > 31 || !valid_ifname(w)) continue;
      // The word is only a view into the settings text and need not end in a null, so it is copied
      // before c_str() is wanted.
      std::string vif(w);
      if (!mode_is(vif, "disabled") && mode_is(vif, "mesh")) set_mesh_params(vif.c_str());
    }
  }
  zo_debug(0, "mesh_params_main: mac80211: leave %s\n", "mesh_params");
  return 0;
}

int vhtcaps_main(int argc, char **argv) {
  if (argc < 2 || !argv[1] || !valid_ifname(argv[1])) {
    fprintf(stderr, "usage: %s <interface>\n", argc > 0 && argv[0] ? argv[0] : "vhtcaps");
    return 1;
  }
  const char *ifname = argv[1];
  channel_width bw = radio_channel_width(ifname);
  // The width is a single value, so at most one of the three is true; a width below 80 MHz leaves
  // all of them false.
  bool w80 = bw == channel_width::w80, w160 = bw == channel_width::w160, w8080 = bw == channel_width::w80_80;
  bool shortgi = nvram_default_ngeti(1, "%s_shortgi", ifname);
  bool subf = nvram_ngeti("%s_subf", ifname);
  bool mubf = nvram_default_ngeti(0, "%s_mubf", ifname);
  // The 80 MHz argument is true for the wider widths as well: 160 MHz passes true, true, false and
  // 80+80 passes true, false, true.
  std::string caps = mac80211_get_vhtcaps(ifname, shortgi, w80 || w160 || w8080, w160 && !w8080, w8080, subf, mubf);
  printf("%s: caps = %s\n", argv[0], caps.c_str());
  return 0;
}
