#!/usr/bin/env bash
# Processes of one "rc lan start" on a board with four ports (ixp0, ixp1, eth0, wlan0), traced in the
# sandbox, against the same start if every kernel network operation forked ip(8): each interface,
# address, MAC, MTU, queue, bridge or route change (a SIOCS*/SIOCBR*/SIOCADDRT request) and each
# write of a bridge or port setting under /sys/class/net would then be one more ip process.
# Usage: bench/lan_forks.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

"$build/tools/rc-sandbox" --port ixp0 --port ixp1 --port eth0 --port wlan0 \
  --standin /usr/sbin/gratarp --env RC_BOARD_RADIOS=1 \
  --nvram lan_ipaddr=192.168.1.1 --nvram lan_netmask=255.255.255.0 --nvram wan_proto=dhcp \
  --nvram lan_gateway=0.0.0.0 --nvram ixp0_mtu=1400 --nvram eth0_txq=500 -- sh -c '
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork,ioctl,openat -o /tmp/lan.trace \
    rc lan start >/dev/null 2>&1
  top=$(head -n 1 /tmp/lan.trace | cut -d" " -f1)
  # A child counts once, by what it did: ran a program; tried only programs that are not here (the
  # sandbox lacks some board programs: the child exits 127); or ran no program at all (a fork of rc
  # itself, such as the store'"'"'s background commit).
  grep -E "execve.*= 0$|execve resumed>.*= 0$" /tmp/lan.trace | cut -d" " -f1 | grep -vx "$top" | sort -u > /tmp/ran
  grep -E "execve\(" /tmp/lan.trace | cut -d" " -f1 | grep -vx "$top" | sort -u > /tmp/tried
  cut -d" " -f1 /tmp/lan.trace | grep -vx "$top" | sort -u > /tmp/children
  execs=$(wc -l < /tmp/ran)
  procs=$(wc -l < /tmp/children)
  absent=$(comm -23 /tmp/tried /tmp/ran | wc -l)
  forks=$(comm -23 /tmp/children /tmp/tried | wc -l)
  # The programs of the children that found none, by name and count.
  missing=$(comm -23 /tmp/tried /tmp/ran | while read -r pid; do
      grep -m1 -E "^$pid +execve\(" /tmp/lan.trace | sed -E "s/^[0-9]+ +execve\(\"([^\"]*)\".*/\1/" | sed "s|.*/||"
    done | sort | uniq -c | awk "{printf \" %s x%d\", \$2, \$1}")
  ioctls=$(grep -cE "ioctl\(.*(SIOCS|SIOCBR|SIOCADDRT|SIOCDELRT)" /tmp/lan.trace || true)
  sysfs=$(grep -E "openat\(.*\"/sys/class/net/.*O_WRONLY" /tmp/lan.trace | grep -vc "= -1" || true)
  echo "programs run by lan start:"
  grep -E "execve\(" /tmp/lan.trace | grep -vE "= -1 ENOENT" | sed -E "s/^[0-9]+ +execve\(\"[^\"]*\", (\[[^]]*\]).*/  \1/" | tail -n +2
  echo "kernel network operations done natively: $ioctls requests, $sysfs /sys writes"
  echo "processes: $procs as built: $execs ran a program, $absent tried a program absent in the sandbox and exited 127 (${missing# }), $forks ran no program (forks of rc itself)"
  echo "processes if every kernel operation forked ip: $((procs + ioctls + sysfs))"
'

# A long bridges list: "rc bridging stop" of BRIDGES bridges (default 200) against the kernel's own
# per-device path, one "ip link del" per bridge, in the same sandbox, runs alternating.
n=${BRIDGES:-200}
runs=${RUNS:-3}
list=$(for i in $(seq 1 "$n"); do printf 'b%d>Off ' "$i"; done)
"$build/tools/rc-sandbox" --nvram "bridges=$list" -- sh -c '
  n=$1 runs=$2
  now() { date +%s.%N; }
  rcs= ips=
  for r in $(seq 1 "$runs"); do
    rc bridging start
    s=$(now); rc bridging stop; e=$(now)
    rcs="$rcs $(echo "$e - $s" | bc)"
    for i in $(seq 1 "$n"); do ip link add b$i type bridge; done
    s=$(now); for i in $(seq 1 "$n"); do ip link del b$i; done; e=$(now)
    ips="$ips $(echo "$e - $s" | bc)"
  done
  med() { printf "%s\n" $1 | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
  mr=$(med "$rcs") mi=$(med "$ips")
  echo "bridging stop of $n bridges: rc ${mr} s, one ip link del each ${mi} s (medians of $runs), rc/ip $(echo "scale=2; $mr / $mi" | bc)"
' sh "$n" "$runs"
