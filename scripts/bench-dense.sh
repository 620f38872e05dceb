#!/usr/bin/env bash
# Whole-run timing of stereomatch --dense against the boundary mode, side by
# side on one simulated scan.  In every round it runs, one after the other,
# stereomatch and stereomatch --dense with the same thread count; it prints
# the medians of the rounds, their ratio, both peak memories and the points.
#
#   scripts/bench-dense.sh [-b BUILD] [-w WORK] [-s WxH] [-n ROUNDS] [-t THREADS] [-m] [-N]
#     -b  build tree (default build-perf in the project root; configured if needed)
#     -w  folder for scans and runs (default BUILD/bench-dense)
#     -s  scan size (default 1024x768)
#     -n  timed rounds, at least 3 (default 7); one untimed round comes first
#     -t  worker threads of stripecode and stereomatch (default 2)
#     -m  decode with stripecode --mask-images (the dense run then reads the masks)
#     -N  do not build
# The last line, "bench-dense: W H threads ...", holds the figures for scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-lib.sh"
build=$root/build-perf
work=
size=1024x768
rounds=7
threads=2
do_build=1
masks=()
bench_option() { [ "$1" = m ] && masks=(--mask-images); }
bench_options "b:w:s:n:t:mN" 2,15 "$@"
bench_check_settings bench-dense
work=${work:-$build/bench-dense}

if [ "$do_build" = 1 ]; then bench_build "$build" "$root" stripecode stereomatch scansim; fi
stripecode=$build/stripecode/stripecode
stereomatch=$build/stereomatch/stereomatch
scansim=$build/tools/scansim

scan=$work/scan_${width}x${height}${masks:+_masks}
if [ ! -f "$scan/.complete" ]; then
  echo "bench-dense: simulating and decoding a ${width}x${height} scan in $scan" >&2
  mkdir -p "$scan"
  "$scansim" "$scan" --width "$width" --height "$height" >&2
  (cd "$scan/transV0" && "$stripecode" --threads "$threads" "${masks[@]}" >/dev/null)
  touch "$scan/.complete"
fi

points() { sed -n 's/^stereomatch: \([0-9]*\) points written$/\1/p' "$1/.err"; }

declare -a t_b t_d m_b m_d
for ((r = 0; r <= rounds; r++)); do
  run_timed "$scan/run-boundary" 1 "$stereomatch" --threads "$threads"; a=$secs; ma=$peak_kb
  run_timed "$scan/run-dense" 1 "$stereomatch" --dense --threads "$threads"; b=$secs; mb=$peak_kb
  [ "$r" = 0 ] && continue  # the untimed round fills the page cache
  t_b+=("$a") t_d+=("$b") m_b+=("$ma") m_d+=("$mb")
  echo "bench-dense: round $r: stereomatch $a s, stereomatch --dense $b s" >&2
done

tb=$(median "${t_b[@]}") td=$(median "${t_d[@]}") mb=$(median "${m_b[@]}") md=$(median "${m_d[@]}")
awk -v w="$width" -v h="$height" -v t="$threads" -v cores="$(nproc)" -v n="$rounds" -v tb="$tb" -v td="$td" \
    -v mb="$mb" -v md="$md" -v pb="$(points "$scan/run-boundary")" -v pd="$(points "$scan/run-dense")" 'BEGIN {
  printf "machine: %d cores; threads: %d; scan %dx%d (%.2f MP), 12 rotations; medians of %d rounds\n", cores, t, w, h, w * h / 1e6, n
  printf "  stereomatch           %8.3f s   peak %7.1f MiB   %8d points\n", tb, mb / 1024, pb
  printf "  stereomatch --dense   %8.3f s   peak %7.1f MiB   %8d points (%.1fx)\n", td, md / 1024, pd, (pb > 0 ? pd / pb : 0)
  printf "  dense / boundary      %8.2f     (target <= 4)\n", td / tb
  printf "bench-dense: %d %d %d %d %.4f %.4f %.3f %.1f %.1f %d %d\n", w, h, t, cores, tb, td, td / tb, mb / 1024, md / 1024, pb, pd
}'
