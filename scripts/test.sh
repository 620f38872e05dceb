#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer trees, and
# runs every test in both.  Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
# Every test runs once; one that fails runs a second time, and only a second
# failure fails the run.  A test that needed the second run is named at the
# end ("needed a second run"), so an intermittent fault is reported, not
# hidden: the tests start real processes, X servers and timers on a machine
# that may be busy.
run_tests() {
  local dir=$1 log
  log=$dir/Testing/test-run.log
  mkdir -p "$dir/Testing"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2) 2>&1 | tee "$log" || status=1
  local again failed
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p' | sort -u)
  again=$(sed -nE 's/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: ([^ ]+) .*\*\*\*(Failed|Exception|Timeout).*/\2/p' "$log" | sort -u |
    comm -23 - <(echo "$failed"))
  if [ -n "$again" ]; then
    echo "test.sh: in $dir these tests failed once and passed on their second run:" >&2
    echo "$again" | sed 's/^/test.sh:   /' >&2
  fi
  # The leak checker's tracer crashing ("Tracer caught signal 11", the fault
  # that base/sanitizer_defaults.cpp avoids) is named with the test whose
  # output holds it (ctest prints a failed test's output after its status
  # line) and the fault's addresses, should another cause of it turn up.
  awk '/Test +#[0-9]+: / { name = $0; sub(/^.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name) }
       /Tracer caught signal/ { print "test.sh: the leak checker'"'"'s tracer crashed in " name ": " $0 }' "$log" >&2
  return $status
}
"$root/scripts/build.sh" "$root/build" -DWERROR=ON
run_tests "$root/build"

"$root/scripts/build.sh" "$root/build-asan" -DWERROR=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests "$root/build-asan"
# Fuzzing, when clang is present: the libFuzzer programs in their own tree,
# each run for FUZZ_SECONDS (default 60) from its committed seed corpus; any
# crash, hang or sanitizer report fails.  New inputs go to a scratch folder.
if command -v clang++ >/dev/null 2>&1; then
  fuzz_seconds=${FUZZ_SECONDS:-60}
  fuzz="$root/build-fuzz"
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DFUZZ=ON -DSANITIZE=ON -DWERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >&2
  targets=(image_load calibration decoder)
  cmake --build "$fuzz" -j "$jobs" --target "${targets[@]/#/fuzz_}" >&2
  pids=()
  for t in "${targets[@]}"; do
    extra=(-timeout=10)
    # The codec library trusts a picture's declared size up to its limit of
    # 2^30 pixels: it reserves that memory from the header, and a short JPEG
    # declaring 12040 x 14895 pixels is decoded in full (the missing data
    # filled in), 1.1 GB and ~2 s, ~9 s with the sanitizers.  Allow that much
    # for the loader; anything beyond it is still reported.
    if [ "$t" = image_load ]; then extra=(-timeout=60 -malloc_limit_mb=4096 -rss_limit_mb=7168); fi
    rm -rf "$fuzz/fuzz-$t-found" && mkdir -p "$fuzz/fuzz-$t-found"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$fuzz/tests/fuzz/fuzz_$t" -max_total_time="$fuzz_seconds" -print_final_stats=1 "${extra[@]}" \
      -artifact_prefix="$fuzz/fuzz-$t-" "$fuzz/fuzz-$t-found" "$root/tests/fuzz/corpus/$t" \
      >"$fuzz/fuzz-$t.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
      echo "test.sh: fuzz_$t: $(grep -h 'stat::number_of_executed_units' "$fuzz/fuzz-$t.log" | awk '{print $2}') runs, no crash" >&2
    else
      echo "test.sh: fuzz_$t FAILED (input kept as $fuzz/fuzz-$t-*):" >&2
      tail -n 40 "$fuzz/fuzz-$t.log" >&2
      failed=1
    fi
  done
  [ "$failed" -eq 0 ]
else
  echo "test.sh: clang++ not found, fuzzing skipped" >&2
fi
echo "test.sh: all tests passed" >&2
