// L2TP: the L2TP daemon carrying a pppd session to the server, its files, the route to the server
// and the connect command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "services/services.h"
#include "wan/ppp.h"
#include "wan/ppp_options.h"
#include "wan/wan.h"

namespace {

// l2tp_connect writes its command to this pipe, and start_l2tp waits for it through
// control_pipe_ready.
const char kControl[] = "/var/run/xl2tpd/l2tp-control";

// The daemon makes its control pipe once it has read its configuration.
bool control_pipe_ready(void) {
  // Fifty tries 100 ms apart wait about five seconds at most.
  for (int i = 0; i < 50; i++) {
    struct stat st;
    // lstat does not follow links, so a symbolic link or a plain file at this path does not count
    // as the pipe.
    if (lstat(kControl, &st) == 0 && S_ISFIFO(st.st_mode)) return true;
    usleep(100000);
  }
  return false;
}

}  // namespace

void l2tp_connect(void) {
  const char *server = nvram_safe_get("l2tp_server_name");
  // xl2tpd_conf_text makes the same check before it writes the [lac] section, so a name refused
  // here has no section to connect.
  if (!host_or_address(server, "xl2tpd", "l2tp_server_name")) return;
  if (write_fifo(kControl, strprintf("c %s\n", server)) < 0)
    zo_loginfo("xl2tpd", "cannot write the connect command to %s: %s", kControl, strerror(errno));
}

void start_l2tp(int mode) {
  std::string dev = ppp_physical_ifname();
  stop_service("pppoe");
  stop_service("pptp");
  stop_service("l2tp");
  insmod("n_hdlc");

  // This must come before the configuration is written: it stores l2tp_server_ip, which
  // xl2tpd_conf_text reads for the lns line.
  if (nvram_matchi("l2tp_use_dhcp", 0) && !dev.empty())
    tunnel_server_route(dev.c_str(), "l2tp_wan_gateway", "l2tp_server_name", "l2tp_server_ip");

  // Modules, directories and files are prepared at boot only; a redial starts the daemon on the
  // files already there.
  if (mode == 0) {
    start_service("pppmodules");
    insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
    if (make_trusted_dir("/tmp/ppp", 0755) < 0 || make_trusted_dir("/var/run/xl2tpd", 0755) < 0 ||
        make_trusted_dir("/tmp/xl2tpd", 0755) < 0)
      return;
    ppp_dir_prepare();
    make_symlink("/dev/null", "/tmp/ppp/connect-errors");
    if (write_xl2tpd_conf() < 0 || write_l2tp_options() < 0 || write_ppp_secrets() < 0) return;
    if (writeprocsys("net/ipv4/ip_forward", "1") < 0) perror("/proc/sys/net/ipv4/ip_forward");
    if (!nvram_matchi("ppp_demand", 1)) start_redial();
  }

  const char *argv[] = {"xl2tpd", "-c", "/tmp/xl2tpd/xl2tpd.conf", nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
  sleep(1);

  // On demand, nothing connects here unless start_l2tp was asked for by action_service. That
  // request is cleared once served; otherwise the listener waits for traffic.
  if (nvram_matchi("ppp_demand", 1)) {
    if (nvram_match("action_service", "start_l2tp")) {
      start_service("force_to_dial");
      nvram_unset("action_service");
    } else {
      activity_listener_start();
    }
  } else if (control_pipe_ready()) {
    l2tp_connect();
  } else {
    zo_loginfo("xl2tpd", "no control pipe %s: the tunnel is not connected", kControl);
  }
}

void start_l2tp_boot(void) { start_l2tp(0); }
void start_l2tp_redial(void) { start_l2tp(1); }
