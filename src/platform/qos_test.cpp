#include "platform/qos.h"

#include <gtest/gtest.h>

#include "platform/nfmark.h"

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

}  // namespace
