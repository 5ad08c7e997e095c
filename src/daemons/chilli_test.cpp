// The hotspot portal's derived values.
#include <gtest/gtest.h>

#include <string>

#include "daemons/internal.h"
#include "log_capture.h"

namespace {

// Pins three text derivations to literal results: the key from a MAC, the network name and the
// local user list. A refused part empties the whole name, while a bad user entry drops alone.
TEST(ChilliValues, TheRemoteKeyFromTheMac) {
  // MD5("00:11:22:33:44:54") = c0 be bb 71 86 c1 ...: (0xc0+0xbe)%100, (0xbe+0xbb)%100, ...
  EXPECT_EQ(chilli_remote_key("00:11:22:33:44:54"), "827700472783");
  // The third pair, 0xbb+0x71 = 300, must print as 00 to keep twelve digits.
  EXPECT_EQ(chilli_remote_key("00:11:22:33:44:54").size(), 12u);
}

TEST(ChilliValues, TheSsidPresetIsAtMost32BytesOfCheckedIdentifiers) {
  EXPECT_EQ(hotss_ssid("Spot", "op1", "loc2"), "Spot-op1_loc2");
  EXPECT_EQ(hotss_ssid("AVeryLongHotspotServiceName", "operator7", "location9"),
            std::string("AVeryLongHotspotServiceName-operator7_location9").substr(0, 32));
  // Never half a character.
  EXPECT_EQ(hotss_ssid(std::string(31, 'a') + "\xc3\xa9", "o", "l"), std::string(31, 'a'));
  EXPECT_EQ(hotss_ssid("Spot", "op1\nssid=x", "loc"), "");
  EXPECT_EQ(hotss_ssid("Spot", "op1", "loc&x"), "");
  EXPECT_EQ(hotss_ssid("Sp\not", "op1", "loc"), "");
}

TEST(ChilliValues, LocalUsers) {
  LogCapture cap;
  // bob has no '=', =nouser no name, and dave:x a colon in its name.
  EXPECT_EQ(fonusers_local("alice=wonder bob carol=c:x =nouser dave:x=y"), "alice:wonder\ncarol:c:x\n");
}

}  // namespace
