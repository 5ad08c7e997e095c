// The redial daemon that keeps a persistent PPP link up, and force-to-dial for dial-on-demand links.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "services/services.h"
#include "wan/ppp.h"

namespace {

// The daemon's period in seconds, from its argument; a value that is no number gives the default.
long redial_period(const char *text) {
  if (!text) return 30;
  return parse_int(text, 1, 86400, {"ppp_redial", "period"}).value_or(30);
}

bool is_proto(const char *proto, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (!strcmp(proto, n)) return true;
  return false;
}

// The service that dials the link again, or null when the link is up or its dialer still runs (a
// persistent pppd, or the L2TP daemon, redials by itself).
const char *redial_service(void) {
  const char *proto = nvram_safe_get("wan_proto");
  if (f_exists("/tmp/ppp/link")) return nullptr;
  if (!strcmp(proto, "heartbeat")) return pidof("bpalogin") > 0 ? nullptr : "heartbeat_redial";
  if (!strcmp(proto, "l2tp")) return pidof("xl2tpd") > 0 ? nullptr : "wan_redial";
  if (is_proto(proto, {"pppoe", "pppoe_dual", "pptp", "3g"}))
    return pidof("pppd") > 0 ? nullptr : "wan_redial";
  return nullptr;
}

}  // namespace

void start_redial(void) {
  if (pidof("redial") > 0) stop_service("redial");
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return;
  // The daemon is rc itself: called by this name, rc runs the redial loop.
  make_symlink("/sbin/rc", "/tmp/ppp/redial");
  long period = 30;
  setting_number("ppp_redialperiod", 1, 86400, period);
  std::string p = strprintf("%ld", period);
  const char *argv[] = {"/tmp/ppp/redial", p.c_str(), nullptr};
  pid_t pid = 0;
  int ret = _evalpid(argv, ">/dev/null", 0, &pid);
  zo_logstart("ppp_redial", ret);
}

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
  const char *proto = nvram_safe_get("wan_proto");
  if (!strcmp(proto, "l2tp")) {
    l2tp_connect();
    return;
  }
  if (!strcmp(proto, "heartbeat")) {
    start_service("heartbeat_boot");
    return;
  }
  std::optional<ipv4_addr> gateway = parse_ipv4(nvram_safe_get("wan_gateway"), {"wan", "wan_gateway"});
  if (!gateway) return;
  std::string gw = gateway->text();
  const char *argv[] = {"ping", "-c", "1", gw.c_str(), nullptr};
  _evalpid(argv, nullptr, 3, nullptr);
}
