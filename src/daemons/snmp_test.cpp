// The SNMP agent's configuration text.
#include <gtest/gtest.h>

#include <string>

#include "daemons/internal.h"
#include "log_capture.h"

namespace {

// Pins which names snmp_community_ok accepts and the exact text snmpd_conf builds from five
// values. Both take their input as arguments, so no NVRAM or running agent is needed, and refusals
// are read back from the captured log.
TEST(SnmpConf, CommunitiesAreOnePrintableWord) {
  for (const char *ok : {"public", "r3ad-0nly", "a.b_c:d@e!"}) EXPECT_TRUE(snmp_community_ok(ok)) << ok;
  EXPECT_TRUE(snmp_community_ok(std::string(64, 'x')));
  for (const char *bad : {"", "two words", "tab\tbed", "line\nbreak", "cr\r", "\"quoted\"", "it's", "#hash",
                          "back\\slash", "caf\xc3\xa9", "\x7f"})
    EXPECT_FALSE(snmp_community_ok(bad)) << bad;
  // 64 characters is the longest name accepted, so 65 is the first length refused.
  EXPECT_FALSE(snmp_community_ok(std::string(65, 'x')));
}

TEST(SnmpConf, LinesInOrderAndABadValueLeavesOnlyItsLine) {
  LogCapture cap;
  EXPECT_EQ(snmpd_conf("Attic", "ops@example.net", "gw1", "ro", "rw"),
            "syslocation Attic\nsyscontact ops@example.net\nsysname gw1\nrocommunity ro\nrwcommunity rw\n"
            "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
  EXPECT_EQ(cap.next(), "");
  EXPECT_EQ(snmpd_conf("", "x\nextend a /bin/sh", "", "", "s3cret word"),
            "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
  EXPECT_NE(cap.next().find("snmpd_syscontact: '"), std::string::npos);
  // The texts are checked before the communities, so the contact's refusal is the first line and
  // the community's the second.
  std::string line = cap.next();
  EXPECT_NE(line.find("snmpd_rwcommunity is not a single printable word"), std::string::npos);
  EXPECT_EQ(line.find("s3cret"), std::string::npos);  // a community is a password
}

}  // namespace
