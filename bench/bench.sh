#!/bin/bash
# The host tools against a minimal C program and a short Python script, side by
# side: a vcut then vwiden round trip on one 256-colour file, repeated; then
# the host system calls of one conversion and the tools' peak memory.
#
# Usage: bench/bench.sh [BUILD_DIR] [ROUND_TRIPS]
#   BUILD_DIR holds vcut and vwiden (default: build); ROUND_TRIPS default 300.
# Run by hand; needs cc, strace and GNU time (installed with apt-get when
# missing and run as root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
trips=${2:-300}
vcut=$build/vcut
vwiden=$build/vwiden
for tool in "$vcut" "$vwiden"; do
  [ -x "$tool" ] || { echo "no $tool: build the project first (cmake --build $build)"; exit 1; }
done

need() {  # command, Debian package
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y "$2" >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y "$2" >/dev/null; }
  fi
  command -v "$1" >/dev/null 2>&1 || { echo "needs $1 (Debian package $2)"; exit 1; }
}
need cc gcc
need strace strace
[ -x /usr/bin/time ] || need /usr/bin/time time

work=$(mktemp -d /tmp/benchXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/minimal" "$here/minimal.c" -lm
# The tools link statically; so does this second yardstick, which then pays
# no dynamic loader either.
cc -O2 -static -o "$work/minimal_static" "$here/minimal.c" -lm
cc -O2 -o "$work/spawn_loop" "$here/spawn_loop.c"
python=/usr/bin/python3

# A 320 x 200 version-5 256-colour PCX whose palette needs narrowing.
"$python" - "$work/pic.pcx" <<'PY'
import random, sys
rng = random.Random(1)
header = bytearray(128)
header[0:4] = bytes([10, 5, 1, 8]); header[8:12] = bytes([63, 1, 199, 0])
header[65] = 1; header[66:68] = (320).to_bytes(2, "little")
image = bytes(rng.randrange(0xC0) for _ in range(320 * 200))
palette = bytes([255]) + bytes(rng.randrange(256) for _ in range(767))
open(sys.argv[1], "wb").write(bytes(header) + image + b"\x0c" + palette)
PY
cp "$work/pic.pcx" "$work/original.pcx"
cd "$work"

# The three must agree byte for byte before their times mean anything.
for way in tool c python; do
  cp original.pcx "$way.pcx"
  case $way in
    tool) cp original.pcx pic.pcx; "$vcut" pic.pcx >/dev/null; mv pic.pcx tool.pcx ;;
    c) ./minimal c.pcx n ;;
    python) "$python" "$here/inplace.py" python.pcx n ;;
  esac
done
cmp tool.pcx c.pcx && cmp tool.pcx python.pcx || { echo "the three conversions disagree"; exit 1; }
cp original.pcx pic.pcx

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
tool_runs=() c_runs=() s_runs=() py_runs=()
for repeat in 1 2 3; do
  tool_runs+=("$(./spawn_loop "$trips" -- "$vcut" pic.pcx -- "$vwiden" pic.pcx)")
  c_runs+=("$(./spawn_loop "$trips" -- ./minimal pic.pcx n -- ./minimal pic.pcx w)")
  s_runs+=("$(./spawn_loop "$trips" -- ./minimal_static pic.pcx n -- ./minimal_static pic.pcx w)")
  py_runs+=("$(./spawn_loop "$trips" -- "$python" "$here/inplace.py" pic.pcx n -- "$python" "$here/inplace.py" pic.pcx w)")
done
t_tool=$(printf '%s\n' "${tool_runs[@]}" | median)
t_c=$(printf '%s\n' "${c_runs[@]}" | median)
t_s=$(printf '%s\n' "${s_runs[@]}" | median)
t_py=$(printf '%s\n' "${py_runs[@]}" | median)

# After round trips the palette is the narrowed one widened again.
cp original.pcx expect.pcx
./minimal expect.pcx n && ./minimal expect.pcx w
cmp pic.pcx expect.pcx || { echo "the round trips did not leave the expected palette"; exit 1; }

# System calls: a converting run less a run with an empty command tail, which
# does only the process start-up and end.
total_calls() { awk '$NF == "total" { print $4 }' "$1"; }
cp original.pcx pic.pcx
strace -f -c -o empty.txt "$vcut" >/dev/null; empty=$(total_calls empty.txt)
strace -f -c -o narrow.txt "$vcut" pic.pcx >/dev/null; narrow=$(total_calls narrow.txt)
strace -f -c -o widen.txt "$vwiden" pic.pcx >/dev/null; widen=$(total_calls widen.txt)
strace -f -c -o quiet.txt "$vwiden" pic.pcx >/dev/null; quiet=$(total_calls quiet.txt)
# The host resolves DOS names directory by directory, so the count depends on
# how deep the working directory lies: measure four levels further down too.
mkdir -p a/b/c/d && cp original.pcx a/b/c/d/pic.pcx
deep=$(cd a/b/c/d && strace -f -c -o ../../../../deep.txt "$vcut" pic.pcx >/dev/null && total_calls ../../../../deep.txt)
cp original.pcx c.pcx
strace -f -c -o minimal.txt ./minimal c.pcx n; minimal_calls=$(total_calls minimal.txt)
strace -f -c -o minimal0.txt ./minimal || true; minimal_empty=$(total_calls minimal0.txt)

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { print $2 + 0 }'; }
cp original.pcx pic.pcx
rss_narrow=$(peak "$vcut" pic.pcx)
rss_widen=$(peak "$vwiden" pic.pcx)
cp original.pcx c.pcx
rss_c=$(peak ./minimal c.pcx n)

awk -v trips="$trips" -v tt="$t_tool" -v tc="$t_c" -v ts="$t_s" -v tp="$t_py" \
    -v e="$empty" -v n="$narrow" -v w="$widen" -v q="$quiet" -v m="$minimal_calls" -v m0="$minimal_empty" \
    -v depth="$(pwd | tr -cd / | wc -c)" -v deep="$deep" \
    -v rn="$rss_narrow" -v rw="$rss_widen" -v rc="$rss_c" 'BEGIN {
  printf "Round trip (vcut then vwiden) on a 256-colour 320x200 PCX, %d times, median of 3:\n", trips
  printf "  tools        %8.3f s   %6.3f ms per round trip\n", tt, tt * 1000 / trips
  printf "  minimal C    %8.3f s   %6.3f ms per round trip\n", tc, tc * 1000 / trips
  printf "  same, static %8.3f s   %6.3f ms per round trip\n", ts, ts * 1000 / trips
  printf "  Python       %8.3f s   %6.3f ms per round trip\n", tp, tp * 1000 / trips
  printf "  ratio tools / C      %.2f   (target at most 1.50)  %s\n", tt / tc, tt / tc <= 1.5 ? "met" : "MISSED"
  printf "  ratio tools / static C %.2f (target at most 1.50)  %s\n", tt / ts, tt / ts <= 1.5 ? "met" : "MISSED"
  printf "  ratio Python / C     %.2f\n", tp / tc
  printf "  ratio tools / Python %.2f\n", tt / tp
  printf "Host system calls (strace -f -c):\n"
  printf "  vcut, empty command tail (start-up and end only)   %d\n", e
  printf "  vcut converting, working directory %d levels deep    %d   (%d beyond start-up)\n", depth, n, n - e
  printf "  vcut converting, %d levels deep                       %d   (%d beyond start-up)\n", depth + 4, deep, deep - e
  printf "  vwiden converting                                   %d   (%d beyond start-up)\n", w, w - e
  printf "  vwiden, quiet (already widened)                     %d   (%d beyond start-up)\n", q, q - e
  printf "  minimal C converting                                %d   (%d beyond its start-up)\n", m, m - m0
  printf "  target at most 20 per conversion beyond start-up:   %s at %d levels, %s at %d\n", (n - e <= 20 && w - e <= 20) ? "met" : "MISSED", depth, deep - e <= 20 ? "met" : "MISSED", depth + 4
  printf "Peak memory (maximum resident set size):\n"
  printf "  vcut %d KiB, vwiden %d KiB, minimal C %d KiB   (target under 4096 KiB: %s)\n", rn, rw, rc, (rn < 4096 && rw < 4096) ? "met" : "MISSED"
}'
