// Choices of the device initialisation that the sandbox's kernel cannot show.
#include <gtest/gtest.h>

#include "platform/build_settings.h"
#include "sysinit/internal.h"

namespace {

// The rows with "bbr" show module and discipline being chosen separately: the module stays with
// the shaper while the discipline turns to fq_codel. An empty or unknown shaper falls back to sfq.
TEST(Devinit, DefaultQdiscFollowsShaperAndCongestionControl) {
  struct Case {
    const char *aqd, *cc, *module, *qdisc;
  } cases[] = {
      {"fq_codel", "bbr", "sch_fq_codel", "fq_codel"}, {"pie", "bbr", "sch_pie", "fq_codel"},
      {"pie", "westwood", "sch_pie", "pie"},           {"codel", "", "sch_codel", "codel"},
      {"", "", "sch_sfq", "sfq"},                      {"cake", "reno", "sch_sfq", "sfq"},
      {"", "bbr", "sch_sfq", "fq_codel"},
  };
  for (const Case &c : cases) {
    std::string module, qdisc;
    pick_default_qdisc(c.aqd, c.cc, module, qdisc);
    EXPECT_EQ(module, c.module) << c.aqd << "/" << c.cc;
    EXPECT_EQ(qdisc, c.qdisc) << c.aqd << "/" << c.cc;
  }
}

// The expected text is put together from the same build constants, so the test holds for whatever
// product, version and revision are built. The extra text brings its own leading blank, and an
// empty one must leave no blank behind.
TEST(Devinit, BannerNamesProductReleaseAndBoard) {
  std::string first = std::string(RC_PRODUCT_NAME) + " " + RC_PRODUCT_VERSION + " (r" + RC_BUILD_REVISION + ")";
  if (*RC_BANNER_EXTRA) first += std::string(" ") + RC_BANNER_EXTRA;
  std::string release = std::string("Release: ") + RC_BUILD_DATE + "\n";
  EXPECT_EQ(banner_text("Gateworks Avila GW2348-4"), first + "\n" + release + "Board: Gateworks Avila GW2348-4\n");
  // A board name cannot add lines to the login screen.
  EXPECT_EQ(banner_text("x\nlogin: root"), first + "\n" + release);
}

}  // namespace
