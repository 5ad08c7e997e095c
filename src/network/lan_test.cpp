// The WAN MAC rules of a station-mode WAN and of a board with swapped ports, against a store in a
// temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "network/internal.h"
#include "platform/nvram.h"
#include "store_settings.h"
#include "temp_store.h"

namespace {

TEST(WanHwaddr, StationAndSwappedPorts) {
  struct {
    const char *brand, *proto, *port_swap, *et1, *safe, *wan, *swapped;
  } cases[] = {
      // brand, wan_proto, port_swap, et1macaddr, et0macaddr_safe; system MAC 02:10:00:00:00:ff
      {"0", "dhcp", "", "", "", "02:10:00:00:01:00", "02:10:00:00:00:ff"},
      {"48409", "dhcp", "", "", "", "02:10:00:00:00:ff", "02:10:00:00:00:ff"},
      {"0", "disabled", "1", "02:20:00:00:00:01", "", "02:10:00:00:00:ff", "02:20:00:00:00:01"},
      {"0", "dhcp", "1", "02:20:00:00:00:01", "", "02:20:00:00:00:02", "02:20:00:00:00:01"},
      {"0", "dhcp", "1", "", "", "02:10:00:00:01:01", "02:10:00:00:01:00"},
      // et1macaddr not a MAC: it is not used (and nothing longer than a MAC is copied)
      {"0", "dhcp", "1", "02:20:00:00:00:01:02:03:04", "", "02:10:00:00:01:01", "02:10:00:00:01:00"},
      // the safe copy of the system MAC comes first
      {"0", "dhcp", "0", "", "02:30:00:00:00:10", "02:30:00:00:00:11", "02:30:00:00:00:10"},
  };
  for (auto &c : cases) {
    TempStore store;
    setenv("RC_BOARD_BRAND", c.brand, 1);
    store_set_all({{"et0macaddr", "02:10:00:00:00:ff"},
                   {"wan_proto", c.proto},
                   {"port_swap", c.port_swap},
                   {"et1macaddr", c.et1},
                   {"et0macaddr_safe", c.safe}});
    SCOPED_TRACE(std::string(c.brand) + " " + c.proto + " " + c.port_swap + " " + c.et1);
    // Nothing is written past the MAC and its end.
    auto mac_of = [](void (*get)(char *)) {
      char buf[32];
      memset(buf, 'x', sizeof(buf));
      get(buf);
      EXPECT_EQ(buf[18], 'x');
      return std::string(buf, strnlen(buf, sizeof(buf)));
    };
    EXPECT_EQ(mac_of(get_wan_hwaddr), c.wan);
    EXPECT_EQ(mac_of(get_wan_hwaddr_swapped), c.swapped);
  }
}

}  // namespace
