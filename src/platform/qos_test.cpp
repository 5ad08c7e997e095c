#include "platform/qos.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/nfmark.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "temp_store.h"

namespace {

TEST(QosMarks, ClassMarksAndFiltersAgree) {
  // The classifier's mark for a class and the tc filter's match select the same class.
  for (long id : {0L, 10L, 40L, 100L, 213L, 4095L}) {
    char tc[16], mask[16], fw[32];
    get_tcfmark(tc, sizeof(tc), id, 1);
    get_tcfmark(mask, sizeof(mask), id, 2);
    qos_nfmark(fw, sizeof(fw), id);
    EXPECT_EQ(std::string(fw), std::string(tc) + "/" + mask) << id;
    char svc[32];
    get_NFServiceMark(svc, sizeof(svc), "QOS", static_cast<unsigned long>(id));
    EXPECT_STREQ(fw, svc) << id;
  }
  EXPECT_EQ(qos_nfmark(0), "0x0/0xfff");
  // Out of the field: no mark at all, never a neighbour's bits.
  EXPECT_EQ(qos_nfmark(4096), "");
  EXPECT_EQ(qos_nfmark(-1), "");
  char buf[16];
  EXPECT_STREQ(get_tcfmark(buf, sizeof(buf), 4096, 1), "");
  EXPECT_STREQ(get_tcfmark(buf, sizeof(buf), 10, 3), "");
}

TEST(QosMarks, ClientLeaves) {
  struct {
    long level, want;
  } cases[] = {{100, 211}, {10, 212}, {0, 213}, {20, 214}, {30, 215}, {40, 216}, {55, 213}};
  for (auto &c : cases) EXPECT_EQ(qos_client_mark(210, c.level), c.want) << c.level;
}

TEST(QosLeaf, DisciplineMapping) {
  struct {
    const char *aqd, *want;
  } cases[] = {{"codel", "codel"}, {"fq_codel", "fq_codel"}, {"pie", "pie"}, {"cake", "sfq"},
               {"fq_codel_fast", "sfq"}, {"", "sfq"}, {nullptr, "sfq"}};
  for (auto &c : cases) EXPECT_STREQ(qos_leaf_discipline(c.aqd), c.want) << (c.aqd ? c.aqd : "null");
}

// The tc batch takes a line whole or not at all: a value that would split it is refused in the one
// log format of the generated files, and the lines around it stay.
TEST(QosBatch, AValueThatWouldSplitItsLineIsRefused) {
  LogCapture cap;
  qos_tc_reset();
  EXPECT_FALSE(qos_tc("qdisc add dev {} root handle 1: htb", {as_is("ixp1\nqdisc del dev lo root", "interface")}));
  EXPECT_TRUE(qos_tc("qdisc add dev {} root handle 1: htb", {as_is("ixp1", "interface")}));
  EXPECT_EQ(qos_tc_pending(), "qdisc add dev ixp1 root handle 1: htb\n");
  std::string log = cap.next();
  EXPECT_NE(log.find("qos: interface: 'ixp1 qdisc del dev lo root' is not one line of text, skipped"),
            std::string::npos)
      << log;
  qos_tc_reset();
}

// wan_mtu sizes the quanta when it is 576..9000; anything else is 1500, a bad value with its log line.
TEST(QosMtu, WanMtuInRangeOrDefault) {
  struct {
    const char *mtu;  // null: unset
    int want;
    bool logged;
  } cases[] = {{nullptr, 1500, false}, {"", 1500, false}, {"1492", 1492, false}, {"576", 576, false},
               {"9000", 9000, false}, {"575", 1500, true}, {"9001", 1500, true}, {"15x", 1500, true}};
  for (auto &c : cases) {
    TempStore store;
    LogCapture cap;
    if (c.mtu) nvram_set("wan_mtu", c.mtu);
    EXPECT_EQ(get_mtu_val(), c.want) << (c.mtu ? c.mtu : "unset");
    std::string log = cap.next();
    EXPECT_EQ(log.find(strprintf("wan_mtu: '%s' is not a number in 576..9000, skipped", c.mtu ? c.mtu : "")) !=
                  std::string::npos,
              c.logged)
        << (c.mtu ? c.mtu : "unset") << ": " << log;
  }
}

}  // namespace
