// The service table. Each service file opens with its row (SERVICE_ROW in services.h); the build
// gathers the rows in the order of the fixed name list (service_names.h) into service_rows.inc and
// declares the entry points they name in service_rows.h. The checks below hold the result to the
// list when the program is compiled.
#include <algorithm>

#include "platform/attributes.h"
#include "service_rows.h"
#include "services/services.h"

constexpr rc_service rc_services[] = {
#include "service_rows.inc"
    {.name = nullptr},
};

// Every row's name is one of the service names, in the list's order: a misplaced, repeated or
// misspelt row does not compile.
static consteval bool table_follows_the_names() {
  int last = -1;
  for (const rc_service *s = rc_services; s->name; s++) {
    int i = service_index(s->name);
    if (i <= last) return false;
    last = i;
  }
  return true;
}
static_assert(table_follows_the_names(), "the service table must follow rc_service_names");
// ... and every name has its row.
static_assert(sizeof(rc_services) / sizeof(rc_services[0]) - 1 == rc_service_count,
              "every name of rc_service_names needs its service row");

static constexpr std::array<rc_service_hash, rc_service_count> hashes_of_the_rows() {
  std::array<rc_service_hash, rc_service_count> a{};
  for (unsigned i = 0; i < rc_service_count; i++) a[i] = {service_name_hash(rc_services[i].name), i};
  std::sort(a.begin(), a.end(), [](const rc_service_hash &x, const rc_service_hash &y) { return x.hash < y.hash; });
  return a;
}
RC_STARTUP_CONST constexpr std::array<rc_service_hash, rc_service_count> rc_service_hashes =
    hashes_of_the_rows();
