#!/usr/bin/env bash
# The rule set of a large configuration (1000 port forwards, 20 access groups of 50 MACs, 20
# address ranges, 20 port ranges and 10 web hosts) in the sandbox:
#  (a) the whole "rc firewall start" process with a loader that loads nothing (rc's own share:
#      settings, generation, effects, the services it restarts) against the iptables-restore load
#      of the file it writes, paired runs (cmd_ratio), both run directly with no shell around them;
#  (b) the whole start with the real load, against the load alone;
#  (c) one iptables call per rule, as a rule set built command by command would be loaded;
#  (d) the build alone, in-process with the fixture's facts (Google Benchmark), for reference;
# and the peak memory of the start.
# Usage: bench/firewall.sh [BUILD_DIR]   (FW_BENCH_NO_CALLS=1 skips the minute of per-rule calls;
# RUNS=n paired runs, 21 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${RUNS:-21}
# The sandbox has a /tmp and /var of its own: what it reads from the host lives elsewhere, and so
# does a copy of the harness, wherever the build folder is.
base=${FW_BENCH_DIR:-${HOME:-/root}}
case "$base" in /tmp|/tmp/*|/var|/var/*|/run|/run/*) base=/root ;; esac
work=$(mktemp -d "$base/fwbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/firewall_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$work/build.json" 2>/dev/null
build_ms=$(jq -r '.benchmarks[] | select(.aggregate_name=="median") | .real_time' "$work/build.json")
"$build/bench/firewall_bench" --config > "$work/config"
cp "$build/bench/cmd_ratio" "$work/cmd_ratio"
chmod -R a+rX "$work"

"$build/tools/rc-sandbox" --port ixp0 --port ixp1 --env "FW_BENCH_NO_CALLS=${FW_BENCH_NO_CALLS:-}" -- bash -c '
  set -e
  for t in iptables iptables-save iptables-restore; do ln -sf /usr/sbin/xtables-legacy-multi /usr/local/sbin/$t; done
  ip link add br0 type bridge; ip link set br0 up; ip addr add 192.168.1.1/24 dev br0
  ip link set ixp1 up; ip addr add 10.0.0.2/24 dev ixp1
  while IFS= read -r kv; do nvram set "$kv"; done < '"$work"'/config
  # The rule file rc writes for this kernel, loaded as rc loads it.
  /usr/bin/time -f "%M" -o /tmp/peak_all_kb rc firewall start
  iptables-save -t nat | grep -q DNAT || { echo "the rule set did not load" >&2; exit 1; }
  cp /tmp/.ipt /tmp/bench.ipt
  rules=$(grep -c "^-[AI] " /tmp/bench.ipt)
  echo "rules: $rules ($(iptables-save | grep -c "^-A") in the kernel)"
  echo "bytes: $(wc -c < /tmp/bench.ipt)"
  load="/usr/sbin/xtables-legacy-multi iptables-restore /tmp/bench.ipt"
  echo "(b) whole start with the real load / the load alone:"
  '"$work"'/cmd_ratio -n '"$runs"' -- /sbin/rc firewall start -- $load
  # rc alone: the same start with a loader that loads nothing.
  ln -sf /bin/true /usr/local/sbin/iptables-restore
  /usr/bin/time -f "%M" -o /tmp/peak_kb rc firewall start
  echo "(a) whole start, no-op loader / the load alone:"
  '"$work"'/cmd_ratio -n '"$runs"' -- /sbin/rc firewall start -- $load
  # One iptables call per rule.
  iptables -F; iptables -X; iptables -t nat -F; iptables -t nat -X; iptables -t mangle -F
  awk "/^\\*/{t=substr(\$0,2)} /^:[a-z]/{print \"-t \" t \" -N \" substr(\$1,2)} /^-[AI] /{print \"-t \" t \" \" \$0}" /tmp/bench.ipt > /tmp/calls
  [ -n "${FW_BENCH_NO_CALLS:-}" ] && : > /tmp/calls
  s=$(date +%s%N)
  while IFS= read -r line; do eval "iptables $line"; done < /tmp/calls
  e=$(date +%s%N)
  echo "calls_us: $(( (e - s) / 1000 ))"
  echo "peak_kb: $(cat /tmp/peak_kb) (rc alone), $(cat /tmp/peak_all_kb) (with the real load: the largest process of the start)"
' > "$work/out"
cat "$work/out"
load_us=$(sed -n 's/.*B median \([0-9.]*\) us.*/\1/p' "$work/out" | head -1)
calls_us=$(sed -n 's/^calls_us: //p' "$work/out")
if [ -n "${FW_BENCH_NO_CALLS:-}" ]; then
  echo '(c) one iptables call per rule: skipped (FW_BENCH_NO_CALLS)'
else
  printf '(c) one iptables call per rule: %.0f ms (%.0fx the load)\n' "$(echo "$calls_us / 1000" | bc -l)" \
    "$(echo "$calls_us / $load_us" | bc -l)"
fi
printf '(d) build alone, in-process (median of 9): %.2f ms (%.3f of the load)\n' "$build_ms" \
  "$(echo "$build_ms * 1000 / $load_us" | bc -l)"
