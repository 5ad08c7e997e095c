#!/usr/bin/env bash
# Processes of the management starts, traced in the sandbox: "rc cron start" with every job file and
# the user's job folders, against its old form (the account line through a shell, one cp per job
# folder); and "rc sshd start" the first time (a host key is made) and the second (the stored one).
# Usage: bench/manage_forks.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

"$build/tools/rc-sandbox" --standin /usr/sbin/cron --standin /usr/sbin/dropbear \
  --nvram cron_enable=1 --nvram reconnect_enable=1 --nvram reconnect_minutes=30 --nvram reconnect_hours=4 \
  --nvram cron_jobs='1 * * * * root /bin/true' --nvram sshd_enable=1 \
  --nvram 'http_passwd=$1$b.1vHKro$VxAuNplBgT36BxFSfmUkT0' -- sh -c '
  mkdir -p /tmp/mycron.d && echo "5 * * * * root /bin/true" > /tmp/mycron.d/mine
  count() {  # processes other than rc in a trace, and the programs they ran
    top=$(head -n 1 "$1" | cut -d" " -f1)
    procs=$(cut -d" " -f1 "$1" | grep -vx "$top" | sort -u | wc -l)
    progs=$(grep -E "execve\(" "$1" | grep -vE "= -1 ENOENT" | sed -E "s/^[0-9]+ +execve\(\"([^\"]*)\".*/\1/" | tail -n +2 | xargs -n1 basename | tr "\n" " ")
    echo "$procs processes: $progs"
  }
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/cron1.trace rc cron start >/dev/null 2>&1
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/cron2.trace rc cron start >/dev/null 2>&1
  echo "cron start, first of the boot:  $(count /tmp/cron1.trace)"
  echo "cron start, again:              $(count /tmp/cron2.trace)"
  echo "  (the old form runs sh and grep for the account line at every start, and cp once per job folder)"
  rc mkfiles start >/dev/null 2>&1
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/sshd1.trace rc sshd start >/dev/null 2>&1
  strace -f -qq -e trace=execve,clone,clone3,fork,vfork -o /tmp/sshd2.trace rc sshd start -f >/dev/null 2>&1
  echo "sshd start, a key is made:      $(count /tmp/sshd1.trace)"
  echo "sshd start, the stored key:     $(count /tmp/sshd2.trace)"
'
