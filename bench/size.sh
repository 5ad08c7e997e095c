#!/usr/bin/env bash
# The size of rc as it ships: the stripped size of the host build and of the cross build for the
# target, and what takes the room, from each link's map (src/rc.map): the bytes each library, and
# each member of it, puts into the image, largest first.
#   bash bench/size.sh [BUILD_DIR [CROSS_BUILD_DIR]]   (defaults: build, build-mips)
#   TOP=N  rows per list (15)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
top=${TOP:-15}
limit=1572864

# Bytes of every allocated input section, by the file that brought it: "archive(member)" or an
# object. The project's own code is link-time optimised, so it shows as the ltrans objects.
contributors() {
  awk '
    function hex(s,   i, c, v) {
      v = 0; s = tolower(substr(s, 3))
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
      return v
    }
    /^Linker script and memory map/ { on = 1; next }
    !on { next }
    # What the scripts discard (src/startup.ld drops the unwind tables first, the default script
    # the rest last) takes no room: skipped up to the next output section.
    /^\/DISCARD\// { skip = 1; next }
    /^[^ ]/ { skip = 0 }
    skip { next }
    # An input section line: " .name 0xADDR 0xSIZE file", or its name alone on the line before.
    /^ \.[^ ]+$/ { pending = $1; next }
    {
      name = ""; rest = ""
      if ($0 ~ /^ \.[^ ]+ +0x/) { name = $1; addr = $2; size = $3; file = $4 }
      else if (pending != "" && $0 ~ /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]/) { name = pending; addr = $1; size = $2; file = $3 }
      pending = ""
      if (name == "" || file == "") next
      if (name ~ /^\.(comment|note\.GNU-stack|debug|gnu\.warning|gnu_debug|stab)/) next
      if (name ~ /^\.tbss/ || name ~ /^\.bss/ || name ~ /^\.sbss/) next   # no room in the file
      n = hex(size); if (n == 0) next
      if (file ~ /ltrans/ || file ~ /CMakeFiles\/rc\.dir/) file = "rc (own code, LTO)"
      sub(/.*\//, "", file)
      lib = file; sub(/\(.*/, "", lib)
      by_lib[lib] += n; by_member[file] += n; total += n
    }
    END {
      printf "  %-44s %9d\n", "all allocated sections", total
      print "  by library:"
      for (l in by_lib) printf "    %-42s %9d\n", l, by_lib[l] | "sort -k2 -nr | head -n '"$top"'"
      close("sort -k2 -nr | head -n '"$top"'")
      print "  by member:"
      for (m in by_member) if (m !~ /^rc \(/) printf "    %-42s %9d\n", m, by_member[m] | "sort -k2 -nr | head -n '"$top"'"
    }' "$1"
}

report() {
  local label=$1 dir=$2
  local rc=$dir/src/rc
  if [ ! -f "$rc" ]; then
    echo "$label: no $rc (build it first)"
    return
  fi
  local size
  # The release link strips already; strip a copy anyway, so another build type compares the same.
  local tmp
  tmp=$(mktemp)
  cp "$rc" "$tmp"
  local strip=strip
  if file "$rc" | grep -q 'MIPS'; then strip=mips-linux-gnu-strip; fi
  "$strip" -o "$tmp" "$rc" 2>/dev/null || true
  size=$(stat -c %s "$tmp")
  rm -f "$tmp"
  local verdict="within"
  [ "$size" -le "$limit" ] || verdict="OVER"
  printf '%s: %s stripped: %d bytes (%s the %d-byte budget)\n' "$label" "$rc" "$size" "$verdict" "$limit"
  if [ -f "$dir/src/rc.map" ]; then
    contributors "$dir/src/rc.map"
  fi
}

report "x86-64" "${1:-$here/build}"
report "mips (32-bit big-endian)" "${2:-$here/build-mips}"
