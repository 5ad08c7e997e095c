// httpd: the web interface, plain HTTP and TLS on the LAN.
#include "daemons/internal.h"
#include "platform/board.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "httpd", .start = start_httpd, .stop = stop_httpd});
void stop_httpd(void);

namespace {
const char *const pid_file = "/var/run/httpd.pid";
}

std::vector<std::string> httpd_args(bool http, bool https, std::string_view http_port,
                                    std::string_view https_port) {
  if (!http && !https) return {};
  std::vector<std::string> args = {"httpd"};
  if (http) args.push_back("-n");
  if (https) args.push_back("-S");
  // A port the server cannot listen on would leave the router without its web interface.
  if (http && !http_port.empty())
    if (std::optional<uint16_t> p = parse_port(http_port, {"httpd", "http_lanport"})) {
      args.push_back("-p");
      args.push_back(std::to_string(*p));
    }
  if (https && !https_port.empty())
    if (std::optional<uint16_t> p = parse_port(https_port, {"httpd", "https_lanport"})) {
      args.push_back("-m");
      args.push_back(std::to_string(*p));
    }
  return args;
}

void start_httpd(void) {
  stop_httpd();
  update_timezone();
  // The server finds its pages relative to its working folder.
  change_dir("/www");
  std::vector<std::string> args =
      httpd_args(nvram_invmatch("http_enable", "0"), nvram_invmatch("https_enable", "0"),
                 nvram_safe_get("http_lanport"), nvram_safe_get("https_lanport"));
  if (!args.empty() && !f_exists(pid_file)) {
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    eval_argv(argv, false, true);
  }
  change_dir("/");
}

void stop_httpd(void) {
  stop_process("httpd", "daemon");
  remove_file(pid_file);
}
