#!/usr/bin/env bash
# Processes of one "rc configurewifi start" on a board with one radio in access-point mode with two
# virtual access points (iw, iwconfig, ifconfig and the daemons are stand-ins), traced in the sandbox:
# every program it runs, and the share that writes no file of its own (the files are written in
# process). Then the time of that start against Debian's hostapd reading the file it wrote, in the
# same sandbox, runs alternating.
# Usage: bench/wifi_forks.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }
runs=${RUNS:-11}

"$build/tools/rc-sandbox" --standin /usr/sbin/iw --standin /usr/sbin/iwconfig --standin /usr/sbin/ifconfig \
  --standin /usr/bin/startservice --env RC_BOARD_RADIOS=1 \
  --env 'RC_BOARD_WIFI=wlan0:2ghz,5ghz,ht,vht,ht_capa=0x19ef,vht_capa=0x338001b2,ant=3/3' \
  --nvram wlan0_ssid=home --nvram wlan0_akm=psk2 --nvram wlan0_wpa_psk=correcthorse --nvram wlan0_channel=5180 \
  --nvram wlan0_channelbw=80 --nvram wlan0_net_mode=mixed --nvram 'wlan0_vifs=wlan0.1 wlan0.2' \
  --nvram wlan0.1_ssid=guest --nvram wlan0.2_ssid=iot --nvram wlan0.2_akm=psk3 --nvram wlan0.2_wpa_psk=anothersecret \
  -- sh -c '
  cp /usr/sbin/hostapd /usr/local/bin/hostapd.real
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/wifi.trace rc configurewifi start >/dev/null 2>&1
  top=$(head -n 1 /tmp/wifi.trace | cut -d" " -f1)
  procs=$(cut -d" " -f1 /tmp/wifi.trace | grep -vx "$top" | sort -u | wc -l)
  echo "programs run by configurewifi:"
  grep -E "execve\(" /tmp/wifi.trace | grep -vE "= -1 ENOENT" | sed -E "s/^[0-9]+ +execve\(\"[^\"]*\", (\[[^]]*\]).*/  \1/" | tail -n +2
  echo "processes: $procs"
  now() { date +%s%N; }
  rcs= hs=
  for r in $(seq 1 '"$runs"'); do
    s=$(now); rc configurewifi start >/dev/null 2>&1; e=$(now); rcs="$rcs $(( (e - s) / 1000 ))"
    s=$(now); hostapd.real /tmp/wlan0_hostap.conf >/dev/null 2>&1 || true; e=$(now); hs="$hs $(( (e - s) / 1000 ))"
  done
  med() { printf "%s\n" $1 | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
  mr=$(med "$rcs") mh=$(med "$hs")
  echo "configurewifi ${mr} us, hostapd reading its file ${mh} us (medians of '"$runs"'), ratio $(echo "scale=2; $mr / $mh" | bc)"
'
