// Switching radios off and on: every interface of the radio goes down, or comes back up unless it is
// disabled. The authenticators stay running and take the interfaces up again with them.
#include <cstring>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "services/services.h"
#include "wireless/internal.h"

// Takes the interfaces of one radio, or of all radios, down or up. The start functions named in
// the rows carry a radio number, or -1 for all, through radio_off and radio_on to switch_radios,
// which calls switch_radio for each radio meant. No state is kept between calls: the settings and
// the interfaces present are looked at anew each time.
SERVICE_ROW({.name = "radio_off", .start = start_radio_off, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_0", .start = start_radio_off_0, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_1", .start = start_radio_off_1, .stop = service_empty});
SERVICE_ROW({.name = "radio_off_2", .start = start_radio_off_2, .stop = service_empty});
SERVICE_ROW({.name = "radio_on", .start = start_radio_on, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_0", .start = start_radio_on_0, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_1", .start = start_radio_on_1, .stop = service_empty});
SERVICE_ROW({.name = "radio_on_2", .start = start_radio_on_2, .stop = service_empty});

namespace {

bool is_disabled(const std::string &ifname) {
  return nvram_nmatch("disabled", "%s_mode", ifname.c_str()) || nvram_nmatch("disabled", "%s_net_mode", ifname.c_str());
}

// The radio's interface and those of its virtual interfaces that name an interface of it.
std::vector<std::string> radio_interfaces(int radio) {
  std::string dev = strprintf("wlan%d", radio);
  // The radio's own interface leads the list, so it is switched before its virtual ones.
  std::vector<std::string> out{dev};
  for (std::string_view w : rc_words(nvram_nget("%s_vifs", dev.c_str()))) {
    std::string vif(w);
    // An entry that repeats the radio's own name would be switched twice, and one that belongs to
    // another radio would be switched along with the wrong one; both are dropped.
    if (valid_ifname(vif) && radio_of_ifname(vif.c_str()) == radio && vif != dev) out.push_back(vif);
  }
  return out;
}

// Switching off ignores the disabled settings, so whatever exists goes down. Switching on stops at
// once when the radio itself is disabled, which leaves its virtual interfaces down too.
void switch_radio(int radio, bool on) {
  std::string dev = strprintf("wlan%d", radio);
  if (on && is_disabled(dev)) return;
  for (const std::string &ifname : radio_interfaces(radio)) {
    if (!ifexists(ifname.c_str())) continue;
    // The radio's own interface was already tested above, so only the virtual ones are asked here.
    if (on && ifname != dev && is_disabled(ifname)) continue;
    ifconfig(ifname.c_str(), on ? IFUP : 0, nullptr, nullptr);
  }
  zo_loginfo("wireless", "radio %s %s", dev.c_str(), on ? "on" : "off");
}

// A negative number means every radio. Another number is not compared with the device count; names
// that do not exist are skipped by the ifexists test in switch_radio.
void switch_radios(int radio, bool on) {
  if (radio >= 0) {
    switch_radio(radio, on);
    return;
  }
  int count = getdevicecount();
  for (int i = 0; i < count; i++) switch_radio(i, on);
}

}  // namespace

void radio_off(int radio) { switch_radios(radio, false); }
void radio_on(int radio) { switch_radios(radio, true); }

void start_radio_off(void) { radio_off(-1); }
void start_radio_off_0(void) { radio_off(0); }
void start_radio_off_1(void) { radio_off(1); }
void start_radio_off_2(void) { radio_off(2); }
void start_radio_on(void) { radio_on(-1); }
void start_radio_on_0(void) { radio_on(0); }
void start_radio_on_1(void) { radio_on(1); }
void start_radio_on_2(void) { radio_on(2); }
