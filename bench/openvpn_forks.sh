#!/usr/bin/env bash
# Processes of the OpenVPN starts, traced in the sandbox: "rc openvpnserver start" and "rc openvpn
# start" (the client with policy routing of two sources and its kill switch), the daemon a recording stand-in that exits.
# The module loads are most of it: one modprobe per cipher module the daemon may use.
# Usage: bench/openvpn_forks.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

"$build/tools/rc-sandbox" --port ixp1 --standin /usr/sbin/openvpn --standin /sbin/modprobe \
  --standin /usr/local/sbin/modprobe --standin /usr/bin/controlovpnwdog.sh \
  --nvram openvpn_enable=1 --nvram openvpn_switch=1 --nvram openvpn_proto=udp4 --nvram openvpn_port=1194 \
  --nvram openvpn_tuntap=tun --nvram openvpn_net=10.8.0.0 --nvram openvpn_tunmask=255.255.255.0 \
  --nvram openvpn_tls_btn=1 --nvram openvpn_dh_btn=1 --nvram openvpn_ca=CA --nvram openvpn_crt=CRT \
  --nvram openvpn_key=KEY --nvram openvpn_tlsauth=TA \
  --nvram openvpncl_enable=1 --nvram openvpncl_tuntap=tun --nvram openvpncl_proto=udp4 \
  --nvram openvpncl_remoteip=192.0.2.2 --nvram openvpncl_remoteport=1194 --nvram openvpncl_killswitch=1 \
  --nvram openvpncl_spbr=1 --nvram "openvpncl_route=192.168.1.10
192.168.1.11" --nvram wan_proto=static --nvram wan_ifname=ixp1 -- sh -c '
  ip link set ixp1 up
  count() {  # processes other than rc in a trace, and the programs they ran
    top=$(head -n 1 "$1" | cut -d" " -f1)
    procs=$(cut -d" " -f1 "$1" | grep -vx "$top" | sort -u | wc -l)
    progs=$(grep -E "execve\(" "$1" | grep -vE "= -1 ENOENT" | sed -E "s/^[0-9]+ +execve\(\"([^\"]*)\".*/\1/" | tail -n +2 | xargs -n1 basename | sort | uniq -c | sed -E "s/^ +//" | tr "\n" " ")
    echo "$procs processes: $progs"
  }
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/srv.trace rc openvpnserver start >/dev/null 2>&1
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/cl1.trace rc openvpn start >/dev/null 2>&1
  rc openvpn_wandone stop >/dev/null 2>&1
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/cl2.trace rc openvpn start >/dev/null 2>&1
  echo "openvpnserver start:                 $(count /tmp/srv.trace)"
  echo "openvpn start (policy routing):      $(count /tmp/cl1.trace)"
  echo "openvpn start, kill switch kept:     $(count /tmp/cl2.trace)"
'
