// Netfilter service marks.
#include "platform/nfmark.h"

#include <cstring>

#include "platform/log.h"
#include "platform/strings.h"

// Finds the named service in the field table and writes its mark and mask, both shifted into that
// field; buf holds "" until a mark passes the width check.
char *get_NFServiceMark(char *buf, size_t size, const char *service, unsigned long mark) {
  static const struct {
    const char *name;
    int shift;
    unsigned long width_mask;
  } fields[] = {{"QOS", 0, 0xfff}, {"HOTSPOT", 12, 0xf}, {"FORWARD", 16, 0xf}};
  if (!buf || !size) return buf;
  buf[0] = 0;
  for (const auto &f : fields) {
    if (!service || strcmp(service, f.name)) continue;
    if (mark > f.width_mask) {
      zo_loginfo("rc", "mark %lu does not fit the %s field", mark, f.name);
      return buf;
    }
    // HOTSPOT with mark 3 gives "0x3000/0xf000".
    zo_snprintf(buf, size, "0x%lx/0x%lx", mark << f.shift, f.width_mask << f.shift);
    return buf;
  }
  zo_loginfo("rc", "no mark field for service \"%s\"", service ? service : "");
  return buf;
}
