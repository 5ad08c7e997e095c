// Building the rule set of a large configuration in-process: 1000 port forwards and 20 access
// groups of 50 MACs, 20 address ranges, 20 port ranges and 10 web hosts each.
//   firewall_bench [benchmark flags]      time the build
//   firewall_bench --config               print the configuration as key=value lines
//   firewall_bench --emit FILE            write the rule file it builds to FILE
// bench/firewall.sh compares the build with the load of the same file by iptables-restore and with
// one iptables call per rule.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "firewall/fw_fixture.h"
#include "firewall/ruleset.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/strings.h"

namespace {

std::vector<std::pair<std::string, std::string>> config() {
  std::vector<std::pair<std::string, std::string>> c = {
      {"lan_ifname", "br0"},       {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
      {"wan_ifname", "ixp1"},      {"wan_proto", "static"},       {"wan_ipaddr", "10.0.0.2"},
      {"wan_netmask", "255.255.255.0"}, {"wk_mode", "gateway"},   {"filter", "on"},
      {"br0_nat", "1"},            {"block_loopback", "0"},       {"http_wanport", "8080"},
      {"sshd_port", "22"},
  };
  std::string fwd;
  for (int i = 0; i < 1000; i++) {
    int port = 10000 + i * 2;
    strspcattach(fwd, strprintf("f%d:on:both:%d:%d:%d", i, port, port + 1, 2 + i % 250));
  }
  c.push_back({"forward_port", fwd});
  for (int n = 1; n <= 20; n++) {
    std::string macs, ips, ports, hosts;
    for (int i = 0; i < 50; i++) strspcattach(macs, strprintf("02:00:00:00:%02x:%02x", n, i));
    for (int i = 0; i < 20; i++) strspcattach(ips, strprintf("%d-%d", 10 + i * 10, 14 + i * 10));
    for (int i = 0; i < 20; i++) strspcattach(ports, strprintf("both:%d:%d", 2000 + i * 10, 2005 + i * 10));
    for (int i = 0; i < 10; i++) hosts += strprintf("site%d.example<&nbsp;>", i);
    c.push_back({strprintf("filter_rule%d", n), "$STAT:1$NAME:group$$"});
    c.push_back({strprintf("filter_mac_grp%d", n), macs});
    c.push_back({strprintf("filter_ip_grp%d", n), ips});
    c.push_back({strprintf("filter_dport_grp%d", n), ports});
    c.push_back({strprintf("filter_web_host%d", n), hosts});
  }
  return c;
}

std::string no_addr(const char *) { return ""; }

fw_gen build_once() {
  fw_gen g = fw_fixture::gateway("ixp0 ixp1 br0");
  g.facts.now_hm = 1000;
  g.facts.wday = 3;
  g.facts.if_addr = no_addr;
  fw_prepare(g);
  fw_build(g);
  return g;
}

void BM_build_rule_set(benchmark::State &state) {
  size_t bytes = 0;
  for (auto _ : state) {
    fw_gen g = build_once();
    bytes = g.out.size();
    benchmark::DoNotOptimize(g.out.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_build_rule_set)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && !strcmp(argv[1], "--config")) {
    for (auto &[k, v] : config()) printf("%s=%s\n", k.c_str(), v.c_str());
    return 0;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "rc-fwbench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  setenv("NVRAM_DIR", dir.c_str(), 1);
  setenv("RC_LOG_SOCKET", (dir + "/no-log").c_str(), 1);
  for (auto &[k, v] : config()) nvram_set(k.c_str(), v.c_str());
  int status = 0;
  if (argc == 3 && !strcmp(argv[1], "--emit")) {
    status = write_file(argv[2], build_once().out) == 0 ? 0 : 1;
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  nvram_close();
  std::filesystem::remove_all(dir);
  return status;
}
