#!/bin/bash
# What vcut's checks cost a file in one call over many files: bench/checks.c
# makes vcut's system calls for each file, each check switched on alone and
# all together, against the C loop of bench/minimal_many.c and vcut itself,
# over the same files on a tmpfs and on the disk (medians of interleaved
# rounds, µs a file).  The files are put back between runs.
# Usage: bench/checks.sh [BUILD_DIR] [FILES] [ROUNDS]   (defaults: build 10000 7)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
files=${2:-10000}
rounds=${3:-7}
python=/usr/bin/python3
bin=$(mktemp -d /tmp/checksXXXX)
places=()
cleanup() { rm -rf "$bin" "${places[@]}"; }
trap cleanup EXIT
cc -O2 -static -o "$bin/minimal_many" "$here/minimal_many.c" -lm
cc -O2 -static -o "$bin/checks" "$here/checks.c"
cp "$build/vcut" "$bin/vcut"
"$python" - "$bin/set.pcx" <<'PY'
import random, sys
rng = random.Random(1)
header = bytearray(128)
header[0:4] = bytes([10, 5, 1, 8])
header[8:12] = (127).to_bytes(2, "little") + (99).to_bytes(2, "little")
header[65] = 1; header[66:68] = (128).to_bytes(2, "little")
image = bytes(rng.randrange(0xC0) for _ in range(128 * 100))
palette = bytes([255]) + bytes(rng.randrange(256) for _ in range(767))
open(sys.argv[1], "wb").write(bytes(header) + image + b"\x0c" + palette)
PY

# name: the command over the files
declare -A command=(
  [C]="$bin/minimal_many n"
  [plain]="$bin/checks -"
  [look]="$bin/checks l"
  [lock]="$bin/checks k"
  [signals]="$bin/checks s"
  [lease]="$bin/checks h"
  [all]="$bin/checks lksh"
  [vcut]="$bin/vcut"
)
order=(C plain look lock signals lease all vcut)

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for kind in tmpfs disk; do
  if [ $kind = tmpfs ]; then base=$(mktemp -d /dev/shm/checksXXXX); else base=$(mktemp -d /var/tmp/checksXXXX); fi
  places+=("$base")
  "$python" "$here/file_sets.py" make "$base" 1 "$files" "$bin/set.pcx"
  declare -A times=()
  for ((r = 0; r < rounds; r++)); do
    for name in "${order[@]}"; do
      t=$(cd "$base" && set -- s0000_*.pcx && t0=$EPOCHREALTIME && ${command[$name]} "$@" >/dev/null &&
          awk -v a="$t0" -v b="$EPOCHREALTIME" -v n="$files" 'BEGIN { printf "%.3f", (b - a) * 1e6 / n }')
      times[$name]+="$t "
      "$python" "$here/file_sets.py" reset "$base" "$bin/set.pcx" check
    done
  done
  echo "== $kind, $files files, medians of $rounds rounds, µs a file"
  declare -A m=()
  for name in "${order[@]}"; do m[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median); done
  for name in "${order[@]}"; do
    awk -v n="$name" -v t="${m[$name]}" -v p="${m[plain]}" -v c="${m[C]}" 'BEGIN {
      printf "  %-8s %7.2f", n, t
      if (n != "C" && n != "plain" && n != "vcut") printf "   %+6.2f over vcut'\''s plain calls", t - p
      if (n != "C") printf "   %5.2f x the C loop", t / c
      printf "\n" }'
  done
done
