#!/bin/bash
# Builds the libFuzzer targets with clang++ in their own build tree, then runs
# each for a bounded time on a scratch copy of its committed seed corpus.  Any
# crash, hang, sanitizer report or broken invariant fails; the input that did
# it is left in <work>/artifacts and printed here.
#
# Usage: run_fuzz.sh <repository> <work directory> [seconds per target]
set -u
root=$1
work=$2
seconds=${3:-30}

CMAKE=${CMAKE:-cmake}
CLANGXX=${CLANGXX:-$(command -v clang++ || command -v clang++-14 || true)}
if [ -z "$CLANGXX" ]; then
  echo "SKIP: clang++ is not installed (Debian package clang): the fuzz targets cannot be built"
  exit 77
fi
# libFuzzer's runtime ships with clang's compiler-rt; probe for it.
probe=$(mktemp -d)
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/p.cpp"
if ! "$CLANGXX" -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>"$probe/err"; then
  echo "SKIP: $CLANGXX cannot link -fsanitize=fuzzer (libFuzzer runtime missing):"
  cat "$probe/err"
  rm -rf "$probe"
  exit 77
fi
rm -rf "$probe"

mkdir -p "$work"
if ! "$CMAKE" -S "$root/tests/fuzz/targets" -B "$work/build" -DCMAKE_CXX_COMPILER="$CLANGXX" \
       -DCMAKE_BUILD_TYPE= -DPCX_ROOT="$root" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: configuring the fuzz targets"
  exit 1
fi
if ! "$CMAKE" --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "FAIL: building the fuzz targets"
  exit 1
fi

run_target() {
  local target=$1 max_len=$2
  local corpus="$work/corpus/$target" artifacts="$work/artifacts/$target/"
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
  # -error_exitcode and -timeout_exitcode: libFuzzer's default 77 would read as a skip.
  "$work/build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" >"$work/$target.log" 2>&1
}

run_target fuzz_canonical_name 300 &
canonical=$!
run_target fuzz_tool_run 3000 &
tool_run=$!
status=0
for pair in "fuzz_canonical_name:$canonical" "fuzz_tool_run:$tool_run"; do
  target=${pair%%:*}
  if wait "${pair#*:}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
    echo "PASS: $target ran ${runs:-?} inputs in ${seconds}s"
  else
    status=1
    echo "FAIL: $target"
    tail -n 60 "$work/$target.log"
    for artifact in "$work/artifacts/$target/"*; do
      [ -f "$artifact" ] || continue
      echo "input $artifact:"
      od -A d -t x1z "$artifact" | head -n 40
    done
  fi
done
exit $status
