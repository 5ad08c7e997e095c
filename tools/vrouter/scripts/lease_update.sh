#!/bin/sh
# /etc/lease_update.sh: dnsmasq's lease database in the store, where the router keeps it with
# dhcpd_usenvram=1: a key dnsmasq_lease_<address> per lease, holding the lease as the lease file has it.
case "$1" in
init) nvram show 2>/dev/null | sed -n 's/^dnsmasq_lease_[0-9.]*=//p' ;;
add|old) nvram set "dnsmasq_lease_$3=${DNSMASQ_LEASE_EXPIRES:-0} $2 $3 ${4:-*} ${DNSMASQ_CLIENT_ID:-*}" ;;
del) nvram unset "dnsmasq_lease_$3" ;;
esac
exit 0
