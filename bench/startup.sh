#!/usr/bin/env bash
# Start-up cost of rc and nvram against the floor of any program, a static empty C program
# (int main(){return 0;}, -static -O2), paired runs pinned to one CPU in the sandbox:
#  (a) a no-op "rc notifier start" (key unchanged, daemon alive), with its peak resident memory
#  (b) "nvram get" on a 3000-key store
#  (c) opening a 3000-key store and reading one key in process (Google Benchmark, nvram_bench)
# Each of (a) and (b) is REPEATS (3) runs of RUNS (200) pairs: the median ratio of each run, then
# their minimum and median. CPU (the last one) is the processor the pairs are pinned to. Where perf
# and strace are installed, each also gets its page faults and system calls beside the empty
# program's (a start-up's cost is mostly these: see src/startup.ld).
# RC and NVRAM name other rc and nvram programs to measure (an older build, for a before-and-after).
# Usage: bench/startup.sh [BUILD_DIR]   (a Release build: bash tools/run-tests makes one in build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${RUNS:-200}
repeats=${REPEATS:-3}
cpu=${CPU:-$(( $(nproc) - 1 ))}
cc=${CC:-cc}
command -v "$cc" >/dev/null || { echo "a C compiler is needed for the static empty program (apt-get install gcc)" >&2; exit 1; }

# The sandbox has its own /tmp: the helpers go in through its standard input, wherever the build is.
# The measured programs go in the same way: a program starts faster or slower with the file system
# it is read from (the page cache of a disk's file system maps larger pieces per fault than a
# tmpfs does), so the empty program and the measured ones are run from the same tmpfs.
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
printf 'int main(void) { return 0; }\n' > "$tools/empty.c"
"$cc" -static -O2 -o "$tools/empty" "$tools/empty.c"
cp "$build/bench/cmd_ratio" "$tools/cmd_ratio"
cp "${RC:-$build/src/rc}" "$tools/rc"
cp "${NVRAM:-$build/tools/nvram}" "$tools/nvram"

programs=()
[ -n "${RC:-}" ] && programs+=(--rc "$RC")
[ -n "${NVRAM:-}" ] && programs+=(--nvram-tool "$NVRAM")
tar -C "$tools" -cf - empty cmd_ratio rc nvram | "$build/tools/rc-sandbox" ${programs[@]+"${programs[@]}"} --daemon /usr/sbin/notifier --nvram warn_enabled=1 -- sh -c "
  set -e
  mkdir /tmp/bench && tar -C /tmp/bench -xf -
  # Page faults (perf stat, mean of 50 runs) and system calls (strace -c, execve included) of a
  # command against the empty program's.
  counts() {
    if command -v perf >/dev/null; then
      a=\$(perf stat -x, -e page-faults -r 50 \"\$@\" 2>&1 >/dev/null | tail -n 1 | cut -d, -f1)
      b=\$(perf stat -x, -e page-faults -r 50 /tmp/bench/empty 2>&1 | tail -n 1 | cut -d, -f1)
      echo \"  page faults: \$a, the empty program \$b\"
    fi
    if command -v strace >/dev/null; then
      a=\$(strace -c -f \"\$@\" 2>&1 >/dev/null | awk '\$NF == \"total\" { print \$(NF-1) }')
      b=\$(strace -c -f /tmp/bench/empty 2>&1 | awk '\$NF == \"total\" { print \$(NF-1) }')
      echo \"  system calls: \$a, the empty program \$b\"
    fi
  }
  rc notifier start
  echo '(a) rc notifier start (no-op) against a static empty program, pinned to CPU $cpu:'
  taskset -c $cpu /tmp/bench/cmd_ratio -n $runs -r $repeats -- /tmp/bench/rc notifier start -- /tmp/bench/empty
  counts /tmp/bench/rc notifier start
  i=0; while [ \$i -lt 3000 ]; do nvram set k\$i=\$i; i=\$((i+1)); done
  echo '(b) nvram get on a 3000-key store against a static empty program, pinned to CPU $cpu:'
  taskset -c $cpu /tmp/bench/cmd_ratio -n $runs -r $repeats -- /tmp/bench/nvram get k1500 -- /tmp/bench/empty
  counts /tmp/bench/nvram get k1500
"
if [ -x "$build/bench/nvram_bench" ]; then
  echo '(c) open a 3000-key store and read one key, in process:'
  "$build/bench/nvram_bench" --benchmark_min_time=0.2
fi
