// The redial daemon's loop that keeps a persistent link up, and force-to-dial for dial-on-demand links.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/ppp.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "force_to_dial", .start = start_force_to_dial, .stop = service_empty});

namespace {

// The daemon's period in seconds, from its argument; a value that is no number gives the default.
long redial_period(const char *text) {
  if (!text) return 30;
  return parse_int(text, 1, 86400, {"ppp_redial", "period"}).value_or(30);
}

// The service that dials the link again, or null when the link is up or its dialer still runs (a
// persistent pppd, or the L2TP daemon, redials by itself).
const char *redial_service(void) {
  const wan_protocol &proto = wan_protocol_current();
  if (f_exists("/tmp/ppp/link") || !proto.dialer || !proto.redial) return nullptr;
  return pidof(proto.dialer) > 0 ? nullptr : proto.redial->text();
}

}  // namespace

int redial_main(int argc, char **argv) {
  long period = redial_period(argc > 1 ? argv[1] : nullptr);
  for (;;) {
    sleep(static_cast<unsigned>(period));
    const char *service = redial_service();
    if (!service) continue;
    zo_loginfo("ppp_redial", "link down, dialling again (%s)", service);
    eval_va("/sbin/rc", service, "start");
  }
}

void start_force_to_dial(void) {
  sleep(1);
  if (void (*dial)(void) = wan_protocol_current().force_dial) {
    dial();
    return;
  }
  std::optional<ipv4_addr> gateway = parse_ipv4(nvram_safe_get("wan_gateway"), {"wan", "wan_gateway"});
  if (!gateway) return;
  std::string gw = gateway->text();
  const char *argv[] = {"ping", "-c", "1", gw.c_str(), nullptr};
  _evalpid(argv, nullptr, 3, nullptr);
}
