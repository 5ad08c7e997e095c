#!/usr/bin/env bash
# The DHCP "bound" event from the ISP's answer to "WAN is up", in the sandbox: an ISP namespace behind
# ixp1 runs dnsmasq, the real busybox udhcpc runs the event script /tmp/dhcpc (rc).
# Traced (strace -f, slowed by the tracing): for each real lease, the time from dnsmasq sending its
# answer (its own trace, on the same clock) and from the script's start
# (udhcpc runs it as the ACK arrives) to the log line "WAN is up" and to its end, the processes the
# event starts, and the kernel network operations it makes (SIOCS*/SIOCADDRT/SIOCDELRT requests,
# rtnetlink changes). Untraced: the same lease replayed to "rc dhcpc main bound" after a deconfig,
# against the same event if each of those operations forked ip(8) (the same number of ip runs of
# the same kinds, timed in the same sandbox, added to it).
# Usage: bench/wan_bound.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-15}
for p in strace dnsmasq udhcpc; do
  command -v "$p" >/dev/null || { echo "$p is needed (tools/run-tests lists the packages)" >&2; exit 1; }
done

"$build/tools/rc-sandbox" --port ixp1:isp:eth0 --nvram wan_proto=dhcp --nvram wan_ifname=ixp1 \
  --nvram lan_ifname=br0 --env RUNS="$runs" -- bash -c '
set -eu
# The ISP runs in the router'"'"'s PID namespace: under a name of its own, or the WAN-up restart of the
# router'"'"'s dnsmasq would stop it too.
cp "$(command -v dnsmasq)" /tmp/ispdns
ip netns exec isp sh -c "ip addr add 10.64.0.1/24 dev eth0 && /tmp/ispdns --conf-file=/dev/null \
  --interface=eth0 --bind-interfaces --no-resolv --no-hosts --pid-file=/tmp/isp.pid \
  --dhcp-leasefile=/tmp/isp.leases --dhcp-range=10.64.0.100,10.64.0.150,255.255.255.0,2m \
  --dhcp-option=option:router,10.64.0.1 --dhcp-option=option:dns-server,10.64.0.1 \
  --dhcp-option=121,192.0.2.0/24,10.64.0.1 --domain=isp.example"
ln -sf /sbin/rc /tmp/dhcpc
rc wan_boot start >/dev/null 2>&1   # the WAN start prepares ixp1 and starts the client once
for i in $(seq 40); do [ "$(nvram get wanup)" = 1 ] && break; sleep 0.25; done
kill $(cat /var/run/udhcpc.pid) 2>/dev/null || true

ms=() all=() procs=() ops=() ack=()
for i in $(seq "$RUNS"); do
  nvram set wanup=0 >/dev/null
  # The ISP side: when dnsmasq sends its answers (on the same clock as the router trace).
  strace -q -ttt -e trace=sendto,sendmsg -o /tmp/isp.trace -p "$(ip netns exec isp cat /tmp/isp.pid)" &
  tracer=$!
  sleep 0.3
  strace -f -q -ttt -s 128 -e trace=execve,clone,clone3,fork,vfork,ioctl,sendto,sendmsg \
    -o /tmp/bound.trace udhcpc -f -q -i ixp1 -p /tmp/bench.pid -s /tmp/dhcpc -O routes \
    -O msstaticroutes -O staticroutes >/dev/null 2>&1
  read -r t ms1 all1 p k < <(awk '"'"'
    /execve\("\/tmp\/dhcpc", \["\/tmp\/dhcpc", "bound"\]/ { top = $1; t0 = $2; mine[$1] = 1 }
    top && ($3 ~ /^(clone|clone3|fork|vfork)\(/ || /<\.\.\. (clone|clone3|fork|vfork) resumed>/) &&
      mine[$1] && $NF ~ /^[0-9]+$/ { mine[$NF] = 1; kids++ }
    top && $1 == top && /\+\+\+ exited/ { t2 = $2 }
    top && mine[$1] && /WAN is up/ && !t1 { t1 = $2 }
    top && mine[$1] && /ioctl\(.*(SIOCS|SIOCADDRT|SIOCDELRT)/ { ops++ }
    top && mine[$1] && /(sendto|sendmsg)\(.*RTM_(NEW|DEL)(ADDR|ROUTE|LINK)/ { ops++ }
    END { printf "%s %.3f %.3f %d %d\n", top, (t1 - t0) * 1000, (t2 - t0) * 1000, kids, ops }
  '"'"' /tmp/bound.trace)
  kill "$tracer"; wait "$tracer" 2>/dev/null || true
  t0=$(awk -v p="$t" '"'"'$1 == p && /execve\("\/tmp\/dhcpc", \["\/tmp\/dhcpc", "bound"\]/ { print $2; exit }'"'"' /tmp/bound.trace)
  tup=$(awk -v p="$t" '"'"'/WAN is up/ { print $2; exit }'"'"' /tmp/bound.trace)
  ta=$(awk -v t0="$t0" '"'"'$1 + 0 < t0 + 0 && /(sendto|sendmsg)\(.*htons\(68\)/ { last = $1 } END { print last }'"'"' /tmp/isp.trace)
  ack+=("$(awk -v a="$ta" -v b="$tup" "BEGIN {printf \"%.3f\", (b - a) * 1000}")")
  ms+=("$ms1") all+=("$all1") procs+=("$p") ops+=("$k")
  [ "$i" = 1 ] && { echo "programs udhcpc and the events ran (an absent program tried along PATH once):"
    grep -E "execve\(" /tmp/bound.trace | grep -v "\"udhcpc\"" |
    sed -E "s/^[0-9]+ +[0-9.]+ +execve\(\"[^\"]*\", (\[[^]]*\]).*/  \1/" | uniq; }
done
med() { printf "%s\n" "$@" | sort -g | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
k=$(med "${ops[@]}")
# The lease as udhcpc hands it over, replayed without tracing.
export interface=ixp1 ip=$(nvram get wan_ipaddr) subnet=$(nvram get wan_netmask) \
  router=$(nvram get wan_gateway) dns=$(nvram get wan_get_dns) domain=$(nvram get wan_get_domain) \
  lease=$(nvram get wan_lease) staticroutes="192.0.2.0/24 10.64.0.1"
bound=()
for i in $(seq "$RUNS"); do
  rc dhcpc main deconfig >/dev/null 2>&1
  s=$(date +%s%N)
  rc dhcpc main bound >/dev/null 2>&1
  e=$(date +%s%N)
  bound+=("$(awk -v a="$s" -v b="$e" "BEGIN {printf \"%.3f\", (b - a) / 1e6}")")
done
# The same kinds of operation as ip runs: the address, the link, the routes (replaced, so each run
# does real work on the same state).
ipms=()
for i in $(seq "$RUNS"); do
  s=$(date +%s%N)
  for j in $(seq "$k"); do
    case $((j % 3)) in
      0) ip addr replace "$(nvram get wan_ipaddr)/24" dev ixp1 ;;
      1) ip link set ixp1 up ;;
      2) ip route replace 192.0.2.0/24 via 10.64.0.1 dev ixp1 ;;
    esac
  done
  e=$(date +%s%N)
  ipms+=("$(awk -v a="$s" -v b="$e" "BEGIN {printf \"%.3f\", (b - a) / 1e6}")")
done
t=$(med "${bound[@]}") ipt=$(med "${ipms[@]}")
echo "runs: $RUNS (medians)"
echo "traced: from the ISP answering to \"WAN is up\": $(med "${ack[@]}") ms (from the script start: $(med "${ms[@]}") ms; to the script end: $(med "${all[@]}") ms)"
echo "processes the bound event starts: $(med "${procs[@]}")"
echo "kernel network operations, all native: $k"
echo "untraced bound event: $t ms"
echo "the same $k operations as ip runs: $ipt ms and $k more processes"
awk -v a="$t" -v b="$ipt" "BEGIN {printf \"event if each forked ip: %.3f ms (x%.2f)\\n\", a + b, (a + b) / a}"
'
