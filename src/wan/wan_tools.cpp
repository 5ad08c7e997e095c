// Small tools that print one fact for scripts and daemons: the WAN address and interface, a mark, a
// bridge, prefix lengths, formatted addresses, a GPIO pin.
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/gpio.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nfmark.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "checkwanip", .main = checkwanip_main});
SERVICE_ROW({.name = "get_nfmark", .main = get_nfmark_main});
SERVICE_ROW({.name = "get_wanface", .main = get_wanface_main});
SERVICE_ROW({.name = "get_wanip", .main = get_wanip_main});
SERVICE_ROW({.name = "getbridge", .main = getbridge_main});
SERVICE_ROW({.name = "getipmask", .main = getipmask_main});
SERVICE_ROW({.name = "getmask", .main = getmask_main});
SERVICE_ROW({.name = "gpio", .main = gpio_main});
SERVICE_ROW({.name = "ipfmt", .main = ipfmt_main});

namespace {

const char ipfmt_usage[] =
    "ipfmt <print option> <addr> <netmask>\n"
    "ipfmt <print option> <addr/cidr>\n"
    "\n"
    "print options:\n"
    "        b  : broadcast\n"
    "        n  : network\n"
    "        c  : cidr\n"
    "        N  : netmask\n"
    "\n";

void print_addr(struct in_addr a) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof(text));
  printf("%s\n", text);
}

}  // namespace

int checkwanip_main(int, char **) {
  if (!check_wan_link(0)) return -1;
  const wan_protocol &proto = wan_protocol_current();
  if (!proto.uplink) return -1;
  std::string addr = nvram_safe_get(proto.address_key);
  const char *provider = getenv("INADYN_PROVIDER");
  if (provider && strstr(provider, "ipv6")) {
    const char *typ = nvram_safe_get("ipv6_typ");
    bool native = !strcmp(typ, "ipv6native") || !strcmp(typ, "ipv6pd");
    bool in4 = !strcmp(typ, "ipv6in4");
    if (native || in4) {
      std::string face = safe_get_wan_face();
      std::string v6 = getifaddr(native ? face.c_str() : "ip6tun", AF_INET6, 0);
      if (v6.empty()) v6 = getifaddr(face.c_str(), AF_INET6, 0);
      if (!v6.empty()) addr = v6;
    }
  }
  if (addr == "0.0.0.0") return -1;
  printf("%s\n", addr.c_str());
  return 0;
}

// No line end is printed here, nor by get_wanip_main, so a caller reading the raw output gets the
// bare value.
int get_wanface_main(int, char **) {
  fputs(safe_get_wan_face().c_str(), stdout);
  return 0;
}

int get_wanip_main(int, char **) {
  fputs(get_wan_ipaddr().c_str(), stdout);
  return 0;
}

int get_nfmark_main(int argc, char **argv) {
  unsigned long mark = 0;
  if (argc <= 2) {
    fputs("usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n"
          "\teg: get_nfmark QOS 10\n",
          stderr);
    return 1;
  }
  if (!parse_uint(argv[2], 0, LONG_MAX, mark)) {
    fprintf(stderr, "get_nfmark: \"%s\" is not a mark\n", argv[2]);
    return 1;
  }
  char buf[32];
  get_NFServiceMark(buf, sizeof(buf), argv[1], mark);
  printf("%s\n", buf);
  return 0;
}

int getbridge_main(int argc, char **argv) {
  if (argc <= 1) {
    fputs("syntax: getbridge [ifname]\n", stderr);
    return -1;
  }
  char buf[256];
  const char *br = getBridge(argv[1], buf);
  printf("%s\n", br ? br : "");
  return 0;
}

// The prefix length goes out without a line end, and errors go to stderr, so stdout holds either a
// number or nothing.
int getmask_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "%s <netmask>\n", argv[0]);
    return 1;
  }
  int len = getmask(argv[1]);
  if (len < 0) {
    // A prefix length of -1 would read as an answer to the script that asked.
    fprintf(stderr, "%s: \"%s\" is not a netmask\n", argv[0], argv[1]);
    return 1;
  }
  printf("%d", len);
  return 0;
}

int getipmask_main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "%s <ifname>\n", argv[0]);
    return 1;
  }
  char buf[64];
  fputs(get_ipfrominterface(argv[1], buf), stdout);
  return 0;
}

// Takes one address/length word or an address and a mask as two words, and brings both to the same
// addr and mask pair before the option is looked at. Only the first letter of the option counts.
// Too few arguments print the usage and return 0, whereas bad input returns 1.
int ipfmt_main(int argc, char **argv) {
  if (argc <= 2) {
    printf("%s\n", ipfmt_usage);
    return 0;
  }
  char option = argv[1][0];
  struct in_addr addr, mask;
  if (argc == 3) {
    if (inet_cidr_to_addr(argv[2], &addr, &mask) != 0) {
      fputs("invalid cidr string\n", stderr);
      return 1;
    }
  } else {
    if (inet_pton(AF_INET, argv[2], &addr) != 1) {
      fputs("invalid address\n", stderr);
      return 1;
    }
    std::optional<ipv4_mask> m = parse_netmask(argv[3]);
    if (!m) {
      fputs("invalid netmask\n", stderr);
      return 1;
    }
    // host() gives the mask in host byte order, while in_addr holds network order like the address
    // from inet_pton.
    mask.s_addr = htonl(m->host());
  }
  switch (option) {
    case 'b': print_addr(inet_bcastaddr_of(inet_netaddr_of(addr, mask), mask)); return 0;
    case 'n': print_addr(inet_netaddr_of(addr, mask)); return 0;
    case 'N': print_addr(mask); return 0;
    case 'c': {
      char buf[24];
      printf("%s\n", inet_addr_to_cidr(addr, mask, buf) ? buf : "");
      return 0;
    }
    default: fprintf(stderr, "invalid option\n%s", ipfmt_usage); return 1;
  }
}

int gpio_main(int argc, char **argv) {
  unsigned long pin = 0;
  if (argc != 3 || !parse_uint(argv[2], 0, 65535, pin)) {
    fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
    exit(1);
  }
  const char *cmd = argv[1];
  if (!strcmp(cmd, "poll")) {
    int previous = -1;
    for (;;) {
      int v = get_gpio((int)pin);
      if (v != previous) {
        printf("%02X\n", v & 0xff);
        fflush(stdout);
      }
      previous = v;
    }
  }
  if (!strcmp(cmd, "init"))
    get_gpio((int)pin);
  else if (!strcmp(cmd, "enable"))
    set_gpio((int)pin, 1);
  else if (!strcmp(cmd, "disable"))
    set_gpio((int)pin, 0);
  return 0;
}
