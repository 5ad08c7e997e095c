#!/usr/bin/env bash
# The virtual router from the start of the boot to "LAN client has internet": the wall time (median of
# RUNS boots), the processes the boot starts by kind (one more boot, traced with strace: rc runs,
# daemons, helper programs rc runs, and what the board's own scripts run) and where the time goes (the
# boot's steps and init_start's own steps with their start times). Absolute times on a shared machine
# are noise; the counts and the shape of the timeline are not.
# Usage: bench/vrouter_boot.sh [BUILD_DIR]      (RUNS=5 boots of each kind by default; as root)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${RUNS:-5}
vr="$build/tools/virtual-router"
for t in jq strace; do command -v $t >/dev/null || { echo "$t is needed (apt-get install $t)" >&2; exit 1; }; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Boots against the ISP as it is (its DHCP server pings an address before offering it), against an
# ISP that offers at once, and with the router's own DHCP server not pinging either.
boots() {  # label, extra options
  local label=$1 times=() t i
  shift
  for i in $(seq "$runs"); do
    "$vr" --json --wait 30 "$@" >"$tmp/run$i.json" 2>/dev/null || true
    t=$(jq -r '.internet_s' "$tmp/run$i.json")
    if [ "$t" = "-1.000" ] || [ "$t" = "-1" ]; then
      echo "run $i: the LAN client did not reach the internet: $(jq -r '.failed + ": " + .why' "$tmp/run$i.json" | head -n 1)"
    else
      times+=("$t")
    fi
  done
  if [ ${#times[@]} -gt 0 ]; then
    printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" -v all="${times[*]}" \
      '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2;
        printf "boot to \"LAN client has internet\", %s: min %s s, median %s s of %d runs (%s)\n", label, a[1], m, NR, all}'
  fi
}
boots "the ISP as it is"
cp "$tmp/run$runs.json" "$tmp/real.json"
boots "an ISP that offers at once" --isp-no-ping
# dnsmasq pings an address before it offers it and waits up to 3 s for an answer; the router's own
# does so for the LAN client. Without both waits what is left is rc's own share of the boot.
boots "neither DHCP server checking its address first (rc's own share)" --isp-no-ping dnsmasq_options=no-ping
last="$tmp/real.json"
echo "steps of the last run (start, duration in s):"
jq -r '.steps[] | "  \(.name)\t\(.start)\t\(.seconds)\t\(if .ok then "ok" else "FAILED" end)"' "$last" | column -t -s $'\t'
echo "init_start's own steps and what the daemons ran after it (start in s):"
jq -r '.timeline[] | "  \(.start)\t\(.step)"' "$last" | column -t -s $'\t'

"$vr" --json --trace --wait 30 >"$tmp/traced.json" 2>/dev/null || true
echo "processes started by the boot (traced):"
jq -r '.processes | "  rc runs \(.rc), daemons \(.daemons), helper programs \(.helpers), by the board'"'"'s scripts \(.board_scripts)"' "$tmp/traced.json"
jq -r '.processes.by_program | to_entries[] | "  \(.value)\t\(.key)"' "$tmp/traced.json" | column -t -s $'\t'
