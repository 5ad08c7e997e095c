#!/usr/bin/env bash
# Processes of "rc qos start" with CLIENTS MAC clients (default 20), five services, IPv6 on, in the
# sandbox on the real tc and iptables: the first start of a boot and a restart (what every later
# firewall load runs), against the restart if every tc line and every mangle rule were one command
# of its own (the shape of a start that runs tc and iptables per rule); and the wall time of both
# forms, runs alternating (RUNS, default 3).
# Usage: bench/qos_forks.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }
n=${CLIENTS:-20}
runs=${RUNS:-3}
macs=$(for i in $(seq 1 "$n"); do printf '00:11:22:33:%02x:%02x 500 1000 c%d 0 30 | ' $((i / 256)) $((i % 256)) "$i"; done)

"$build/tools/rc-sandbox" --port ixp0 --port ixp1 --standin /sbin/insmod --standin /sbin/rmmod \
  --nvram wan_ifname=ixp1 --nvram wan_proto=static --nvram wshaper_enable=1 --nvram wshaper_dev=WAN \
  --nvram wshaper_uplink=20000 --nvram wshaper_downlink=80000 --nvram ipv6_enable=1 \
  --nvram "svqos_svcs=ftp tcp 20:21 40 | dns both 53:53 100 | web tcp 80:80 20 | ssh tcp 22:22 10 | ntp udp 123:123 30 |" \
  --nvram "svqos_macs=$macs" --nvram "svqos_pkts=ACK | SYN | ICMP |" -- sh -c '
  runs=$1
  ip link set ixp1 up
  count() { grep -E "execve\(" "$1" | grep -vE "= -1 ENOENT" | cut -d" " -f1 | sort -u | wc -l; }
  strace -f -qq -e trace=execve -o /tmp/qos.first rc qos start >/dev/null 2>&1
  # A restart: what every firewall load after the first runs.
  strace -f -qq -e trace=execve -o /tmp/qos.trace rc qos start >/dev/null 2>&1
  first=$(($(count /tmp/qos.first) - 1))
  procs=$(($(count /tmp/qos.trace) - 1))
  tclines=$(wc -l < /tmp/.qos_tc)
  rules4=$(grep -cE "^-[AID] " /tmp/.qos_mangle)
  rules6=$(grep -cE "^-[AID] " /tmp/.qos_mangle6)
  percmd=$((procs - 3 + tclines + rules4 + rules6))
  echo "qos start, first of the boot: $first processes (the kernel probe and the IFB device among them)"
  echo "qos start, restart: $procs processes ($tclines tc lines in one batch, $rules4 + $rules6 rule lines in two restores)"
  echo "one command per tc line and rule: $percmd processes ($((percmd / (procs > 0 ? procs : 1)))x the restart)"
  # The per-command form, timed against the start: each tc line and rule run on its own.
  cp /tmp/.qos_tc /tmp/b.tc; cp /tmp/.qos_mangle /tmp/m4; cp /tmp/.qos_mangle6 /tmp/m6
  now() { date +%s%N; }
  t_rc=0 t_cmd=0
  for r in $(seq 1 "$runs"); do
    a=$(now); rc qos start >/dev/null 2>&1; b=$(now); t_rc=$((t_rc + b - a))
    tc qdisc del dev ixp1 root 2>/dev/null; tc qdisc del dev imq0 root 2>/dev/null
    iptables -t mangle -F; ip6tables -t mangle -F
    a=$(now)
    while read -r l; do tc $l 2>/dev/null || true; done < /tmp/b.tc
    for f in m4:iptables m6:ip6tables; do
      grep -E "^-[AI] " /tmp/${f%%:*} | while read -r l; do ${f#*:} -t mangle $l 2>/dev/null || true; done
    done
    b=$(now); t_cmd=$((t_cmd + b - a))
  done
  echo "wall time, $runs runs: rc qos start $((t_rc / runs / 1000000)) ms, per-command form $((t_cmd / runs / 1000000)) ms"
' sh "$runs"
