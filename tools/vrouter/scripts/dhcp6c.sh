#!/bin/sh
# /usr/local/sbin/dhcp6c on the virtual board. The board's DHCPv6 client takes "-T LL": its
# identity, a DUID-LL, from /var/dhcp6c_duid. Debian's WIDE client has no -T and keeps its DUID in
# /var/lib/dhcpv6: this gives it the one rc wrote and the rest of the command line.
n=$#
while [ $n -gt 0 ]; do
  a=$1; shift; n=$((n - 1))
  if [ "$a" = -T ] && [ $n -gt 0 ]; then shift; n=$((n - 1)); continue; fi
  set -- "$@" "$a"
done
if [ -s /var/dhcp6c_duid ]; then mkdir -p /var/lib/dhcpv6 && cp /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid; fi
exec /usr/sbin/dhcp6c "$@"
