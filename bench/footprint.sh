#!/bin/bash
# The host program's footprint: the size of vcut (size, and stripped), the
# minor page faults of one run on one file and of one call over 10,000
# files (GNU time's count, median of ROUNDS runs on fresh copies), its peak
# memory, and which pieces of the C++ and C run-time that a host program
# needs none of are linked into it (exceptions, the unwinder, the demangler,
# the printf family), against a static C program that only writes a byte.
#
# Usage: bench/footprint.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR holds vcut (default: build); ROUNDS default 5.
# Run by hand; needs cc, GNU time and binutils.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
files=10000
vcut=$build/vcut
[ -x "$vcut" ] || { echo "no $vcut: build the project first (cmake --build $build)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (Debian package time)"; exit 1; }

work=$(mktemp -d /tmp/footprintXXXX)
trap 'rm -rf "$work"' EXIT
cp "$here/../samples/sunset.pcx" "$work/pic.pcx"  # 256 colours, to be narrowed

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# faults OUTPUT_FIELD COMMAND...: GNU time's figure for one run.
measure() {
  local field=$1
  shift
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: -v f="$field" '$1 ~ f { print $2 + 0 }'
}

# fill DIR: DIR holds files copies of pic.pcx, p0.pcx to p9999.pcx.
fill() {
  python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
for i in range(int(sys.argv[3])):
    open("%s/p%d.pcx" % (sys.argv[2], i), "wb").write(data)' "$work/pic.pcx" "$1" "$files"
}

one=() one_rss=() many=() many_rss=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/one" "$work/many"
  mkdir "$work/one" "$work/many"
  cp "$work/pic.pcx" "$work/one/pic.pcx"
  one+=("$(cd "$work/one" && measure 'Minor' "$vcut" pic.pcx)")
  cp "$work/pic.pcx" "$work/one/pic.pcx"
  one_rss+=("$(cd "$work/one" && measure 'Maximum resident' "$vcut" pic.pcx)")
  fill "$work/many"
  many+=("$(cd "$work/many" && measure 'Minor' "$vcut" ./*.pcx)")
  fill "$work/many"
  many_rss+=("$(cd "$work/many" && measure 'Maximum resident' "$vcut" ./*.pcx)")
done

strip -o "$work/vcut.stripped" "$vcut"
printf '#include <unistd.h>\nint main(void) { return write(1, "", 0); }\n' > "$work/c.c"
cc -O2 -static -o "$work/c" "$work/c.c"

echo "vcut: $vcut"
size "$vcut" | sed 's/^/  /'
echo "  stripped: $(stat -c %s "$work/vcut.stripped") bytes (a static C program: $(strip -o "$work/c.stripped" "$work/c" && stat -c %s "$work/c.stripped"))"
echo "  minor page faults, one run on one file: $(printf '%s\n' "${one[@]}" | median) (runs: ${one[*]})"
echo "  minor page faults, one call over $files files: $(printf '%s\n' "${many[@]}" | median) (runs: ${many[*]})"
echo "  peak memory: one file $(printf '%s\n' "${one_rss[@]}" | median) KiB, $files files $(printf '%s\n' "${many_rss[@]}" | median) KiB"
c_faults=$(cd "$work" && measure 'Minor' ./c)
echo "  the static C program: $c_faults minor page faults"
pattern='^(__cxa_throw|__cxa_demangle|__gxx_personality_v0|_Unwind_RaiseException|_Unwind_Resume|printf|fprintf|snprintf|vsnprintf|vfprintf|__vfprintf_internal|_Znwm|_Znam)$'
echo "  of $pattern:"
echo "    in vcut:             $(nm "$vcut" | awk '{ print $NF }' | grep -E "$pattern" | sort -u | tr '\n' ' ')"
echo "    in the C program:    $(nm "$work/c" | awk '{ print $NF }' | grep -E "$pattern" | sort -u | tr '\n' ' ')"
