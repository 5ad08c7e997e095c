// Device, board and kernel initialisation: file systems and device nodes (devinit), the board
// bring-up of the network-processor family (sysinit), and what follows once the store is readable
// (post_sysinit): the kernel's tuning and the host name among it. Progress lines go to standard
// error, where the boot console shows them.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/attributes.h"
#include "platform/conf_text.h"
#include "platform/board.h"
#include "platform/build_settings.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "sysinit/internal.h"

SERVICE_ROW({.name = "conntrack", .start = start_conntrack, .stop = service_empty});
SERVICE_ROW({.name = "devinit", .start = start_devinit});
SERVICE_ROW({.name = "hostname", .start = start_hostname});
SERVICE_ROW({.name = "post_sysinit", .start = start_post_sysinit});
SERVICE_ROW({.name = "sysctl_cleanup", .start = start_sysctl_cleanup});
SERVICE_ROW({.name = "sysctl_config", .start = start_sysctl_config});
SERVICE_ROW({.name = "sysinit", .start = start_sysinit});
void start_conntrack(void);

// The network-adapter detection belongs to the driver loader; a build without it finds nothing.
int detect_pci_drivers(void) RC_WEAK;
// A weak function that no object defines has a null address, which is why start_sysinit tests both
// names before calling them.
int detect_usb_drivers(void) RC_WEAK;

static void progress(const char *line) { fputs(line, stderr); }

// A module parameter value: one token, so that it cannot add parameters or arguments of its own.
static bool plain_token(std::string_view v) {
  // An empty value is refused too. "5" and "oops-log" pass, while "5 a=1" fails at its blank.
  if (v.empty() || v.size() > 32) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

// The module follows the shaper's choice alone, the default discipline follows congestion control
// as well. "pie" with "bbr" gives sch_pie and fq_codel; "cake" with "reno" gives sch_sfq and sfq.
void pick_default_qdisc(std::string_view aqd, std::string_view congestion, std::string &module,
                        std::string &qdisc) {
  qdisc = aqd == "codel" || aqd == "fq_codel" || aqd == "pie" ? std::string(aqd) : "sfq";
  // Built before the bbr override, so that the shaper still gets the module of its own discipline.
  module = "sch_" + qdisc;
  // bbr paces its packets and wants a fair queue below it, whatever the shaper's choice.
  if (congestion == "bbr") qdisc = "fq_codel";
}

void start_devinit(void) {
  remove_file("/etc/nvram/.lock");
  mount_fs("proc", "/proc", "proc");
  mount_fs("sysfs", "/sys", "sysfs");
  mount_fs("debugfs", "/sys/kernel/debug", "debugfs");
  mount_fs("ramfs", "/tmp", "ramfs");

  // No kernel hotplug helper: hotplug2 takes the events.
  writeproc("/proc/sys/kernel/hotplug", "\n");
  mount_fs("none", "/dev", "tmpfs", "size=512K");

  make_char_node("/dev/console", 0600, 5, 1);
  make_char_node("/dev/null", 0666, 1, 3);
  make_dir("/dev/pts", 0700);
  make_char_node("/dev/nvram", 0644, 229, 0);
  make_char_node("/dev/watchdog", 0644, 10, 130);
  mount_fs("devpts", "/dev/pts", "devpts");
  mount_fs("devpts", "/proc/bus/usb", "usbfs");

  // Before the shared folders open up: root neither follows a link, nor makes a hard link, nor
  // opens a FIFO or a file that another user left in a sticky folder, where the kernel can refuse
  // them. Nothing depends on this (pid files are rc's own before a daemon writes them).
  for (const char *knob : {"fs/protected_symlinks", "fs/protected_hardlinks", "fs/protected_fifos",
                           "fs/protected_regular"}) {
    std::string path = strprintf("/proc/sys/%s", knob);
    if (access(path.c_str(), F_OK) != 0) continue;  // an older kernel has not all of them
    if (writeprocsys(knob, "1") < 0) zo_loginfo("init", "cannot set %s: %s", knob, strerror(errno));
  }

  make_trusted_dir("/tmp/www", 0700);
  remove_file("/tmp/nvram/.lock");
  make_trusted_dir("/tmp/nvram", 0700);
  // Shared by every daemon, whatever the umask: anyone may create files here, but only a file's
  // owner may remove or replace it (as in /tmp).
  for (const char *d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock",
                        "/var/lock/subsys", "/var/log", "/var/run", "/var/tmp"})
    if (make_trusted_dir(d, 01777) == 0) set_mode(d, 01777);

  progress("starting hotplug\n");
  eval_va("/etc/hotplug2.startup");

  std::string module, qdisc;
  pick_default_qdisc(nvram_safe_get("svqos_aqd"), nvram_safe_get("tcp_congestion_control"), module, qdisc);
  insmod(module.c_str());
  writeprocsysnet("core/default_qdisc", qdisc.c_str());

  int oops = getMTD("oops");
  if (oops > 0) {
    eval_va("insmod", "mtdoops", strprintf("mtddev=%d", oops));
  } else if (nvram_match("mtdoops", "1")) {
    const char *dev = nvram_safe_get("mtdoops_dev");
    if (plain_token(dev))
      eval_va("insmod", "mtdoops", strprintf("mtddev=%s", dev));
    else
      zo_loginfo("init", "mtdoops_dev is not a partition name or number, oops logger not loaded");
  }
  progress("done\n");
}

// Reads exactly six bytes. Each becomes two upper-case digits, so 0x0a is written as 0A.
static std::string mac_text(const unsigned char *m) {
  return strprintf("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

static void ports_down(void) {
  ifconfig("ixp0", 0, "0.0.0.0", nullptr);
  ifconfig("ixp1", 0, "0.0.0.0", nullptr);
}

static void ports_up(void) {
  ifconfig("ixp0", IFUP, "0.0.0.0", nullptr);
  ifconfig("ixp1", IFUP, "0.0.0.0", nullptr);
}

// The two ports' MACs at fixed offsets of a flash partition; the first is also the board's own.
static void macs_from_flash(const flash_part &part, off_t first, off_t second) {
  unsigned char m[6];
  if (part.read_at(first, m, sizeof(m))) {
    std::string mac = mac_text(m);
    fprintf(stderr, "configure IXP0 to %s\n", mac.c_str());
    nvram_set("et0macaddr_safe", mac.c_str());
    nvram_set("et0macaddr", mac.c_str());
    set_hwaddr("ixp0", mac.c_str());
  }
  if (part.read_at(second, m, sizeof(m))) {
    std::string mac = mac_text(m);
    fprintf(stderr, "configure IXP1 to %s\n", mac.c_str());
    set_hwaddr("ixp1", mac.c_str());
  }
}

// Turns a partition name into its block device, index 3 giving /dev/mtdblock/3. A partition that
// does not exist gives an empty string, on which the callers skip their step.
static std::string mtdblock(const char *name) {
  int idx = getMTD(name);
  return idx < 0 ? std::string() : strprintf("/dev/mtdblock/%d", idx);
}

void start_sysinit(void) {
  make_char_node("/dev/gpio", 0644, 127, 0);
  make_char_node("/dev/rtc", 0644, 254, 0);
  make_char_node("/dev/crypto", 0644, 10, 70);
  eval_va("mount", "-o", "remount,rw", "/");

  progress("set console loglevel\n");
  set_console_loglevel(nvram_geti("console_loglevel"));

  progress("try modules for ethernet adapters\n");
  nvram_seti("intel_eth", 0);
  int found = detect_pci_drivers ? detect_pci_drivers() : 0;
  found |= detect_usb_drivers ? detect_usb_drivers() : 0;
  if (found) nvram_seti("intel_eth", 1);

  progress("load IXP helper\n");
  insmod("ixp400th");
  progress("load IXP Core Driver\n");
  insmod("ixp400");
  progress("load IXP Ethernet Driver\n");
  insmod("ixp400_eth");
  progress("initialize Ethernet\n");
  ports_up();
  progress("Load OCF Drivers\n");
  insmod("ocf");
  insmod("cryptodev");
  progress("Load Sensor Driver\n");
  insmod("ad7418");

  std::string config = mtdblock("RedBoot config");
  if (!config.empty()) {
    flash_part part(config.c_str());
    if (part.ok()) {
      ports_down();
      macs_from_flash(part, 0x422, 0x43B);
      ports_up();
    }
  }

  std::string board = nvram_safe_get("ZO_BOARD");
  ports_up();

  if (board_has_spi_switch()) {
    progress("Load SPI Kendin Switch Driver\n");
    insmod("spi-algo-bit");
    insmod(board == "Gateworks Avila GW2355" ? "spi-ixp4xx-gw2355" : "spi-ixp4xx");
    insmod("ks8995m");
    sleep(1);
    writeproc("/proc/driver/KS8995M", "R01=01");
  }

  progress("Detect additional Device capabilities\n");
  std::string redboot = mtdblock("RedBoot");
  if (!redboot.empty()) {
    flash_part part(redboot.c_str());
    unsigned char w[4];
    if (part.ok() && part.read_at(0x1F800, w, sizeof(w))) {
      // The flash holds the word big-endian whatever the CPU's byte order.
      uint32_t magic = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
      if (magic == 0x20021103) {
        progress("Compex WP188 detected\n");
        ports_down();
        macs_from_flash(part, 0x1F810, 0x1F818);
        ports_up();
      }
    }
  }

  if (board == "ADI Engineering Pronghorn Metro") {
    progress("Pronghorn Metro detected\n");
    eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "0", "-r", "npe_eth0_esa");
    eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "1", "-r", "npe_eth1_esa");
  }

  std::string mac = get_hwaddr("ixp0");
  if (!mac.empty()) {
    nvram_set("et0macaddr", mac.c_str());
    nvram_set("et0macaddr_safe", mac.c_str());
  }

  if (board == "Gateworks Avila GW2348-4" || board == "Gateworks Cambria GW2358-4" ||
      board == "Gateworks Avila GW2355" || board == "Gateworks Avila GW2345") {
    progress("Load CF Card Driver\n");
    for (const char *m :
         {"scsi_common", "bsg", "scsi_mod", "scsi_wait_scan",
          "crct10dif_common crct10dif_generic crct10dif-arm-ce crc-t10dif crc64 crc64-rocksoft "
          "crc64-rocksoft_generic crct-t10dif t10-pi",
          "sd_mod", "libata", "pata_ixp4xx_cf"})
      insmod(m);
  }

  progress("Load Hardware Watchdog\n");
  insmod("ixp4xx_wdt");
  progress("blink led\n");
  eval_va("ledtool", "4", "1");
  progress("Enable Watchdog\n");
  set_system_clock(0);

  nvram_set("wl0_ifname", "wlan0");
  nvram_seti("use_crypto", 0);

  eval_va("/bin/tar", "-xzf", "/dev/mtdblock/4", "-C", "/");

  if (f_exists("/tmp/nvram/nvram.db")) {
    // The old store is erased only once its settings are safely in the new one.
    if (eval_va("/usr/sbin/convertnvram") == 0) {
      eval_va("/sbin/mtd", "erase", "nvram");
      nvram_commit();
    } else {
      zo_loginfo("init", "converting the old settings store failed, it is kept");
    }
  }

  for (int phy = 0; phy < 4; phy++)
    writevaproc(strprintf("phy%dtpt", phy).c_str(), "/sys/devices/platform/leds-gpio/leds/generic_%d/trigger",
                phy + 4);
}

std::string banner_text(const char *board) {
  std::string line1 = strprintf("%s %s (r%s)", RC_PRODUCT_NAME, RC_PRODUCT_VERSION, RC_BUILD_REVISION);
  if (*RC_BANNER_EXTRA) line1 += strprintf(" %s", RC_BANNER_EXTRA);
  // A board name with a line break would add lines of its own to the login screen.
  conf_text t("init");
  t.line("{}", {as_is(line1, "banner")});
  t.line("Release: {}", {as_is(RC_BUILD_DATE, "build date")});
  t.line("Board: {}", {as_is(board, "board name")});
  return t.text();
}

// The kernel's names reach DHCP requests, prompts and log lines: only a name as the hosts file takes
// it, and as long as the kernel keeps it, replaces the current one.
static bool kernel_name_ok(const char *key, const char *name) {
  if (valid_hostname(name) && strlen(name) <= 64) return true;
  value_refused({.service = "init", .key = key}, name, strcmp(key, "wan_domain") ? "a host name" : "a domain name");
  return false;
}

void start_hostname(void) {
  const char *name = nvram_safe_get("router_name");
  if (!*name) name = "zovrin";
  if (kernel_name_ok("router_name", name) && set_hostname(name)) zo_loginfo("init", "cannot set the host name");
  const char *domain = nvram_safe_get("wan_domain");
  if (*domain && kernel_name_ok("wan_domain", domain) && set_domainname(domain))
    zo_loginfo("init", "cannot set the domain name");
}

// The nvram service has to run before restore_defaults: the defaults include the current
// nvram_ver, and filling that into an old store without the key would make it look upgraded
// already. The settings read further down rely on both having run.
void start_post_sysinit(void) {
  nvram_set("ntp_done", "0");
  static const int leds[][2] = {{0, 0},  {8, 1},  {9, 1}, {1, 1}, {6, 1},  {11, 1}, {12, 1},
                                {13, 1}, {4, 1},  {3, 1}, {7, 1}, {16, 1}, {17, 1}, {18, 1}};
  for (const auto &l : leds) led_control(l[0], l[1]);
  start_service("nvram");
  if (board_has_vlan2_on_et0()) nvram_set("vlan2hwname", "et0");
  start_service("restore_defaults");
  set_ip_forward('1');
  early_tuning();
  // The unit is hundredths of a second, so the fallback of 1500 means 15 seconds.
  writeprocsys("vm/dirty_writeback_centisecs",
               nvram_default_get("vm.dirty_writeback_centisecs", "1500"));
  start_mkfiles();
  start_hostname();
  stop_service("httpd");
  // alternate_name wins as soon as the key exists, even with an empty value.
  const char *board =
      nvram_exists("alternate_name") ? nvram_safe_get("alternate_name") : nvram_safe_get("ZO_BOARD");
  write_file("/tmp/loginprompt", banner_text(board), 0644);
}

void early_tuning(void) {
  eval_va("/etc/preinit");
  start_conntrack();
  const char *cc = nvram_default_get("tcp_congestion_control", "westwood");
  // Where this file exists, one setting takes the algorithm by name and the switches below are not
  // needed.
  if (f_exists("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
    writeprocsysnet("ipv4/tcp_congestion_control", cc);
    return;
  }
  // Older kernels have one switch per algorithm.
  bool westwood = !strcmp(cc, "westwood");
  bool bic = !strcmp(cc, "bic");
  writeprocsysnet("ipv4/tcp_westwood", westwood ? "1" : "0");
  // Vegas stands in for whatever is neither westwood nor bic, so exactly one switch is on: "cubic"
  // writes westwood 0, vegas 1 and bic 0.
  writeprocsysnet("ipv4/tcp_vegas_cong_avoid", !westwood && !bic ? "1" : "0");
  writeprocsysnet("ipv4/tcp_bic", bic ? "1" : "0");
  writeprocsysnet("ipv4/tcp_vegas_alpha", nvram_default_get("net.ipv4.vegas_alpha", "3"));
  writeprocsysnet("ipv4/tcp_vegas_beta", nvram_default_get("net.ipv4.vegas_beta", "3"));
}

void start_conntrack(void) {
  // The kernel has either the old or the new names; both are written.
  const char *max = nvram_safe_get("ip_conntrack_max");
  const char *tcp = nvram_safe_get("ip_conntrack_tcp_timeouts");
  const char *udp = nvram_safe_get("ip_conntrack_udp_timeouts");
  writeprocsysnet("ipv4/ip_conntrack_max", max);
  writeprocsysnet("ipv4/netfilter/ip_conntrack_max", max);
  writeprocsysnet("nf_conntrack_max", max);
  writeprocsysnet("ipv4/netfilter/ip_conntrack_tcp_timeout_established", tcp);
  writeprocsysnet("netfilter/nf_conntrack_tcp_timeout_established", tcp);
  writeprocsysnet("ipv4/netfilter/ip_conntrack_udp_timeout", udp);
  writeprocsysnet("netfilter/nf_conntrack_udp_timeout", udp);
}

// Serves both walks of sysctl_apply. With cleanup set it removes the stored key; otherwise it
// writes the stored value to dir/file. An entry without a directory is skipped in both cases, and
// an empty value leaves the kernel's setting as it is.
static void sysctl_callback(const char *dir, const char *key, const char *file, const char *,
                            int cleanup) {
  if (!dir) return;
  if (cleanup) {
    nvram_unset(key);
    return;
  }
  const char *value = nvram_safe_get(key);
  if (!*value) return;
  std::string path = strprintf("%s/%s", dir, file);
  if (path.size() > 127) return;  // never a cut path: it would name another setting
  writeproc(path.c_str(), value);
}

void start_sysctl_config(void) { sysctl_apply(0, sysctl_callback); }

// Forgets the stored values without writing to /proc, so the running kernel keeps its present
// settings.
void start_sysctl_cleanup(void) { sysctl_apply(1, sysctl_callback); }
