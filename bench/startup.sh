#!/usr/bin/env bash
# Start-up cost of rc and nvram against busybox true, paired runs in the sandbox:
#  (a) a no-op "rc notifier start" (key unchanged, daemon alive), with its peak resident memory
#  (b) "nvram get" on a 3000-key store
#  (c) opening a 3000-key store and reading one key in process (Google Benchmark, nvram_bench)
# Usage: bench/startup.sh [BUILD_DIR]   (a Release build: bash tools/run-tests makes one in build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${RUNS:-400}
command -v busybox >/dev/null || { echo "busybox is needed (apt-get install busybox)" >&2; exit 1; }

"$build/tools/rc-sandbox" --daemon /usr/sbin/notifier --nvram warn_enabled=1 -- sh -c "
  set -e
  rc notifier start
  echo '(a) rc notifier start (no-op) against busybox true:'
  $build/bench/cmd_ratio -n $runs -- /sbin/rc notifier start -- busybox true
  i=0; while [ \$i -lt 3000 ]; do nvram set k\$i=\$i; i=\$((i+1)); done
  echo '(b) nvram get on a 3000-key store against busybox true:'
  $build/bench/cmd_ratio -n $runs -- /usr/sbin/nvram get k1500 -- busybox true
"
if [ -x "$build/bench/nvram_bench" ]; then
  echo '(c) open a 3000-key store and read one key, in process:'
  "$build/bench/nvram_bench" --benchmark_min_time=0.2
fi
