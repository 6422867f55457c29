#!/usr/bin/env bash
# make-pictures.sh TOOLS_DIR SAMPLE OUTPUT_DIR
# Runs vcut and then vwiden on a copy of SAMPLE (a 256-colour PCX) and writes,
# for each stage (before, after vcut, after vwiden), two PNG pictures:
#   sunset-STAGE.png    the image as an 8-bit decoder (pcxtoppm) shows it,
#                       enlarged 3 times;
#   palette-STAGE.png   the 256 palette entries as a 16 x 16 swatch, entry 0
#                       top left, row by row, each entry 11 pixels square
#                       in a grey grid.
# The palette is the last 768 bytes of the file, 256 RGB triples.
# overview.png, the README's picture, sets the three stages side by side,
# each image above its palette.
set -euo pipefail
tools=$(cd "$1" && pwd) sample=$2 out=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/sample.pcx"

# The decimal palette bytes on standard input become a plain (P3) PPM swatch.
swatch() {
  awk -v cell=11 '
    { for (i = 1; i <= NF; i++) v[n++] = $i }
    END {
      step = cell + 1; size = 16 * step + 1
      print "P3"; print size, size; print 255
      for (y = 0; y < size; y++) {
        for (x = 0; x < size; x++) {
          if (y % step == 0 || x % step == 0) { printf "128 128 128 " ; continue }
          e = 3 * (int(y / step) * 16 + int(x / step))
          printf "%d %d %d ", v[e], v[e + 1], v[e + 2]
        }
        printf "\n"
      }
    }'
}

pictures() {
  pcxtoppm "$work/sample.pcx" | pnmenlarge 3 | pnmtopng >"$out/sunset-$1.png"
  tail -c 768 "$work/sample.pcx" | od -An -v -tu1 | swatch | pnmtopng >"$out/palette-$1.png"
}

# Each tool must report its conversion: a quiet end here would give pictures
# of a step that did not happen.
run() {
  local report
  report=$(cd "$work" && "$tools/$1" sample.pcx </dev/null)
  [ "$report" = "$(printf 'sample.pcx %s.' "$2")" ] || {
    echo "make-pictures: $1 did not convert the sample: '$report'" >&2
    exit 1
  }
}

pictures before
run vcut demoted
pictures after-vcut
run vwiden promoted
pictures after-vwiden

# One column per stage, 16 white pixels apart; the palette, centred, 12
# pixels below its image.
for stage in before after-vcut after-vwiden; do
  pngtopnm "$out/sunset-$stage.png" >"$work/image.ppm"
  pngtopnm "$out/palette-$stage.png" | pnmpad -white -top 12 >"$work/palette.ppm"
  pnmcat -white -tb -jcenter "$work/image.ppm" "$work/palette.ppm" >"$work/$stage.ppm"
done
pnmpad -white -left 16 "$work/after-vcut.ppm" >"$work/vcut.ppm"
pnmpad -white -left 16 "$work/after-vwiden.ppm" >"$work/vwiden.ppm"
pnmcat -white -lr -jtop "$work/before.ppm" "$work/vcut.ppm" "$work/vwiden.ppm" |
  pnmtopng >"$out/overview.png"
