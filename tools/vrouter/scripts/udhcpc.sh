#!/bin/sh
# The LAN client's DHCP event script: configures eth0 and keeps the lease in /var/lib/lease, where
# the virtual router reads it.
case "$1" in
deconfig)
  ip -4 addr flush dev "$interface"; ip link set "$interface" up; rm -f /var/lib/lease ;;
bound|renew)
  old=$(sed -n 's/^ip=//p' /var/lib/lease 2>/dev/null)
  if [ "$old" != "$ip" ]; then
    ip -4 addr flush dev "$interface"
    ip addr add "$ip/$subnet" dev "$interface"
  fi
  set -- $router
  [ -n "$1" ] && ip route replace default via "$1" dev "$interface"
  : > /etc/resolv.conf
  for d in $dns; do echo "nameserver $d" >> /etc/resolv.conf; done
  printf 'ip=%s\nmask=%s\nrouter=%s\ndns=%s\nlease=%s\nserver=%s\nevent=%s\n' "$ip" "$subnet" "$1" "$dns" "$lease" "$serverid" "$0 $*" > /var/lib/lease.new
  mv /var/lib/lease.new /var/lib/lease ;;
esac
exit 0
