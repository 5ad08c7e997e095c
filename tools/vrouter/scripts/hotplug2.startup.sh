#!/bin/sh
# /etc/hotplug2.startup on the virtual board. The board's hotplug daemon makes the device nodes
# from the kernel's events; the virtual board makes the ones its daemons open, and its system log
# is the sandbox's collector, in the sandbox's own folder (put in below when the script is installed).
n() { [ -e "/dev/$1" ] || mknod -m "$2" "/dev/$1" c "$3" "$4"; }
n zero 666 1 5; n full 666 1 7; n random 666 1 8; n urandom 666 1 9; n tty 666 5 0
mkdir -p /dev/shm /dev/net && chmod 1777 /dev/shm
n net/tun 600 10 200
[ -e /dev/ptmx ] || ln -s pts/ptmx /dev/ptmx
for f in fd:/proc/self/fd stdin:/proc/self/fd/0 stdout:/proc/self/fd/1 stderr:/proc/self/fd/2; do
  [ -e "/dev/${f%%:*}" ] || ln -s "${f#*:}" "/dev/${f%%:*}"
done
[ -e /dev/log ] || ln -s @SANDBOX_STATE_DIR@/dev/log /dev/log
exit 0
