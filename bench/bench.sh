#!/bin/bash
# The host tools against a statically linked minimal C program (open, one
# pread of the trailer, rescale, one pwrite, close), in the same run, on a
# tmpfs and on the disk:
#   - a vcut + vwiden round trip with the working directory 1 and 30 levels
#     deep, and in a small directory whose parent holds 100,000 entries;
#   - in a directory of 100,000 entries: the name typed exactly, and a DOS
#     spelling that needs the directory read (against a C program that reads
#     the directory once with getdents64, then converts);
#   - a name missing from 100,000 entries against that one reading alone;
#   - a shell loop over all 10,000 files of a directory, and vcut then vwiden
#     called once with all 10,000 as arguments against a C program that
#     loops over its arguments;
#   - host system calls per conversion beyond start-up at depth 2 and 30, and
#     peak memory, for a missing name also among 1,000,000 entries.
# Times are medians over interleaved rounds (tool, C, tool, C, ...).
#
# Usage: bench/bench.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR holds vcut and vwiden (default: build); ROUNDS default 9.
# Run by hand (a few minutes); needs cc, strace and GNU time (installed with
# apt-get when missing and run as root).  Also a short Python comparison.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-9}
trips=60          # round trips per timed batch
big=100000        # entries of the large directory
loop_files=10000  # files of the shell loop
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
python=/usr/bin/python3

bin=$(mktemp -d /tmp/benchbinXXXX)
places=()
cleanup() { rm -rf "$bin" "${places[@]}"; }
trap cleanup EXIT
# The tools link statically; so does the yardstick, which then pays no
# dynamic loader either.
cc -O2 -static -o "$bin/minimal" "$here/minimal.c" -lm
cc -O2 -static -o "$bin/minimal_scan" "$here/minimal_scan.c" -lm
cc -O2 -static -o "$bin/minimal_many" "$here/minimal_many.c" -lm
cc -O2 -o "$bin/spawn_loop" "$here/spawn_loop.c"

# A 320 x 200 version-5 256-colour PCX whose palette needs narrowing.
"$python" - "$bin/pic.pcx" <<'PY'
import random, sys
rng = random.Random(1)
header = bytearray(128)
header[0:4] = bytes([10, 5, 1, 8]); header[8:12] = bytes([63, 1, 199, 0])
header[65] = 1; header[66:68] = (320).to_bytes(2, "little")
image = bytes(rng.randrange(0xC0) for _ in range(320 * 200))
palette = bytes([255]) + bytes(rng.randrange(256) for _ in range(767))
open(sys.argv[1], "wb").write(bytes(header) + image + b"\x0c" + palette)
PY

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ratio DIR TOOL_NAME C_PROGRAM: median over interleaved rounds of the time of
# a vcut + vwiden round trip on TOOL_NAME against C_PROGRAM n / w on pic.pcx.
ratio() {
  local dir=$1 name=$2 c=$3 t_tool t_c out=()
  for ((r = 0; r < rounds; r++)); do
    t_tool=$(cd "$dir" && "$bin/spawn_loop" "$trips" -- "$vcut" "$name" -- "$vwiden" "$name")
    t_c=$(cd "$dir" && "$bin/spawn_loop" "$trips" -- "$c" pic.pcx n -- "$c" pic.pcx w)
    out+=("$(awk -v a="$t_tool" -v b="$t_c" 'BEGIN { print a / b }')")
  done
  printf '%s\n' "${out[@]}" | median
}

# ratio_missing DIR: the same for one run of vcut on a name DIR does not hold
# (whatever its status) against one reading of DIR by the C program.
ratio_missing() {
  local dir=$1 t_tool t_c out=()
  for ((r = 0; r < rounds; r++)); do
    t_tool=$(cd "$dir" && "$bin/spawn_loop" -a "$trips" -- "$vcut" nosuch.pcx)
    t_c=$(cd "$dir" && "$bin/spawn_loop" "$trips" -- "$bin/minimal_scan" nosuch.pcx s)
    out+=("$(awk -v a="$t_tool" -v b="$t_c" 'BEGIN { print a / b }')")
  done
  printf '%s\n' "${out[@]}" | median
}

# calls DIR NAME: host system calls of one converting vcut beyond those of a
# run with an empty command tail (process start-up and end; the tool reports
# that empty name as reaching no file, which costs the one write it makes).
calls() {
  local dir=$1 name=$2 empty full
  empty=$(cd "$dir" && { strace -f -c -o "$bin/e.txt" "$vcut" "" 2>/dev/null || true; } && awk '$NF == "total" { print $4 }' "$bin/e.txt")
  full=$(cd "$dir" && strace -f -c -o "$bin/f.txt" "$vcut" "$name" >/dev/null && awk '$NF == "total" { print $4 }' "$bin/f.txt")
  (cd "$dir" && "$vwiden" "$name" >/dev/null)
  echo $((full - empty))
}

peak() { (cd "$1" && /usr/bin/time -v "$vcut" "$2" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { print $2 + 0 }'; "$vwiden" "$2" >/dev/null || true); }

make_entries() {  # DIR COUNT: empty files f000000 ...
  "$python" - "$1" "$2" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
fd = os.open(d, os.O_RDONLY)
for i in range(n):
    os.close(os.open("f%06d.dat" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
os.close(fd)
PY
}

report() {  # label figure target-expression
  printf '  %-62s %6s   %s\n' "$1" "$2" "$3"
}

verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "met" : "MISSED" }'; }

for kind in tmpfs disk; do
  if [ $kind = tmpfs ]; then base=$(mktemp -d /dev/shm/benchXXXX); else base=$(mktemp -d /var/tmp/benchXXXX); fi
  places+=("$base")
  echo "== $kind ($base)"

  d1=$base/one; mkdir -p "$d1"; cp "$bin/pic.pcx" "$d1/"
  deep=$base; for ((i = 0; i < 30; i++)); do deep=$deep/level$i; done
  mkdir -p "$deep"; cp "$bin/pic.pcx" "$deep/"
  d2=$base/a/b; mkdir -p "$d2"; cp "$bin/pic.pcx" "$d2/"
  crowd=$base/crowd; mkdir -p "$crowd/small"; make_entries "$crowd" $big; cp "$bin/pic.pcx" "$crowd/small/"
  large=$base/large; mkdir -p "$large"; make_entries "$large" $big; cp "$bin/pic.pcx" "$large/"

  r1=$(ratio "$d1" pic.pcx "$bin/minimal")
  r30=$(ratio "$deep" pic.pcx "$bin/minimal")
  rcrowd=$(ratio "$crowd/small" pic.pcx "$bin/minimal")
  rexact=$(ratio "$large" pic.pcx "$bin/minimal")
  rscan=$(ratio "$large" PIC.PCX "$bin/minimal_scan")
  rmissing=$(ratio_missing "$large")
  report "round trip, working directory 1 level deep / C" "$r1" "target <= 1.1: $(verdict "$r1" 1.1)"
  report "round trip, 30 levels deep / C" "$r30" "target <= 1.2: $(verdict "$r30" 1.2)"
  report "round trip, parent holds $big entries / C" "$rcrowd" "target <= 1.2: $(verdict "$rcrowd" 1.2)"
  report "round trip in $big entries, name typed exactly / C" "$rexact" "target <= 1.3: $(verdict "$rexact" 1.3)"
  report "round trip in $big entries, PIC.PCX for pic.pcx / C reading the directory once" "$rscan" "target <= 1.5: $(verdict "$rscan" 1.5)"
  report "a name missing from $big entries / C reading the directory once" "$rmissing" "target <= 1.3: $(verdict "$rmissing" 1.3)"

  c2=$(calls "$d2" pic.pcx); c30=$(calls "$deep" pic.pcx); cbig=$(calls "$large" pic.pcx)
  report "system calls per conversion beyond start-up, depth 2 / depth 30" "$c2/$c30" "target equal: $([ "$c2" = "$c30" ] && echo met || echo MISSED)"
  report "the same in $big entries (exact name)" "$cbig" ""
  m1=$(peak "$d1" pic.pcx); mexact=$(peak "$large" pic.pcx); mscan=$(peak "$large" PIC.PCX)
  report "peak memory KiB: small directory / $big exact / $big PIC.PCX" "$m1/$mexact/$mscan" \
    "target < 2048: $([ "$m1" -lt 2048 ] && [ "$mexact" -lt 2048 ] && [ "$mscan" -lt 2048 ] && echo met || echo MISSED)"
  # A missing name: one reading of the directory, nothing of it kept.
  mmissing=$(peak "$large" nosuch.pcx)
  huge=$base/huge; mkdir -p "$huge"; make_entries "$huge" $((10 * big))
  mhuge=$(peak "$huge" nosuch.pcx); rm -rf "$huge"
  report "peak memory KiB, a name missing from $big / $((10 * big)) entries" "$mmissing/$mhuge" \
    "target < 2048: $([ "$mmissing" -lt 2048 ] && [ "$mhuge" -lt 2048 ] && echo met || echo MISSED)"
  # An alias in a large directory needs the naming of all of it.
  cp "$bin/pic.pcx" "$large/long picture name.pcx"
  malias=$(peak "$large" "LONGPI~1.PCX")
  report "peak memory KiB, alias LONGPI~1.PCX in $big entries (no target)" "$malias" ""

  loop=$base/loop; mkdir -p "$loop"
  "$python" - "$loop" $loop_files "$bin/pic.pcx" <<'PY'
import os, sys
d, n, src = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "rb").read()
header, palette = src[:128], src[-769:]
for i in range(n):
    with open(os.path.join(d, "img_%05d.pcx" % i), "wb") as f:
        f.write(header + palette)
PY
  t_tool=() t_c=()
  for ((r = 0; r < 2; r++)); do
    # Every run must end with status 0, or the figure means nothing.
    t_tool+=("$(cd "$loop" && { /usr/bin/time -f %e bash -c 'for f in *.pcx; do "$1" "$f" || exit 1; done; for f in *.pcx; do "$2" "$f" || exit 1; done' _ "$vcut" "$vwiden" >/dev/null; } 2>&1)")
    t_c+=("$(cd "$loop" && { /usr/bin/time -f %e bash -c 'for f in *.pcx; do "$1" "$f" n || exit 1; done; for f in *.pcx; do "$1" "$f" w || exit 1; done' _ "$bin/minimal" >/dev/null; } 2>&1)")
    for t in "${t_tool[-1]}" "${t_c[-1]}"; do
      [[ $t =~ ^[0-9.]+$ ]] || { echo "the shell loop failed: $t"; exit 1; }
    done
  done
  tt=$(printf '%s\n' "${t_tool[@]}" | median); tc=$(printf '%s\n' "${t_c[@]}" | median)
  rl=$(awk -v a="$tt" -v b="$tc" 'BEGIN { printf "%.2f", a / b }')
  report "shell loop over $loop_files files (vcut, then vwiden): ${tt} s / C ${tc} s" "$rl" "target <= 1.3: $(verdict "$rl" 1.3)"
  # One call of each tool with every file as an argument.
  t_tool=() t_c=()
  for ((r = 0; r < 3; r++)); do
    # Timed in the shell itself (finer than time's hundredths), the file
    # names expanded before the clock starts.
    t_tool+=("$(cd "$loop" && files=(*.pcx) && t0=$EPOCHREALTIME && "$vcut" "${files[@]}" >/dev/null &&
                "$vwiden" "${files[@]}" >/dev/null && awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')") ||
      { echo "the call of the tools over all files failed"; exit 1; }
    t_c+=("$(cd "$loop" && files=(*.pcx) && t0=$EPOCHREALTIME && "$bin/minimal_many" n "${files[@]}" &&
             "$bin/minimal_many" w "${files[@]}" && awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')") ||
      { echo "the C program's call over all files failed"; exit 1; }
  done
  tt=$(printf '%s\n' "${t_tool[@]}" | median); tc=$(printf '%s\n' "${t_c[@]}" | median)
  ra=$(awk -v a="$tt" -v b="$tc" 'BEGIN { printf "%.2f", a / b }')
  report "vcut then vwiden over $loop_files arguments: ${tt} s / C looping over them ${tc} s" "$ra" "target <= 4: $(verdict "$ra" 4)"
  rm -rf "$base"
done

# Beside them, the same conversion in a few lines of Python.
d=$bin/py; mkdir -p "$d"; cp "$bin/pic.pcx" "$d/"
tp=$(cd "$d" && "$bin/spawn_loop" 20 -- "$python" "$here/inplace.py" pic.pcx n -- "$python" "$here/inplace.py" pic.pcx w)
tt=$(cd "$d" && "$bin/spawn_loop" 20 -- "$vcut" pic.pcx -- "$vwiden" pic.pcx)
echo "== Python"
report "round trip, Python / tools" "$(awk -v a="$tp" -v b="$tt" 'BEGIN { printf "%.1f", a / b }')" ""

# The Windows programs under wine against a static C Windows program doing
# the same job under wine (bench/minimal_win.c), one wineserver for both.
wine=/usr/lib/wine/wine64
mingw=x86_64-w64-mingw32-gcc-posix
echo "== Windows, under wine"
if [ -x "$build/windows/vcut.exe" ] && [ -x "$wine" ] && command -v "$mingw" >/dev/null; then
  "$mingw" -O2 -static -o "$bin/minimal_win.exe" "$here/minimal_win.c"
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$bin/wine-prefix}
  [ -d "$WINEPREFIX/drive_c" ] || { "$wine" wineboot -i >/dev/null 2>&1; /usr/lib/wine/wineserver -w; }
  own_server=0
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 && own_server=1
  "$wine" cmd /c exit >/dev/null 2>&1 </dev/null  # wine's own background processes, started once
  d=$bin/win; mkdir -p "$d"; cp "$bin/pic.pcx" "$d/"
  t_tool=() t_c=()
  for ((r = 0; r < rounds; r++)); do
    t_tool+=("$(cd "$d" && "$bin/spawn_loop" 10 -- "$wine" "$build/windows/vcut.exe" pic.pcx \
      -- "$wine" "$build/windows/vwiden.exe" pic.pcx)")
    t_c+=("$(cd "$d" && "$bin/spawn_loop" 10 -- "$wine" "$bin/minimal_win.exe" pic.pcx n \
      -- "$wine" "$bin/minimal_win.exe" pic.pcx w)")
  done
  [ "$own_server" = 1 ] && /usr/lib/wine/wineserver -k
  tt=$(printf '%s\n' "${t_tool[@]}" | median); tc=$(printf '%s\n' "${t_c[@]}" | median)
  rw=$(awk -v a="$tt" -v b="$tc" 'BEGIN { printf "%.2f", a / b }')
  report "round trip under wine, vcut.exe + vwiden.exe / C ($tt s / $tc s for 10)" "$rw" "target <= 1.2: $(verdict "$rw" 1.2)"
else
  echo "skipped: needs build/windows/vcut.exe, $wine and $mingw"
fi
