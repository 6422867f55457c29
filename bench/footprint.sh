#!/bin/bash
# The host program's footprint: the size of vcut (size, and stripped), the
# minor page faults of one run on one file and of one call over 10,000
# files (GNU time's count, median of ROUNDS runs on fresh copies), its peak
# memory, and which pieces of the C++ and C run-time that a host program
# needs none of are linked into it (exceptions, the unwinder, the demangler,
# the printf family), against a static C program that only writes a byte.
# Then a round trip (vcut, then vwiden, on one file) against the static C
# program of bench/minimal.c doing the same: the pages each program has
# mapped when it ends (resident, and its address space; bench/exit_pages.c)
# and its minor page faults, the medians of ROUNDS, summed over the two
# runs.  The executables run from copies written anew in one write each
# (bench/page_state.c), so that the page cache holds them alike.
#
# Usage: bench/footprint.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR holds vcut and vwiden (default: build); ROUNDS default 5.
# Run by hand; needs cc, GNU time and binutils.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
files=10000
for tool in vcut vwiden; do
  [ -x "$build/$tool" ] || { echo "no $build/$tool: build the project first (cmake --build $build)"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs GNU time (Debian package time)"; exit 1; }

work=$(mktemp -d /tmp/footprintXXXX)
trap 'rm -rf "$work"' EXIT
cp "$here/../samples/sunset.pcx" "$work/pic.pcx"  # 256 colours, to be narrowed
mkdir "$work/bin"
cc -O2 -o "$work/page_state" "$here/page_state.c"
cc -O2 -o "$work/exit_pages" "$here/exit_pages.c"
cc -O2 -static -o "$work/minimal.built" "$here/minimal.c" -lm
for f in vcut vwiden; do "$work/page_state" -c 0 "$build/$f" "$work/bin/$f"; done
"$work/page_state" -c 0 "$work/minimal.built" "$work/bin/minimal"
vcut=$work/bin/vcut vwiden=$work/bin/vwiden minimal=$work/bin/minimal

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

# sum FIELD LINE LINE: the sum of the field of two lines of exit_pages.
sum() { echo $(( $(cut -d' ' -f"$1" <<<"$2") + $(cut -d' ' -f"$1" <<<"$3") )); }

one=() one_rss=() many=() many_rss=()
trip_resident=() trip_mapped=() trip_faults=() trip_c_resident=() trip_c_mapped=() trip_c_faults=()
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
  cp "$work/pic.pcx" "$work/one/pic.pcx"
  a=$(cd "$work/one" && "$work/exit_pages" "$vcut" pic.pcx)
  b=$(cd "$work/one" && "$work/exit_pages" "$vwiden" pic.pcx)
  trip_resident+=("$(sum 1 "$a" "$b")") trip_mapped+=("$(sum 2 "$a" "$b")") trip_faults+=("$(sum 3 "$a" "$b")")
  a=$(cd "$work/one" && "$work/exit_pages" "$minimal" pic.pcx n)
  b=$(cd "$work/one" && "$work/exit_pages" "$minimal" pic.pcx w)
  trip_c_resident+=("$(sum 1 "$a" "$b")") trip_c_mapped+=("$(sum 2 "$a" "$b")") trip_c_faults+=("$(sum 3 "$a" "$b")")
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
m() { printf '%s\n' "$@" | median; }
echo "  a round trip (vcut + vwiden on one file), summed over the two runs:"
echo "    pages resident at the end: $(m "${trip_resident[@]}") (the C program: $(m "${trip_c_resident[@]}"))"
echo "    pages of address space:    $(m "${trip_mapped[@]}") (the C program: $(m "${trip_c_mapped[@]}"))"
echo "    minor page faults:         $(m "${trip_faults[@]}") (the C program: $(m "${trip_c_faults[@]}"); runs: ${trip_faults[*]})"
pattern='^(__cxa_throw|__cxa_demangle|__gxx_personality_v0|_Unwind_RaiseException|_Unwind_Resume|printf|fprintf|snprintf|vsnprintf|vfprintf|__vfprintf_internal|_Znwm|_Znam)$'
echo "  of $pattern:"
echo "    in vcut:             $(nm "$vcut" | awk '{ print $NF }' | grep -E "$pattern" | sort -u | tr '\n' ' ')"
echo "    in the C program:    $(nm "$work/c" | awk '{ print $NF }' | grep -E "$pattern" | sort -u | tr '\n' ' ')"
