// The administrative account and the run-time folder tree. The web interface's credentials are
// MD5-crypt hashes in http_username (of the user name) and http_passwd (of the password); the system
// account root logs in with the password hash.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/build_settings.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/conf_text.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "sysinit/internal.h"

SERVICE_ROW({.name = "crashtest", .start = start_crashtest});
SERVICE_ROW({.name = "mkfiles", .start = start_mkfiles});
SERVICE_ROW({.name = "setpasswd", .main = setpasswd_main});
SERVICE_ROW({.name = "setuserpasswd", .main = setuserpasswd_main});

std::string passwd_text(std::string_view hash) {
  // A field separator or a line break would add or change account lines, and an empty field is a
  // root without password: such a value locks the accounts instead.
  conf_text t(nullptr);  // quiet: the caller logs the locked accounts
  const char *accounts = "root:{}:0:0:Root User,,,:/tmp/root:/bin/sh\nreboot:{}:0:0:Root User,,,:/tmp/root:/sbin/reboot";
  conf_value h = as_is(hash, "http_passwd", ":");
  if (hash.empty() || !t.line(accounts, {h, h})) t.line(accounts, {as_is("!", ""), as_is("!", "")});
  t.add("nobody:x:99:99:Nobody:/:/bin/false\n");
  return t.text();
}

void start_mkfiles(void) {
  const char *hash = nvram_safe_get("http_passwd");
  // Someone else's folder (or a link to one) at these names would receive the account files.
  for (const char *d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc"}) make_trusted_dir(d, 0700);

  std::string_view hv = hash;
  if (hv.empty() || !conf_text(nullptr).carries({as_is(hv, "http_passwd", ":")}))
    zo_loginfo("init", "http_passwd is not a usable password hash, accounts locked");
  // A file that cannot be written is logged by write_file; the rest of the tree is still needed.
  // The password hash is the administrator's credential: only root may read it, whatever mode an
  // existing /tmp/etc has.
  write_file("/tmp/etc/passwd", passwd_text(hv), 0600);
  write_file("/tmp/etc/group", "root:x:0:\nnobody:x:99:\n", 0644);

  for (const char *d : {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys",
                        "/var/spool/cron/crontabs"})
    make_trusted_dir(d, 0700);
  touch_file("/var/spool/cron/crontabs/root");
  for (const char *d : {"/var/lib", "/var/lib/misc", "/var/tmp", "/var/log"}) make_trusted_dir(d, 0700);
  touch_file("/var/log/messages");

  // Everyone may create files in /tmp, but only a file's owner may remove or replace it.
  set_mode("/tmp", 01777);
  dns_to_resolv();

  if (nvram_matchi("unblock", 1)) {
    nvram_unset("unblock");
    start_service("telnetd");
    start_service("sshd");
  }
}

bool factory_password_in_use(void) {
  const char *hash = nvram_safe_get("http_passwd");
  return !strcmp(hash, RC_FACTORY_PASS_HASH) || crypt_matches(RC_FACTORY_PASSWORD, hash);
}

int setuserpasswd_main(int argc, char **argv) {
  // An empty user name or password would make a login that needs none.
  if (argc < 3 || !*argv[1] || !*argv[2]) {
    fputs("usage: setuserpasswd [username] [password]\n", stderr);
    return 22;
  }
  std::string user = zencrypt(argv[1]);
  std::string pass = zencrypt(argv[2]);
  if (user.empty() || pass.empty()) {
    zo_loginfo("init", "cannot hash the new credentials, left unchanged");
    return 1;
  }
  if (factory_password_in_use()) nvram_seti("unblock", 1);
  nvram_set("http_username", user.c_str());
  nvram_set("http_passwd", pass.c_str());
  nvram_async_commit();
  start_mkfiles();
  return 0;
}

int setpasswd_main(int, char **) {
  start_mkfiles();
  return 0;
}

void start_crashtest(void) { raise(SIGSEGV); }
