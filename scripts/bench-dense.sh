#!/usr/bin/env bash
# Whole-run timing of stereomatch --dense against the boundary mode, side by
# side on one simulated scan.  In every round it runs, one after the other,
# stereomatch and stereomatch --dense with the same thread count, for each
# thread count of -T and each build (-r adds a reference build, run in the
# same rounds); it prints the medians of the rounds, their ratio, both peak
# memories and the points, and with several thread counts each one's
# speed-up over the first.
#
#   scripts/bench-dense.sh [-b BUILD] [-r REF_BUILD] [-w WORK] [-s WxH] [-n ROUNDS] [-t THREADS] [-T "T1 T2 ..."] [-m] [-N]
#     -b  build tree (default build-perf in the project root; configured if needed)
#     -r  a second build tree, timed in the same rounds (not built here)
#     -w  folder for scans and runs (default BUILD/bench-dense)
#     -s  scan size (default 1024x768)
#     -n  timed rounds, at least 3 (default 7); one untimed round comes first
#     -t  worker threads of stripecode and stereomatch (default 2)
#     -T  several thread counts for stereomatch, alternating in every round
#     -m  decode with stripecode --mask-images (the dense run then reads the masks)
#     -N  do not build
# The last line, "bench-dense: W H threads ...", holds the figures for scripts
# (of the last build and thread count).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-lib.sh"
build=$root/build-perf
work=
size=1024x768
rounds=7
threads=2
counts=
ref=
do_build=1
masks=()
bench_option() {
  case $1 in
    m) masks=(--mask-images) ;;
    T) counts=$2 ;;
    r) ref=$(realpath -m "$2") ;;
    *) return 1 ;;
  esac
}
bench_options "b:r:w:s:n:t:T:mN" 2,19 "$@"
bench_check_settings bench-dense
work=${work:-$build/bench-dense}
counts=${counts:-$threads}
for t in $counts; do
  [[ $t =~ ^[0-9]+$ && $t -ge 1 ]] || { echo "bench-dense: -T wants thread counts" >&2; exit 2; }
done
if [ -n "$ref" ] && [ ! -x "$ref/stereomatch/stereomatch" ]; then
  echo "bench-dense: no stereomatch in $ref" >&2
  exit 2
fi

if [ "$do_build" = 1 ]; then bench_build "$build" "$root" stripecode stereomatch scansim; fi
stripecode=$build/stripecode/stripecode
scansim=$build/tools/scansim
builds=()
[ -n "$ref" ] && builds+=("$ref")
builds+=("$build")

scan=$work/scan_${width}x${height}${masks:+_masks}
if [ ! -f "$scan/.complete" ]; then
  echo "bench-dense: simulating and decoding a ${width}x${height} scan in $scan" >&2
  mkdir -p "$scan"
  "$scansim" "$scan" --width "$width" --height "$height" >&2
  (cd "$scan/transV0" && "$stripecode" --threads "$threads" "${masks[@]}" >/dev/null)
  touch "$scan/.complete"
fi

points() { sed -n 's/^stereomatch: \([0-9]*\) points written$/\1/p' "$1/.err"; }

declare -A t_b t_d m_b m_d
for ((r = 0; r <= rounds; r++)); do
  for b in "${builds[@]}"; do
    for t in $counts; do
      run_timed "$scan/run-boundary" 1 "$b/stereomatch/stereomatch" --threads "$t"; tb=$secs; mb=$peak_kb
      run_timed "$scan/run-dense" 1 "$b/stereomatch/stereomatch" --dense --threads "$t"; td=$secs; md=$peak_kb
      [ "$r" = 0 ] && continue  # the untimed round fills the page cache
      k="$b $t"
      t_b[$k]+=" $tb" t_d[$k]+=" $td" m_b[$k]+=" $mb" m_d[$k]+=" $md"
      echo "bench-dense: round $r: $b, $t threads: stereomatch $tb s, stereomatch --dense $td s" >&2
    done
  done
done

first=${counts%% *}
last_line=
echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); scan ${width}x${height}, 12 rotations; medians of $rounds rounds"
for b in "${builds[@]}"; do
  td1=$(median ${t_d["$b $first"]})
  tb1=$(median ${t_b["$b $first"]})
  for t in $counts; do
    k="$b $t"
    out=$(awk -v b="$b" -v w="$width" -v h="$height" -v t="$t" -v cores="$(nproc)" -v tb="$(median ${t_b[$k]})" \
        -v td="$(median ${t_d[$k]})" -v mb="$(median ${m_b[$k]})" -v md="$(median ${m_d[$k]})" -v tb1="$tb1" \
        -v td1="$td1" -v first="$first" -v several="$([ "$counts" != "$first" ] && echo 1 || echo 0)" \
        -v pb="$(points "$scan/run-boundary")" -v pd="$(points "$scan/run-dense")" 'BEGIN {
      printf "%s, %d threads:\n", b, t
      printf "  stereomatch           %8.3f s   peak %7.1f MiB   %8d points\n", tb, mb / 1024, pb
      printf "  stereomatch --dense   %8.3f s   peak %7.1f MiB   %8d points (%.1fx)\n", td, md / 1024, pd, (pb > 0 ? pd / pb : 0)
      printf "  dense / boundary      %8.2f\n", td / tb
      if (several) printf "  speed-up from %d threads: dense %.2fx, boundary %.2fx\n", first, td1 / td, tb1 / tb
      printf "bench-dense: %d %d %d %d %.4f %.4f %.3f %.1f %.1f %d %d\n", w, h, t, cores, tb, td, td / tb, mb / 1024, md / 1024, pb, pd
    }')
    grep -v '^bench-dense: ' <<<"$out"
    last_line=$(grep '^bench-dense: ' <<<"$out")
  done
done
echo "$last_line"
