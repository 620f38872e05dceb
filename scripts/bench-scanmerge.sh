#!/usr/bin/env bash
# Times whole scanmerge runs on a reconstructed scan (default: the demo's
# ./work/scan, made by scripts/demo.sh) and prints the median wall time and
# the peak memory:
#   scripts/bench-scanmerge.sh [-n ROUNDS] [-t THREADS | -T "COUNTS"] [-s SCAN_DIR] [-b BUILD_DIR] [-a "SCANMERGE ARGS"] [-p POINTS_DIR]...
# -p names a folder of "correspondencia AAA.ply" files to merge (default
# SCAN_DIR/output); given more than once (e.g. the boundary mode's points and
# stereomatch --dense's), each is timed in turn and its median is set against
# the first one's.  -a passes more arguments to scanmerge (e.g. "--depth 9").
# Each round runs in a scratch copy of the points (beside
# links to SCAN_DIR's transV0/ and cavalo/), without a snapshot; every
# round's model_points.ply must be identical to the first round's (the mesh
# is too: its solver runs on one thread whatever the count).
# -T "1 2 4 8 15" instead times the program's default thread count against
# each of those counts on the first points folder, all in turn in every
# round, and prints each median and the default's ratio to the best.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=7 threads=2 scan=$root/work/scan build=${BUILD_DIR:-$root/build}
points=() extra=() sweep=()
while getopts "n:t:T:s:b:p:a:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    t) threads=$OPTARG ;;
    T) read -r -a sweep <<< "$OPTARG" ;;
    s) scan=$OPTARG ;;
    b) build=$OPTARG ;;
    p) points+=("$OPTARG") ;;
    a) read -r -a extra <<< "$OPTARG" ;;
    *) echo "usage: $0 [-n ROUNDS] [-t THREADS | -T \"COUNTS\"] [-s SCAN_DIR] [-b BUILD_DIR] [-a \"SCANMERGE ARGS\"] [-p POINTS_DIR]..." >&2
      exit 2 ;;
  esac
done
[ ${#points[@]} -eq 0 ] && points=("$scan/output")
exe=$build/model/scanmerge
if [ ! -x "$exe" ]; then
  echo "bench-scanmerge: needs $exe (run scripts/demo.sh first)" >&2
  exit 1
fi
for dir in "${points[@]}"; do
  if [ ! -f "$dir/correspondencia 000.ply" ]; then
    echo "bench-scanmerge: needs a reconstructed scan in $dir (run scripts/demo.sh first)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$scan/transV0" "$work/transV0"
ln -s "$scan/cavalo" "$work/cavalo"
if [ ${#sweep[@]} -gt 0 ]; then
  mkdir "$work/output"
  cp "${points[0]}"/correspondencia\ *.ply "$work/output/"
  configs=(default "${sweep[@]}")
  declare -A times=()
  for ((i = 1; i <= rounds; ++i)); do
    for c in "${configs[@]}"; do
      flags=()
      [ "$c" != default ] && flags=(--threads "$c")
      t0=$(date +%s%N)
      (cd "$work/output" && env -u SCANMERGE_THREADS OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive} \
        "$exe" "${flags[@]}" "${extra[@]}" > "$work/out" 2> "$work/err") || {
        echo "bench-scanmerge: scanmerge ${flags[*]} failed:" >&2
        cat "$work/out" "$work/err" >&2
        exit 1
      }
      t1=$(date +%s%N)
      times[$c]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') "
    done
    last=()
    for c in "${configs[@]}"; do last+=("$c: $(awk '{ print $NF }' <<< "${times[$c]}") s"); done
    echo "bench-scanmerge: round $i: ${last[*]}" >&2
  done
  med() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
  best= best_c=
  line="scanmerge${extra[*]:+ ${extra[*]}} on ${points[0]}, median of $rounds rounds:"
  for c in "${sweep[@]}"; do
    m=$(med "${times[$c]}")
    line+=" $c threads $m s,"
    if [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$m best_c=$c; fi
  done
  d=$(med "${times[default]}")
  echo "$line default $d s: $(awk -v a="$d" -v b="$best" 'BEGIN { printf "%.2f", a / b }')x the best ($best_c threads)"
  exit 0
fi
first_median=
for dir in "${points[@]}"; do
  rm -rf "$work/output"
  mkdir "$work/output"
  cp "$dir"/correspondencia\ *.ply "$work/output/"
  times=() peak=0
  for ((i = 1; i <= rounds; ++i)); do
    (cd "$work/output" && OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive} /usr/bin/time -f "%e %M" -o "$work/time" \
      "$exe" --threads "$threads" "${extra[@]}" > "$work/out" 2> "$work/err") || {
      echo "bench-scanmerge: scanmerge failed on $dir:" >&2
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
    echo "bench-scanmerge: $dir round $i: $seconds s, $((kb / 1024)) MiB" >&2
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  points_read=$(grep '^Points kept' "$work/out" | awk '{ print $5 }')
  ratio=
  if [ -z "$first_median" ]; then first_median=$median; else
    ratio=$(awk -v a="$median" -v b="$first_median" 'BEGIN { printf ", %.2fx the first", a / b }')
  fi
  echo "scanmerge${extra[*]:+ ${extra[*]}} on $dir ($points_read points) with $threads threads: median $median s of $rounds rounds, peak memory $((peak / 1024)) MiB$ratio"
done
