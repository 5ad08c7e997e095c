// cron: the system's scheduled jobs as files in /tmp/cron.d, and the cron daemon that runs them as
// root. Every field that comes from a setting is checked: a line break would add a job of its own,
// and a field cron cannot read makes it drop the whole file.
#include <string>
#include <vector>

#include "daemons/internal.h"
#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "cron", .start = start_cron, .daemon = {.process = "cron", .label = "daemon"}});

namespace {

const char *const cron_dir = "/tmp/cron.d";

struct cron_field {
  const char *key;
  std::string_view value;
};

bool fields_ok(std::initializer_list<cron_field> fields) {
  for (const cron_field &f : fields)
    if (!cron_field_ok(f.value)) {
      value_refused({"cron", f.key}, f.value, "a cron field");
      return false;
    }
  return true;
}

// A value in a job line: cron makes a line break of every '%' in it.
conf_value job_field(std::string_view v, const char *key) { return as_is(v, key, "%"); }

void write_job(const char *name, const std::string &text) {
  std::string path = strprintf("%s/%s", cron_dir, name);
  write_file(path.c_str(), text, 0644);
}

// The user's own job files. A file cron runs as root is taken only when it is root's and no one
// else may change it, from a folder that is root's alone: /tmp/mycron.d may have been made by
// anyone, or be a link to anything (a process's environment under /proc is text its user chose).
// A job file is a few lines; nothing bigger is copied.
constexpr size_t user_job_max = 64 * 1024;

void copy_user_jobs(const char *dir) {
  std::vector<trusted_dir_file> files;
  if (!read_trusted_dir(dir, user_job_max, files)) return;
  for (const trusted_dir_file &f : files) write_job(f.name.c_str(), f.text);
}

// The account the cron daemon looks for; fixed text, so the shell carries no value.
void add_crontabs_account(void) {
  std::string passwd;
  if (read_file("/etc/passwd", passwd) && passwd.find("crontabs") != std::string::npos) return;
  zo_system(
      "grep -q crontabs /etc/passwd || echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" >> "
      "/etc/passwd");
}

}  // namespace

bool cron_field_ok(std::string_view field) {
  // Every minute of the hour listed is 169 characters; a longer field is no schedule cron keeps.
  if (field.empty() || field.size() > 255) return false;
  for (char c : field)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
          c == ',' || c == '/' || c == '-'))
      return false;
  return true;
}

std::string cron_reconnect_job(std::string_view minutes, std::string_view hours) {
  if (!fields_ok({{"reconnect_minutes", minutes}, {"reconnect_hours", hours}})) return "";
  conf_text t("cron");
  t.line("{} {} * * * root /sbin/service wan_redial start", {job_field(minutes, "reconnect_minutes"),
                                                             job_field(hours, "reconnect_hours")});
  return t.text();
}

std::string cron_reboot_job(std::string_view minutes, std::string_view hours, std::string_view weekdays) {
  if (!fields_ok({{"schedule_minutes", minutes}, {"schedule_hours", hours}, {"schedule_weekdays", weekdays}}))
    return "";
  conf_text t("cron");
  t.line("{} {} * * {} root /sbin/service run_rc_shutdown start; /sbin/reboot",
         {job_field(minutes, "schedule_minutes"), job_field(hours, "schedule_hours"),
          job_field(weekdays, "schedule_weekdays")});
  return t.text();
}

std::string cron_peer_backup_jobs(bool pppoe_server, bool pptp_server) {
  std::string text;
  if (pppoe_server) text += "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n";
  if (pptp_server) text += "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n";
  return text;
}

std::string cron_user_jobs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text)
    if (c != '\r') out += c;
  out += '\n';
  return out;
}

std::string cron_hotss_job(const struct tm &now, std::string_view host, std::string_view operator_id,
                           std::string_view location_id) {
  if (host.empty()) {
    zo_loginfo("cron", "hotss_reg_host is not set, no keep-alive job");
    return "";
  }
  if (!parse_domain(host, {"cron", "hotss_reg_host"}) ||
      !parse_account_id(operator_id, {"cron", "hotss_operatorid"}) ||
      !parse_account_id(location_id, {"cron", "hotss_locationid"}))
    return "";
  // cron makes a line break of every unescaped '%', and the shell would act on a bare '&'.
  conf_text t("cron");
  t.line(std::to_string((now.tm_min + 3) % 60) +
             " * * * * root /usr/bin/wget http://{}/up.php?mac=`nvram get wl0_hwaddr|sed s/:/-/g`"
             "\\&nasid={}_{}\\&os_date=`nvram get os_date|sed s/\\ /-/g`\\&install=2"
             "\\&uptime=`uptime|sed s/\\ /\\%20/g|sed s/:/\\%3A/g|sed s/,/\\%2C/g`"
             "  -O /tmp/lastup.html",
         {job_field(host, "hotss_reg_host"), job_field(operator_id, "hotss_operatorid"),
          job_field(location_id, "hotss_locationid")});
  return t.text();
}

void start_cron(void) {
  if (nvram_matchi("cron_enable", 0)) return;
  add_crontabs_account();
  stop_service("cron");
  update_timezone();

  if (!f_exists("/var/spool")) {
    make_trusted_dir("/var/spool", 0700);
    make_trusted_dir("/var/spool/cron", 0700);
  }
  // Every file here runs as root: the folder must be root's alone.
  if (make_trusted_dir(cron_dir, 0700) != 0) return;

  write_job("check_ps", "*/2 * * * * root /sbin/check_ps\n");

  remove_file("/tmp/cron.d/pppoe_reconnect");
  if (nvram_match("reconnect_enable", "1")) {
    std::string job =
        cron_reconnect_job(nvram_safe_get("reconnect_minutes"), nvram_safe_get("reconnect_hours"));
    if (!job.empty()) write_job("pppoe_reconnect", job);
  }

  remove_file("/tmp/cron.d/check_schedules");
  if (nvram_match("schedule_enable", "1") && nvram_match("schedule_hour_time", "2")) {
    std::string job = cron_reboot_job(nvram_safe_get("schedule_minutes"), nvram_safe_get("schedule_hours"),
                                      nvram_safe_get("schedule_weekdays"));
    if (!job.empty()) write_job("check_schedules", job);
  }

  remove_file("/tmp/cron.d/ppp_peer_backup");
  if (jffs_mounted())
    write_job("ppp_peer_backup", cron_peer_backup_jobs(nvram_match("pppoeserver_enabled", "1"),
                                                       nvram_match("pptpd_enable", "1")));

  remove_file("/tmp/cron.d/cron_jobs");
  if (!nvram_empty("cron_jobs")) write_job("cron_jobs", cron_user_jobs(nvram_safe_get("cron_jobs")));

  time_t t = time(nullptr);
  struct tm now = local_time(t);
  remove_file("/tmp/cron.d/hotss_checkalive");
  if (nvram_match("hotss_enable", "1")) {
    std::string job = cron_hotss_job(now, nvram_safe_get("hotss_reg_host"),
                                     nvram_safe_get("hotss_operatorid"), nvram_safe_get("hotss_locationid"));
    if (!job.empty()) write_job("hotss_checkalive", job);
  }

  for (const char *dir : {"/tmp/mycron.d", "/jffs/mycron.d", "/mmc/mycron.d"}) copy_user_jobs(dir);

  log_eval_va("cron");
}
