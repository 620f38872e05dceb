#!/usr/bin/env bash
# Times whole scanmerge runs on a reconstructed scan (default: the demo's
# ./work/scan, made by scripts/demo.sh) and prints the median wall time and
# the peak memory:
#   scripts/bench-scanmerge.sh [-n ROUNDS] [-t THREADS] [-s SCAN_DIR] [-b BUILD_DIR]
# Each round runs in a scratch copy of SCAN_DIR/output (beside links to its
# transV0/ and cavalo/), without a snapshot; every round's model_points.ply
# must be identical to the first round's (the mesh is identical only with one
# thread: Open3D's parallel Poisson solver sums in a varying order).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=7 threads=2 scan=$root/work/scan build=${BUILD_DIR:-$root/build}
while getopts "n:t:s:b:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    t) threads=$OPTARG ;;
    s) scan=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-n ROUNDS] [-t THREADS] [-s SCAN_DIR] [-b BUILD_DIR]" >&2; exit 2 ;;
  esac
done
exe=$build/model/scanmerge
if [ ! -x "$exe" ] || [ ! -f "$scan/output/correspondencia 000.ply" ]; then
  echo "bench-scanmerge: needs $exe and a reconstructed scan in $scan (run scripts/demo.sh first)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/output"
cp "$scan"/output/correspondencia\ *.ply "$work/output/"
ln -s "$scan/transV0" "$work/transV0"
ln -s "$scan/cavalo" "$work/cavalo"
times=() peak=0
for ((i = 1; i <= rounds; ++i)); do
  (cd "$work/output" && OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive} /usr/bin/time -f "%e %M" -o "$work/time" \
    "$exe" --threads "$threads" > "$work/out" 2> "$work/err") || {
    echo "bench-scanmerge: scanmerge failed:" >&2
    cat "$work/out" "$work/err" >&2
    exit 1
  }
  read -r seconds kb < "$work/time"
  times+=("$seconds")
  [ "$kb" -gt "$peak" ] && peak=$kb
  sum=$(md5sum < "$work/output/model_points.ply")
  if [ "$i" -eq 1 ]; then first=$sum; elif [ "$sum" != "$first" ]; then
    echo "bench-scanmerge: round $i wrote another model_points.ply than round 1" >&2
    exit 1
  fi
  echo "bench-scanmerge: round $i: $seconds s, $((kb / 1024)) MiB" >&2
done
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "scanmerge on $scan with $threads threads: median $median s of $rounds rounds, peak memory $((peak / 1024)) MiB"
