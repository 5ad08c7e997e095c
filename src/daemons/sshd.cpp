// sshd: the SSH server (dropbear). Its host key is kept in NVRAM, in OpenSSH's format, so that the
// router keeps its identity across reboots; it is made on the first start that finds none.
#include <string>

#include "daemons/internal.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "sysinit/sysinit.h"

SERVICE_ROW({.name = "sshd", .start = start_sshd,
             .deps = "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys "
                     "sshd_port sshd_rw sshd_passwd_auth sshd_forwarding", .proc = "dropbear",
             .daemon = {.process = "dropbear", .label = "ssh daemon"}});

namespace {

// Every key file lives in root's own folder: in /tmp a file at a known name may be someone else's
// link, and the private key must never be readable by anyone but root.
const char *const ssh_dir = "/tmp/root/.ssh";
const char *const host_key_path = "/tmp/root/.ssh/ssh_host_ed25519_key";
const char *const authorized_keys_path = "/tmp/root/.ssh/authorized_keys";
const char *const banner_path = "/tmp/loginprompt";
// A new key is made at a name that does not exist yet (dropbearkey refuses to overwrite, and an
// old key file there must not be mistaken for the new one), then converted beside it.
const char *const new_key_path = "/tmp/root/.ssh/.host_key.new";
const char *const new_key_openssh_path = "/tmp/root/.ssh/.host_key.openssh";
// What NVRAM holds for the key is at most this much.
constexpr size_t host_key_max = 4095;

int write_key_text(std::string text, const char *path) {
  if (text.empty()) return -1;
  if (text.back() != '\n') text += '\n';
  return write_file(path, text, 0600);
}

// A fresh ed25519 key in OpenSSH's format, "" when it cannot be made.
std::string make_host_key(void) {
  remove_file(new_key_path);
  remove_file(new_key_openssh_path);
  std::string key;
  bool made = eval_va("dropbearkey", "-t", "ed25519", "-f", new_key_path) == 0 &&
              eval_va("dropbearconvert", "dropbear", "openssh", new_key_path, new_key_openssh_path) == 0 &&
              read_file(new_key_openssh_path, key);
  if (!made) {
    key.clear();
  } else if (key.size() > host_key_max) {
    zo_loginfo("sshd", "the new host key is too long to keep (%zu bytes)", key.size());
    key.clear();
  }
  remove_file(new_key_path);
  remove_file(new_key_openssh_path);
  return key;
}

}  // namespace

int write_key_file(const char *key, const char *path) { return write_key_text(nvram_safe_get(key), path); }

std::vector<std::string> dropbear_args(bool banner) {
  // An empty or bad port makes dropbear exit (or crash); its window must be 1 byte to 10 MiB.
  const char *port = nvram_safe_get("sshd_port");
  std::optional<uint16_t> p = *port ? parse_port(port, {"sshd", "sshd_port"}) : std::nullopt;
  long w = setting_int("sshd", "sshd_rw", 1, 10 * 1024 * 1024, 24576);
  std::vector<std::string> args = {"dropbear"};
  // dropbear will not run without a banner it was told to show.
  if (banner) args.insert(args.end(), {"-b", banner_path});
  args.insert(args.end(), {"-r", host_key_path, "-p", std::to_string(p ? *p : 22), "-W", std::to_string(w)});
  if (!nvram_match("sshd_passwd_auth", "1")) args.push_back("-s");
  if (nvram_match("sshd_forwarding", "1")) args.push_back("-a");
  return args;
}

void start_sshd(void) {
  nvram_unset("sshd_rsa_host_key");
  stop_service("sshd");
  if (nvram_match("sshd_enable", "0")) return;
  if (factory_password_in_use()) {
    zo_loginfo("sshd", "ssh daemon not started: the factory password is still set");
    return;
  }
  if (make_trusted_dir("/tmp/root", 0700) != 0 || make_trusted_dir(ssh_dir, 0700) != 0) return;
  if (!nvram_match("sshd_keyready", "1")) remove_file("/tmp/id_ed25519_ssh");

  std::string key = nvram_safe_get("sshd_ed25519_host_key");
  bool made = false;
  // A stored key the daemon's converter cannot read is no key: SSH would stay off for good.
  for (int attempt = 0;; attempt++) {
    if (key.empty()) {
      key = make_host_key();
      if (key.empty()) {
        zo_loginfo("sshd", "cannot make a host key, ssh daemon not started");
        return;
      }
      // A key that cannot be kept still serves this boot; the next one makes another.
      if (nvram_set("sshd_ed25519_host_key", key.c_str()) == 0) made = true;
    }
    if (write_key_text(key, host_key_path) != 0) return;
    if (eval_va("dropbearconvert", "openssh", "dropbear", host_key_path, host_key_path) == 0) break;
    if (attempt) {
      zo_loginfo("sshd", "the new host key cannot be converted, ssh daemon not started");
      return;
    }
    zo_loginfo("sshd", "the stored host key cannot be read, a new one is made");
    key.clear();
  }
  nvram_unset("sshd_dss_host_key");
  if (made) nvram_commit();

  // Keys removed from the setting must lose their access.
  if (write_key_file("sshd_authorized_keys", authorized_keys_path) != 0) remove_file(authorized_keys_path);

  stop_service("sshd");
  std::vector<std::string> args = dropbear_args(f_exists(banner_path));
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  _log_evalpid(argv.data(), nullptr, 0, nullptr);
}
