#!/bin/bash
# The host tools against statically linked minimal C programs (open, one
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
#   - one call over N = 1, 100, 1,000 and 10,000 files: a plain Python
#     process narrowing each file (bench/narrow_many.py), vcut, and the C
#     program looping over its arguments; system calls and instructions a
#     file in such a call;
#   - host system calls per conversion beyond start-up at depth 2 and 30, and
#     peak memory, for a missing name also among 1,000,000 entries;
#   - a round trip in Python (bench/inplace.py), and under wine.
# Times are medians over interleaved rounds (tool, C, tool, C, ...).
#
# How the page cache holds an executable (large folios or small pages) moves
# its start-up time by more than 10 %, and it depends on how the file was
# written and where.  So every executable that is timed, the tools and the C
# programs alike, is written anew in the same way (one write of the whole
# file, or pieces of -w BYTES) into the benchmark's directory on each file
# system, and run from there.  Run as root, bench/page_state.c reads how the
# kernel holds each of them; the state is shown after the copy and taken
# again before and after every timed block.  It moves by itself now and then
# (pages not used for a while are dropped and read back in small pages):
# the executables are then written anew before the block, a block during
# which it moved is timed again (three tries at most, two for the shell
# loop), and its figure is marked with * when it never held still.  The
# figures go to docs/speed.md.
#
# Usage: bench/bench.sh [-s] [-w BYTES] [BUILD_DIR] [ROUNDS]
#   -s         a short run (fewer rounds, 20,000 entries for 100,000, a shell
#              loop over 1,000 files, no 1,000,000 entries): 1 to 2 minutes
#   -w BYTES   write the executables' copies in pieces of BYTES (default 0:
#              one write; on ext4, 4096 gives small pages)
#   BUILD_DIR  holds vcut and vwiden (default: build); ROUNDS default 9.
# Run by hand (10 to 16 minutes in full); needs cc, strace and GNU time
# (installed with apt-get when missing and run as root); valgrind, when
# present, counts instructions.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
short=0
write_size=0
while [ $# -gt 0 ]; do
  case $1 in
    -s) short=1; shift ;;
    -w) write_size=$2; shift 2 ;;
    *) break ;;
  esac
done
build=$(cd "${1:-build}" && pwd)
if [ $short = 1 ]; then
  rounds=${2:-3}
  trips=20          # round trips per timed batch
  big=20000         # entries of the large directory
  huge=0            # entries of the huge one (0: not made)
  loop_files=1000   # files of the shell loop
  loop_rounds=1
  many_rounds=3     # rounds of the one-call measurements
  many_calls=(30 3 1 1)
else
  rounds=${2:-9}
  trips=60
  big=100000
  huge=1000000
  loop_files=10000
  loop_rounds=2
  many_rounds=5
  many_calls=(100 10 2 1)
fi
many_sizes=(1 100 1000 10000)  # files a call, each timed over many_calls calls
for tool in vcut vwiden; do
  [ -x "$build/$tool" ] || { echo "no $build/$tool: build the project first (cmake --build $build)"; exit 1; }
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
# The tools link statically; so do the yardsticks, which then pay no
# dynamic loader either.
cc -O2 -static -o "$bin/minimal" "$here/minimal.c" -lm
cc -O2 -static -o "$bin/minimal_scan" "$here/minimal_scan.c" -lm
cc -O2 -static -o "$bin/minimal_many" "$here/minimal_many.c" -lm
cc -O2 -o "$bin/spawn_loop" "$here/spawn_loop.c"
cc -O2 -o "$bin/page_state" "$here/page_state.c"

# A 320 x 200 version-5 256-colour PCX whose palette needs narrowing, and a
# 128 x 100 one for the sets of many files (its header and its trailer lie
# in two different 8 KiB blocks, as in the larger one).
"$python" - "$bin/pic.pcx" "$bin/set.pcx" <<'PY'
import random, sys
def picture(name, width, height):
    rng = random.Random(1)
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[8:12] = (width - 1).to_bytes(2, "little") + (height - 1).to_bytes(2, "little")
    header[65] = 1; header[66:68] = width.to_bytes(2, "little")
    image = bytes(rng.randrange(0xC0) for _ in range(width * height))
    palette = bytes([255]) + bytes(rng.randrange(256) for _ in range(767))
    open(name, "wb").write(bytes(header) + image + b"\x0c" + palette)
picture(sys.argv[1], 320, 200)
picture(sys.argv[2], 128, 100)
PY

if [ "$(id -u)" = 0 ] && [ -r /proc/kpageflags ]; then
  page_note="checked before and after every timed block"
else
  page_note="not known (needs root): not checked"
fi
changed_blocks=0
tries=3

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
divide() { awk -v a="$1" -v b="$2" -v f="${3:-%.2f}" 'BEGIN { printf f, a / b }'; }

# The executables of one file system, and how the page cache holds them.
# exe_state [NAME...]: the state of the executables named (default: all), a
# line each, by name.
exe_state() {
  local names=("$@")
  [ $# -gt 0 ] || names=(minimal minimal_many minimal_scan vcut vwiden)
  "$bin/page_state" "${names[@]/#/$exe_dir/}" | awk '{ n = split($1, p, "/"); print p[n], $2, $3, $4, $NF }' | sort
}
show_state() {
  "$bin/page_state" "$@" | awk '{ n = split($1, p, "/"); sub("large=", "", $3); sub("folios=", "", $4); sub("biggest=", "", $5)
    printf "    %-14s %-7s %s pages in large folios (%s, the biggest %s pages)\n", p[n], $2, $3, $4, $5 }'
}

# place_executables DIR [quiet]: writes the tools and the C programs anew
# into DIR, each in the same way, until they all have one state (three
# tries), and keeps that state as the one every timed block starts from.
place_executables() {
  local dir=$1 try f states
  mkdir -p "$dir"
  for ((try = 1; try <= 3; try++)); do
    for f in vcut vwiden; do "$bin/page_state" -c "$write_size" "$build/$f" "$dir/$f"; done
    for f in minimal minimal_scan minimal_many; do "$bin/page_state" -c "$write_size" "$bin/$f" "$dir/$f"; done
    states=$("$bin/page_state" "$dir"/* | awk '{ print $2 }' | sort -u | tr '\n' ' ')
    [ "$(wc -w <<<"$states")" = 1 ] && break
    echo "  the executables' states differ ($states), written again"
  done
  exe_dir=$dir
  placed_state=$(exe_state)
  [ "${2:-}" = quiet ] && return 0
  echo "  executables written anew in $dir ($( [ "$write_size" = 0 ] && echo "one write each" || echo "pieces of $write_size bytes")), page cache:"
  show_state "$dir"/*
}

# moved BEFORE AFTER: the executables whose state differs, and how.
moved() {
  paste -d '>' <(echo "$1") <(echo "$2") |
    awk -F '>' '$1 != $2 { split($1, a, " "); split($2, b, " "); printf " %s %s %s %s -> %s %s %s", a[1], a[2], a[3], a[4], b[2], b[3], b[4] }'
}

# checked VAR NAMES COMMAND...: runs the timed block COMMAND, which prints
# its figure, into VAR, with the state of the executables it runs (NAMES)
# taken before and after.  The state moves by itself now and then (pages
# not used for a while are dropped and read back in small pages, large
# folios are split): when it is not the state they were written with, the
# executables are written anew first; a block during which it moved is timed
# again, $tries tries at most, and a figure whose state never held still
# gets a *.
checked() {
  local -n into=$1
  local names=$2
  shift 2
  local try before after placed
  for ((try = 1; try <= tries; try++)); do
    placed=$(awk -v names=" $names " 'index(names, " " $1 " ")' <<<"$placed_state")
    before=$(exe_state $names)
    if [ "$before" != "$placed" ]; then
      echo "  (page-cache state moved before $1 $2:$(moved "$placed" "$before"); written anew)"
      place_executables "$exe_dir" quiet
      before=$(exe_state $names)
    fi
    into=$("$@") || { echo "failed: $*"; exit 1; }
    after=$(exe_state $names)
    [ "$before" = "$after" ] && return 0
    echo "  (page-cache state moved during $1 $2:$(moved "$before" "$after"); timed again)"
  done
  into="$into*"
  changed_blocks=$((changed_blocks + 1))
}

# ratio DIR TOOL_NAME C_PROGRAM: median over interleaved rounds of the time of
# a vcut + vwiden round trip on TOOL_NAME against C_PROGRAM n / w on pic.pcx.
ratio() {
  local dir=$1 name=$2 c=$3 t_tool t_c out=()
  for ((r = 0; r < rounds; r++)); do
    t_tool=$(cd "$dir" && "$bin/spawn_loop" "$trips" -- "$vcut" "$name" -- "$vwiden" "$name") || return 1
    t_c=$(cd "$dir" && "$bin/spawn_loop" "$trips" -- "$c" pic.pcx n -- "$c" pic.pcx w) || return 1
    out+=("$(divide "$t_tool" "$t_c" %.3f)")
  done
  printf '%s\n' "${out[@]}" | median
}

# ratio_missing DIR: the same for one run of vcut on a name DIR does not hold
# (whatever its status) against one reading of DIR by the C program.
ratio_missing() {
  local dir=$1 t_tool t_c out=()
  for ((r = 0; r < rounds; r++)); do
    t_tool=$(cd "$dir" && "$bin/spawn_loop" -a "$trips" -- "$vcut" nosuch.pcx) || return 1
    t_c=$(cd "$dir" && "$bin/spawn_loop" "$trips" -- "$minimal_scan" nosuch.pcx s) || return 1
    out+=("$(divide "$t_tool" "$t_c" %.3f)")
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

peak() { (cd "$1" && /usr/bin/time -v "$vcut" "$2" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { print $2 + 0 }'; "$vwiden" "$2" >/dev/null 2>&1 || true); }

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

# shell_loop DIR: medians of a shell loop running vcut then vwiden on every
# file of DIR, and of the same loop running the C program; prints both.
shell_loop() {
  local dir=$1 t_tool=() t_c=() t
  for ((r = 0; r < loop_rounds; r++)); do
    # Every run must end with status 0, or the figure means nothing.
    t_tool+=("$(cd "$dir" && { /usr/bin/time -f %e bash -c 'for f in *.pcx; do "$1" "$f" || exit 1; done; for f in *.pcx; do "$2" "$f" || exit 1; done' _ "$vcut" "$vwiden" >/dev/null; } 2>&1)")
    t_c+=("$(cd "$dir" && { /usr/bin/time -f %e bash -c 'for f in *.pcx; do "$1" "$f" n || exit 1; done; for f in *.pcx; do "$1" "$f" w || exit 1; done' _ "$minimal" >/dev/null; } 2>&1)")
    for t in "${t_tool[-1]}" "${t_c[-1]}"; do
      [[ $t =~ ^[0-9.]+$ ]] || { echo "the shell loop failed: $t" >&2; return 1; }
    done
  done
  echo "$(printf '%s\n' "${t_tool[@]}" | median) $(printf '%s\n' "${t_c[@]}" | median)"
}

# one_call DIR: medians of vcut then vwiden each called once with every file
# of DIR, and of the C program doing the same; prints both.
one_call() {
  local dir=$1 t_tool=() t_c=()
  for ((r = 0; r < 3; r++)); do
    # Timed in the shell itself, the file names expanded before the clock
    # starts.
    t_tool+=("$(cd "$dir" && files=(*.pcx) && t0=$EPOCHREALTIME && "$vcut" "${files[@]}" >/dev/null &&
                "$vwiden" "${files[@]}" >/dev/null && awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')") ||
      { echo "the call of the tools over all files failed" >&2; return 1; }
    t_c+=("$(cd "$dir" && files=(*.pcx) && t0=$EPOCHREALTIME && "$minimal_many" n "${files[@]}" &&
             "$minimal_many" w "${files[@]}" && awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')") ||
      { echo "the C program's call over all files failed" >&2; return 1; }
  done
  echo "$(printf '%s\n' "${t_tool[@]}" | median) $(printf '%s\n' "${t_c[@]}" | median)"
}

# many DIR CALLS: one call of the Python program, of vcut and of the C
# program over each of the CALLS sets of DIR, the sets one after the other;
# each run is checked (every file narrowed) and the files put back, the three
# take turns in changing order.  Prints the medians, seconds a call.
many() {
  local dir=$1 calls=$2 s r k peer t files py=() tool=() c=() args_py=() args_tool=() args_c=()
  for ((s = 0; s < calls; s++)); do
    files=($(cd "$dir" && printf '%s\n' "$(printf 's%04d' $s)"_*.pcx))
    args_py+=(-- "$python" "$here/narrow_many.py" "${files[@]}")
    args_tool+=(-- "$vcut" "${files[@]}")
    args_c+=(-- "$minimal_many" n "${files[@]}")
  done
  "$python" "$here/file_sets.py" reset "$dir" "$bin/set.pcx" || return 1
  local peers=(py tool c)
  for ((r = 0; r < many_rounds; r++)); do
    for ((k = 0; k < 3; k++)); do
      peer=${peers[(r + k) % 3]}
      case $peer in
        py) t=$(cd "$dir" && "$bin/spawn_loop" 1 "${args_py[@]}") || return 1; py+=("$t") ;;
        tool) t=$(cd "$dir" && "$bin/spawn_loop" 1 "${args_tool[@]}") || return 1; tool+=("$t") ;;
        c) t=$(cd "$dir" && "$bin/spawn_loop" 1 "${args_c[@]}") || return 1; c+=("$t") ;;
      esac
      "$python" "$here/file_sets.py" reset "$dir" "$bin/set.pcx" check || { echo "after $peer" >&2; return 1; }
    done
  done
  echo "$(divide "$(printf '%s\n' "${py[@]}" | median)" "$calls" %.7f)" \
    "$(divide "$(printf '%s\n' "${tool[@]}" | median)" "$calls" %.7f)" \
    "$(divide "$(printf '%s\n' "${c[@]}" | median)" "$calls" %.7f)"
}

# total_calls DIR COMMAND...: the system calls of COMMAND run in DIR.
total_calls() {
  local dir=$1
  shift
  (cd "$dir" && strace -f -c -o "$bin/s.txt" "$@" >/dev/null) && awk '$NF == "total" { print $4 }' "$bin/s.txt"
}

# instructions DIR COMMAND...: the instructions COMMAND runs in DIR.
instructions() {
  local dir=$1
  shift
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$bin/cg.out" "$@" >/dev/null 2>&1) &&
    awk '/^totals:/ { print $2 }' "$bin/cg.out"
}

report() {  # label figure target-expression
  printf '  %-62s %6s   %s\n' "$1" "$2" "$3"
}

verdict() { awk -v v="${1%\*}" -v t="$2" 'BEGIN { print (v <= t) ? "met" : "MISSED" }'; }

echo "== $( [ $short = 1 ] && echo short || echo full ) run: $rounds rounds; executables' page-cache state $page_note"
for kind in tmpfs disk; do
  if [ $kind = tmpfs ]; then base=$(mktemp -d /dev/shm/benchXXXX); else base=$(mktemp -d /var/tmp/benchXXXX); fi
  places+=("$base")
  echo "== $kind ($base)"
  place_executables "$base/bin"
  vcut=$base/bin/vcut vwiden=$base/bin/vwiden minimal=$base/bin/minimal
  minimal_scan=$base/bin/minimal_scan minimal_many=$base/bin/minimal_many

  d1=$base/one; mkdir -p "$d1"; cp "$bin/pic.pcx" "$d1/"
  deep=$base; for ((i = 0; i < 30; i++)); do deep=$deep/level$i; done
  mkdir -p "$deep"; cp "$bin/pic.pcx" "$deep/"
  d2=$base/a/b; mkdir -p "$d2"; cp "$bin/pic.pcx" "$d2/"
  crowd=$base/crowd; mkdir -p "$crowd/small"; make_entries "$crowd" $big; cp "$bin/pic.pcx" "$crowd/small/"
  large=$base/large; mkdir -p "$large"; make_entries "$large" $big; cp "$bin/pic.pcx" "$large/"

  checked r1 "vcut vwiden minimal" ratio "$d1" pic.pcx "$minimal"
  checked r30 "vcut vwiden minimal" ratio "$deep" pic.pcx "$minimal"
  checked rcrowd "vcut vwiden minimal" ratio "$crowd/small" pic.pcx "$minimal"
  checked rexact "vcut vwiden minimal" ratio "$large" pic.pcx "$minimal"
  checked rscan "vcut vwiden minimal_scan" ratio "$large" PIC.PCX "$minimal_scan"
  checked rmissing "vcut minimal_scan" ratio_missing "$large"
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
    "target < 1024: $([ "$m1" -lt 1024 ] && [ "$mexact" -lt 1024 ] && [ "$mscan" -lt 1024 ] && echo met || echo MISSED)"
  # A missing name: one reading of the directory, nothing of it kept.
  mmissing=$(peak "$large" nosuch.pcx)
  if [ "$huge" -gt 0 ]; then
    hugedir=$base/huge; mkdir -p "$hugedir"; make_entries "$hugedir" "$huge"
    mhuge=$(peak "$hugedir" nosuch.pcx); rm -rf "$hugedir"
    report "peak memory KiB, a name missing from $big / $huge entries" "$mmissing/$mhuge" \
      "target < 1024: $([ "$mmissing" -lt 1024 ] && [ "$mhuge" -lt 1024 ] && echo met || echo MISSED)"
  else
    report "peak memory KiB, a name missing from $big entries" "$mmissing" \
      "target < 1024: $([ "$mmissing" -lt 1024 ] && echo met || echo MISSED)"
  fi
  # An alias in a large directory needs the naming of all of it.
  cp "$bin/pic.pcx" "$large/long picture name.pcx"
  malias=$(peak "$large" "LONGPI~1.PCX")
  report "peak memory KiB, alias LONGPI~1.PCX in $big entries (no target)" "$malias" ""
  rm -rf "$crowd" "$large"

  loop=$base/loop; mkdir -p "$loop"
  "$python" - "$loop" $loop_files "$bin/pic.pcx" <<'PY'
import os, sys
d, n, src = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "rb").read()
header, palette = src[:128], src[-769:]
for i in range(n):
    with open(os.path.join(d, "img_%05d.pcx" % i), "wb") as f:
        f.write(header + palette)
PY
  tries=2 checked times "vcut vwiden minimal" shell_loop "$loop"  # a minute and more a try
  read -r tt tc <<<"${times%\*}"
  rl=$(divide "$tt" "$tc")${times//[^*]/}
  report "shell loop over $loop_files files (vcut, then vwiden): ${tt} s / C ${tc} s" "$rl" "target <= 1.3: $(verdict "$rl" 1.3)"
  checked times "vcut vwiden minimal_many" one_call "$loop"
  read -r tt tc <<<"${times%\*}"
  ra=$(divide "$tt" "$tc")${times//[^*]/}
  report "vcut then vwiden over $loop_files arguments: ${tt} s / C looping over them ${tc} s" "$ra" "target <= 4: $(verdict "$ra" 4)"
  rm -rf "$loop"

  # One call over N files: plain Python, vcut, the C loop.
  echo "  one call over N files of $(stat -c %s "$bin/set.pcx") bytes, medians of $many_rounds interleaved rounds, ms a call:"
  printf '  %8s %6s %10s %10s %10s %12s %8s\n' N calls Python vcut C Python/vcut vcut/C
  declare -A at=()
  for ((j = 0; j < ${#many_sizes[@]}; j++)); do
    n=${many_sizes[j]} k=${many_calls[j]}
    sets=$base/many$n; mkdir -p "$sets"
    "$python" "$here/file_sets.py" make "$sets" "$k" "$n" "$bin/set.pcx"
    checked times "vcut minimal_many" many "$sets" "$k"
    read -r tp tt tc <<<"${times%\*}"
    at[$n]="$tp $tt $tc"
    printf '  %8s %6s %10.3f %10.3f %10.3f %12.2f %8.2f %s\n' "$n" "$k" "$(divide "$tp" 0.001 %.6f)" \
      "$(divide "$tt" 0.001 %.6f)" "$(divide "$tc" 0.001 %.6f)" "$(divide "$tp" "$tt")" "$(divide "$tt" "$tc")" "${times//[^*]/}"
  done
  read -r p1 t1 c1 <<<"${at[1]}"
  read -r pn tn cn <<<"${at[10000]}"
  report "a file more in one call (from 1 to 10000 files), µs: Python / vcut / C" \
    "$(awk -v a="$p1" -v b="$pn" -v c="$t1" -v d="$tn" -v e="$c1" -v f="$cn" \
        'BEGIN { printf "%.1f/%.1f/%.1f", (b - a) / 9999e-6, (d - c) / 9999e-6, (f - e) / 9999e-6 }')" ""
  put_back() { for s in "$@"; do "$python" "$here/file_sets.py" reset "$base/many$s" "$bin/set.pcx"; done; }
  # What MEASURE (a function: directory, program, arguments) gives a file
  # more, from one file to N, for vcut and for the C loop; FORMAT for each.
  a_file_more() {
    local measure=$1 n=$2 format=$3 files v1 vn c1 cn
    files=($(cd "$base/many$n" && echo s0000_*.pcx))
    put_back 1 "$n"
    v1=$("$measure" "$base/many1" "$vcut" s0000_00000.pcx)
    vn=$("$measure" "$base/many$n" "$vcut" "${files[@]}")
    put_back 1 "$n"
    c1=$("$measure" "$base/many1" "$minimal_many" n s0000_00000.pcx)
    cn=$("$measure" "$base/many$n" "$minimal_many" n "${files[@]}")
    echo "$(divide $((vn - v1)) $((n - 1)) "$format")/$(divide $((cn - c1)) $((n - 1)) "$format")"
  }
  report "system calls a file more in one call (1 to 1000 files): vcut / C" "$(a_file_more total_calls 1000 %.1f)" ""
  if [ $kind = tmpfs ] && command -v valgrind >/dev/null; then
    report "instructions a file more in one call (callgrind, 1 to 100): vcut / C" \
      "$(a_file_more instructions 100 %.0f)" ""
  fi
  rm -rf "$base"/many*

  # Beside them, the same round trip in a few lines of Python (the
  # interpreter is run where it is installed).
  d=$base/py; mkdir -p "$d"; cp "$bin/pic.pcx" "$d/"
  py_trip() {
    local tp tt
    tp=$(cd "$d" && "$bin/spawn_loop" 20 -- "$python" "$here/inplace.py" pic.pcx n -- "$python" "$here/inplace.py" pic.pcx w) || return 1
    tt=$(cd "$d" && "$bin/spawn_loop" 20 -- "$vcut" pic.pcx -- "$vwiden" pic.pcx) || return 1
    divide "$tp" "$tt" %.1f
  }
  checked rp "vcut vwiden" py_trip
  report "round trip, Python / tools" "$rp" ""
  rm -rf "$base"
done
echo "== the Python interpreter's page cache ($(readlink -f "$python"), not copied):"
show_state "$(readlink -f "$python")"

# The Windows programs under wine against a static C Windows program doing
# the same job under wine (bench/minimal_win.c), one wineserver for both;
# they are run from the build and the benchmark's own folder.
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
  rw=$(divide "$tt" "$tc")
  report "round trip under wine, vcut.exe + vwiden.exe / C ($tt s / $tc s for 10)" "$rw" "target <= 1.2: $(verdict "$rw" 1.2)"
else
  echo "skipped: needs build/windows/vcut.exe, $wine and $mingw"
fi
echo "== timed blocks whose executables' page-cache state never held still (marked *): $changed_blocks"
