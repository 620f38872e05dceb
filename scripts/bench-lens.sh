#!/usr/bin/env bash
# What undoing the lenses costs stripecode: one scan simulated through a lens
# (default k1 = -0.12, k2 = 0.05), decoded alternately with its lens files
# beside the calibration and without them (the photographs taken as they
# are), so that both runs see the same machine load; prints each one's median
# time and the ratio LENS / NONE.
#   scripts/bench-lens.sh BUILD [-s WxH] [-n ROUNDS] [-t THREADS] [-l K1,K2[,P1,P2,K3]] [-d SCAN_DIR]
# (-d: a scan scansim already rendered with --lens, instead of a new one)
# The last line, "bench-lens: ...", holds the figures for scripts.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
[ $# -ge 1 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
size=1024x768 rounds=9 threads=2 lens=-0.12,0.05 given=
bench_option() {
  case $1 in
    l) lens=$2 ;;
    d) given=$(cd "$2" && pwd) ;;
    *) return 1 ;;
  esac
}
bench_options "s:n:t:l:d:" 2,9 "$@"
bench_check_settings bench-lens
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$given" ]; then
  ln -s "$given" "$work/scan"
  size="$(tail -n 1 "$given/transV0/lens1.txt" | tr ' ' x)" lens="$(head -n 1 "$given/transV0/lens1.txt" | cut -d' ' -f1-5 | tr ' ' ,)"
else
  "$build/tools/scansim" "$work/scan" --width "$width" --height "$height" --lens "$lens" >/dev/null 2>&1
fi
bench_run_folders "$work" lens none
cp "$work/scan/transV0/lens1.txt" "$work/scan/transV0/lens2.txt" "$work/lens/transV0/"
# Decodes in run $1's folder; prints the seconds.
timed() {
  local t0 t1 status=0
  t0=$(date +%s%N)
  (cd "$work/$1/transV0" && "$build/stripecode/stripecode" --threads "$threads" >/dev/null 2>"$work/$1.err") || status=$?
  t1=$(date +%s%N)
  [ "$status" = 0 ] || { echo "bench-lens: stripecode ($1) exited with $status" >&2; tail -3 "$work/$1.err" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
timed lens >/dev/null  # one untimed round: files in the page cache, the codec module loaded once
timed none >/dev/null
grep -q "lens applied" "$work/lens.err" || { echo "bench-lens: the lens files were not applied" >&2; exit 1; }
lens_times=() none_times=()
for ((r = 0; r < rounds; r++)); do
  lens_times+=("$(timed lens)")
  none_times+=("$(timed none)")
done
l=$(median "${lens_times[@]}")
n=$(median "${none_times[@]}")
echo "stripecode $size, $threads threads, lens $lens: with the lens files ${l} s, without ${n} s (medians of $rounds)"
echo "target: with <= 1.15 x without"
awk -v l="$l" -v n="$n" 'BEGIN { printf "bench-lens: lens %.3f none %.3f ratio %.3f\n", l, n, l / n }'
