#!/usr/bin/env bash
# The rule set of a large configuration (1000 port forwards, 20 access groups of 50 MACs, 20
# address ranges, 20 port ranges and 10 web hosts): the time to build /tmp/.ipt in-process against
# the time iptables-restore takes to load the same file into the sandbox's kernel, and against one
# iptables call per rule; and the peak memory of a whole "rc firewall start" with that configuration.
# Usage: bench/firewall.sh [BUILD_DIR]   (FW_BENCH_NO_CALLS=1 skips the minute of per-rule calls)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
# Not under /tmp: the sandbox has a /tmp of its own.
work=$(mktemp -d "$build/fwbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/firewall_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$work/build.json" 2>/dev/null
build_ms=$(jq -r '.benchmarks[] | select(.aggregate_name=="median") | .real_time' "$work/build.json")
"$build/bench/firewall_bench" --emit "$work/ipt"
"$build/bench/firewall_bench" --config > "$work/config"
mkdir -p "$work/share"
cp "$work/ipt" "$work/share/ipt"
cp "$work/config" "$work/share/config"
chmod -R a+rX "$work"

# The sandbox sees the host's files copy-on-write, so it reads the bench's files from $work.
"$build/tools/rc-sandbox" --port ixp0 --port ixp1 --env "FW_BENCH_NO_CALLS=${FW_BENCH_NO_CALLS:-}" -- bash -c '
  set -e
  ln -sf /usr/sbin/xtables-legacy-multi /usr/local/sbin/iptables
  ln -sf /usr/sbin/xtables-legacy-multi /usr/local/sbin/iptables-save
  printf "#!/bin/sh\ngrep -v -e \" TRIGGER \" -e \" webstr \" -e \" layer7 \" -e \" ipp2p \" \"\$1\" > /tmp/.ipt.loaded\nexec /usr/sbin/xtables-legacy-multi iptables-restore /tmp/.ipt.loaded\n" > /usr/local/sbin/iptables-restore
  chmod 755 /usr/local/sbin/iptables-restore
  ip link add br0 type bridge; ip link set br0 up; ip addr add 192.168.1.1/24 dev br0
  ip link set ixp1 up; ip addr add 10.0.0.2/24 dev ixp1
  grep -v -e " TRIGGER " -e " webstr " '"$work"'/share/ipt > /tmp/bench.ipt
  rules=$(grep -c "^-[AI] " /tmp/bench.ipt)
  # Load of the whole file: median of 9.
  for i in $(seq 9); do
    s=$(date +%s%N); iptables-restore /tmp/bench.ipt; e=$(date +%s%N); echo $(( (e - s) / 1000 ))
  done | sort -n | sed -n 5p > /tmp/load_us
  # One iptables call per rule, as a rule set built command by command would be loaded.
  iptables -F; iptables -X; iptables -t nat -F; iptables -t nat -X; iptables -t mangle -F
  awk "/^\\*/{t=substr(\$0,2)} /^:[a-z]/{print \"-t \" t \" -N \" substr(\$1,2)} /^-[AI] /{print \"-t \" t \" \" \$0}" /tmp/bench.ipt > /tmp/calls
  [ -n "${FW_BENCH_NO_CALLS:-}" ] && : > /tmp/calls
  s=$(date +%s%N)
  while IFS= read -r line; do eval "iptables $line"; done < /tmp/calls
  e=$(date +%s%N)
  echo $(( (e - s) / 1000 )) > /tmp/calls_us
  # A whole start with the configuration in NVRAM: its peak memory.
  while IFS= read -r kv; do nvram set "$kv"; done < '"$work"'/share/config
  /usr/bin/time -f "%M" -o /tmp/peak_all_kb rc firewall start
  # rc alone: the same start with a loader that loads nothing.
  printf "#!/bin/sh\nexit 0\n" > /usr/local/sbin/iptables-restore
  /usr/bin/time -f "%M" -o /tmp/peak_kb rc firewall start
  echo "rules: $rules"
  echo "load_us: $(cat /tmp/load_us)"
  echo "calls_us: $(cat /tmp/calls_us)"
  echo "peak_kb: $(cat /tmp/peak_kb) (rc alone), $(cat /tmp/peak_all_kb) (with the real load: the largest process of the start)"
  echo "loaded: $(grep -c "^-[AI] " /tmp/.ipt.loaded) rules in /tmp/.ipt; kernel: $(iptables-save | grep -c "^-A")"
' > "$work/out"
cat "$work/out" | grep -v '^$' >&2 || true
load_us=$(sed -n 's/^load_us: //p' "$work/out")
calls_us=$(sed -n 's/^calls_us: //p' "$work/out")
printf 'build (in-process, median of 9): %.2f ms for %s bytes\n' "$build_ms" "$(wc -c < "$work/ipt")"
printf 'iptables-restore load of the same file: %.2f ms\n' "$(echo "$load_us / 1000" | bc -l)"
printf 'one iptables call per rule: %.0f ms\n' "$(echo "$calls_us / 1000" | bc -l)"
printf 'build / load: %.3f (target <= 0.10); build / per-rule calls: %.5f\n' \
  "$(echo "$build_ms * 1000 / $load_us" | bc -l)" "$(echo "$build_ms * 1000 / $calls_us" | bc -l)"
