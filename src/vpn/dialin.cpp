// What the PPTP and the PPPoE dial-in servers share: where their databases persist, the WAN test of
// their accept rules, the check of their pppd options and the RADIUS rate-limit lines.
#include "vpn/internal.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "wan/ppp_options.h"
#include "wan/protocols.h"

bool dialin_persistent_storage(void) {
  return (nvram_match("usb_enable", "1") && nvram_match("usb_storage", "1") && nvram_match("usb_automnt", "1") &&
          nvram_match("usb_mntpoint", "jffs")) ||
         jffs_mounted();
}

// L2TP and 3G uplinks are PPP links too: a ppp+ rule would let the internet in through them.
bool dialin_wan_is_ppp(void) {
  return wan_is_ppp();
}

bool pppd_refuses_options(const char *path) {
  // dryrun parses and checks every option, then exits before any device is opened; 2 is pppd's
  // exit status for an option error.
  const char *argv[] = {"pppd", "file", path, "notty", "dryrun", nullptr};
  return _evalpid(argv, ">/dev/null", 10, nullptr) == 2;
}

bool dialin_peer_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return name.find(' ') == name.npos && !has_control_char(name);
}

std::string radius_ratelimit_block(void) {
  return "IN=`grep -i RP-Upstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
         "OUT=`grep -i RP-Downstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
         "if [ ! -z $IN ] && [ $IN -gt 0 ]\n"
         "then tc qdisc del dev $1 ingress\n"
         "\t tc qdisc add dev $1 handle ffff: ingress\n"
         "\t tc filter add dev $1 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate "
         "\"$IN\"kbit burst \"$IN\"kbit drop flowid :1\n"
         "fi\n"
         "if [ ! -z $OUT ] && [ $OUT -gt 0 ]\n"
         "then\ttc qdisc del root dev $1\n"
         "\t tc qdisc add dev $1 root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
         "fi\n";
}

void dialin_restore_db(const char *live, const char *saved) {
  // The copy here is newer than the saved one whenever it exists: a server that was not stopped
  // cleanly (a crash, a power cut) never saved what its sessions added since.
  if (f_exists(live)) return;
  std::string text;
  if (!read_file(saved, text)) return;  // no saved copy yet
  write_file(live, text, 0644);
}

void dialin_save_db(const char *live, const char *saved) {
  std::string text;
  if (!read_trusted_file(live, text)) return;
  write_file(saved, text, 0644);
}

std::string dialin_number(const char *service, const char *key, long lo, long hi) {
  std::optional<long> n = setting_int(service, key, lo, hi);
  return n ? std::to_string(*n) : "";
}

std::string dialin_address(const char *service, const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return "";
  std::optional<ipv4_addr> a = parse_ipv4(v, {service, key});
  return a ? a->text() : "";
}

void dialin_stock_secrets(void) {
  if (pppd_build_dialect() != pppd_dialect::stock) return;
  // A stock pppd reads only its own secrets file: the users of every server that is on go there.
  struct server {
    bool on;
    const char *secrets;
  } servers[] = {
      {nvram_invmatchi("pptpd_enable", 0) != 0, "/tmp/pptpd/chap-secrets"},
      {nvram_match("pppoeserver_enabled", "1") && !nvram_match("pppoeradius_enabled", "1"),
       "/tmp/pppoeserver/chap-secrets"},
  };
  std::string all;
  for (const server &s : servers) {
    std::string text;
    if (!s.on || !read_trusted_file(s.secrets, text)) continue;
    all += text;
    if (!text.empty() && text.back() != '\n') all += '\n';
  }
  if (write_file(dialin_stock_chap_path, all, 0600) != 0)
    zo_loginfo("pppd", "cannot write %s: the dial-in users cannot log in", dialin_stock_chap_path);
}
