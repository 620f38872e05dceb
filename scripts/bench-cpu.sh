#!/usr/bin/env bash
# CPU and wall time of stripecode against its raw floor, in alternating rounds,
# each run in a fresh output folder (as a first run on a scan): stripecode of
# every BUILD given, then the raw floor (io_floor_stripecode --raw, plain
# read() and write() of the same bytes) of the first.  CPU time is perf's
# task-clock (user and system time of all threads; far steadier than the wall
# time on a loaded machine), or /usr/bin/time's 10 ms figures without perf.
# Prints each one's medians and the ratios to the raw floor.
#   scripts/bench-cpu.sh -d SCAN_DIR [-n ROUNDS] [-t THREADS] [-l | -L] BUILD [BUILD ...]
#     -d  a scan (its cavalo/ and transV0/ with cam1.txt, cam2.txt), e.g. scansim's
#     -n  timed rounds, at least 3 (default 9); one untimed round comes first
#     -t  worker threads (default 4)
#     -l  with the scan's lens files (lens1.txt, lens2.txt) beside the calibration
#     -L  each build both without and with the lens files in every round, and
#         the ratio of the two (what undoing the lenses costs)
# The last line, "bench-cpu: ...", holds the figures for scripts: per build its
# wall and CPU medians, then the raw floor's.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
size=1x1 rounds=9 threads=4 scan= lens=0  # size: unused, for bench_check_settings
while getopts "d:n:t:lL" opt; do
  case $opt in
    d) scan=$(cd "$OPTARG" && pwd) ;;
    n) rounds=$OPTARG ;;
    t) threads=$OPTARG ;;
    l) lens=1 ;;
    L) lens=both ;;
    *) sed -n 2,17p "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
bench_check_settings bench-cpu
[ -n "$scan" ] && [ ${#builds[@]} -ge 1 ] || { sed -n 2,17p "$0" >&2; exit 2; }
floor=${builds[0]}/bench/io_floor_stripecode
[ -x "$floor" ] || { echo "bench-cpu: $floor missing" >&2; exit 2; }
use_perf=0
perf stat -x, -e task-clock true >/dev/null 2>&1 && use_perf=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$scan" "$work/scan"

# Runs "$@" in a fresh run folder; sets wall_ms and cpu_ms.
timed() {
  local dir=$work/run t0 t1 status=0
  rm -rf "$dir"
  mkdir -p "$dir/transV0"
  ln -s "$scan/cavalo" "$dir/cavalo"
  cp "$scan/transV0/cam1.txt" "$scan/transV0/cam2.txt" "$dir/transV0/"
  [ "$with_lens" = 1 ] && cp "$scan/transV0/lens1.txt" "$scan/transV0/lens2.txt" "$dir/transV0/"
  t0=$(date +%s%N)
  if [ "$use_perf" = 1 ]; then
    (cd "$dir/transV0" && perf stat -x, -e task-clock -o "$work/cpu" "$@" >/dev/null 2>"$work/err") || status=$?
  else
    (cd "$dir/transV0" && /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>"$work/err") || status=$?
  fi
  t1=$(date +%s%N)
  [ "$status" = 0 ] || { echo "bench-cpu: $* exited with $status" >&2; tail -3 "$work/err" >&2; exit 1; }
  wall_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')
  if [ "$use_perf" = 1 ]; then
    cpu_ms=$(awk -F, '/task-clock/ { printf "%.2f", $1 }' "$work/cpu")
  else
    cpu_ms=$(awk '{ printf "%.2f", ($1 + $2) * 1000 }' "$work/cpu")
  fi
}

declare -A walls cpus
names=()
for b in "${builds[@]}"; do
  if [ "$lens" = both ]; then names+=("$b" "$b+lens"); else names+=("$b"); fi
done
names+=(raw)
for ((r = 0; r <= rounds; r++)); do
  for name in "${names[@]}"; do
    with_lens=0
    [ "$lens" = 1 ] || [ "${name%+lens}" != "$name" ] && with_lens=1
    if [ "$name" = raw ]; then
      with_lens=0
      timed "$floor" --raw --threads "$threads"
    else
      timed "${name%+lens}/stripecode/stripecode" --threads "$threads"
    fi
    [ "$r" = 0 ] && continue  # the untimed round fills the page cache
    walls[$name]+="$wall_ms " cpus[$name]+="$cpu_ms "
  done
done
# shellcheck disable=SC2086
rw=$(median ${walls[raw]}) rc=$(median ${cpus[raw]})
echo "stripecode --threads $threads on $scan$([ "$lens" = 1 ] && echo ' with its lens files'), medians of $rounds alternating rounds, load $(cut -d' ' -f1-3 /proc/loadavg):"
lensRatio() {  # with / without the lens files of build $1: wall and CPU
  # shellcheck disable=SC2086
  awk -v w1="$(median ${walls[$1+lens]})" -v w0="$(median ${walls[$1]})" -v c1="$(median ${cpus[$1+lens]})" \
      -v c0="$(median ${cpus[$1]})" -v l="$1" 'BEGIN { printf "  %-40s with / without the lens files: wall %.2f x, CPU %.2f x\n", l, w1 / w0, c1 / c0 }'
}
line="bench-cpu:"
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  w=$(median ${walls[$name]}) c=$(median ${cpus[$name]})
  label=$name
  [ "$name" = raw ] && label="raw floor (io_floor_stripecode --raw)"
  awk -v l="$label" -v w="$w" -v c="$c" -v rw="$rw" -v rc="$rc" 'BEGIN {
    printf "  %-40s wall %8.1f ms (%.2f x raw)   CPU %8.1f ms (%.2f x raw)\n", l, w, w / rw, c, c / rc }'
  line+=" $w $c"
done
echo "$line"
if [ "$lens" = both ]; then
  for b in "${builds[@]}"; do lensRatio "$b"; done
fi
