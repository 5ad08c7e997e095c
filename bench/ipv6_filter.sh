#!/usr/bin/env bash
# The IPv6 filter of a gateway with logging, remote SSH and an OpenVPN server: the time of its one
# ip6tables-restore load (the generated /tmp/.ipt6) against one ip6tables call per rule, the way a
# filter issued command by command is loaded, in the sandbox's kernel (legacy backend). Medians of
# RUNS runs each, alternating; the ratio is what counts.
# Usage: bench/ipv6_filter.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-9}
out_file=$(mktemp)
trap 'rm -f "$out_file"' EXIT

"$build/tools/rc-sandbox" --port ixp0 --port ixp1 --env "RUNS=$runs" \
  --nvram lan_ifname=br0 --nvram wan_ifname=ixp1 --nvram wan_proto=static --nvram wan_ipaddr=10.0.0.2 \
  --nvram wan_netmask=255.255.255.0 --nvram ipv6_enable=1 --nvram filter=on --nvram filter_invalid=1 \
  --nvram log_enable=1 --nvram log_level=2 --nvram log_dropped=1 --nvram log_accepted=1 --nvram log_rejected=1 \
  --nvram remote_mgt_ssh=1 --nvram sshd_enable=1 --nvram sshd_wanport=22 --nvram sshd_port=22 \
  --nvram openvpn_enable=1 --nvram openvpn_v6netmask=64 --nvram openvpn_proto=udp --nvram openvpn_port=1194 \
  --nvram openvpn_tuntap=tun -- bash -c '
  set -e
  for t in iptables iptables-save iptables-restore ip6tables ip6tables-save ip6tables-restore; do
    ln -sf /usr/sbin/xtables-legacy-multi /usr/local/sbin/$t
  done
  ip link add br0 type bridge; ip link set br0 up; ip link set ixp1 up; ip addr add 10.0.0.2/24 dev ixp1
  rc firewall start >/dev/null 2>&1
  rules=$(grep -c "^-[AI] " /tmp/.ipt6)
  # The same rules as single commands: the chains first, then each rule.
  { echo "-F"; echo "-X"; echo "-P INPUT DROP"; echo "-P FORWARD DROP"
    sed -n "s/^:\(log[a-z]*\) .*/-N \1/p" /tmp/.ipt6; grep "^-[AI] " /tmp/.ipt6; } > /tmp/calls
  : > /tmp/load_us; : > /tmp/calls_us
  for i in $(seq $RUNS); do
    s=$(date +%s%N); ip6tables-restore /tmp/.ipt6; e=$(date +%s%N); echo $(( (e - s) / 1000 )) >> /tmp/load_us
    s=$(date +%s%N)
    while IFS= read -r line; do eval "ip6tables $line"; done < /tmp/calls
    e=$(date +%s%N); echo $(( (e - s) / 1000 )) >> /tmp/calls_us
  done
  median() { sort -n "$1" | sed -n "$(( (RUNS + 1) / 2 ))p"; }
  echo "rules: $rules"
  echo "load_us: $(median /tmp/load_us)"
  echo "calls_us: $(median /tmp/calls_us)"
  echo "kernel: $(ip6tables-save -t filter | grep -c "^-A") rules after the last run"
' > "$out_file" 2>&1 || { cat "$out_file" >&2; exit 1; }
out=$(cat "$out_file")
echo "$out"
load=$(sed -n 's/^load_us: //p' <<<"$out")
calls=$(sed -n 's/^calls_us: //p' <<<"$out")
awk -v l="$load" -v c="$calls" 'BEGIN { printf "one load is %.1fx faster than a call per rule\n", c / l }'
