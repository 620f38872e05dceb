#!/usr/bin/env bash
# The whole chain on a simulated scan: stripecode, stereomatch (boundary
# mode, then --dense) and scanmerge, each a whole process with the same
# thread count, ROUNDS times; prints each stage's median and the chain's
# total against the targets (2 s boundary, 5 s dense).
#   scripts/bench-chain.sh [-b BUILD] [-w WORK] [-s WxH] [-n ROUNDS] [-t THREADS]
# The last line, "bench-chain: ...", holds the figures for scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-lib.sh"
build=$root/build
work=
size=1024x768
rounds=3
threads=4
bench_options "b:w:s:n:t:" 2,7 "$@"
bench_check_settings bench-chain
work=${work:-$build/bench-chain}
scan=$work/scan_${width}x${height}
bench_simulated_scan "$build/tools/scansim" "$scan"
mkdir -p "$scan/output"
# Runs one stage in its folder; prints the seconds.
stage() {
  local dir=$1 want=$2 t0 t1 status=0
  shift 2
  t0=$(date +%s%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || status=$?
  t1=$(date +%s%N)
  [ "$status" = "$want" ] || { echo "bench-chain: $* in $dir exited with $status" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
declare -a d b m dd dm
for ((r = 0; r <= rounds; r++)); do
  rm -f "$scan/output/"*
  d1=$(stage "$scan/transV0" 0 "$build/stripecode/stripecode" --threads "$threads")
  b1=$(stage "$scan/output" 1 "$build/stereomatch/stereomatch" --threads "$threads")
  m1=$(stage "$scan/output" 0 "$build/model/scanmerge" --threads "$threads")
  rm -f "$scan/output/"*
  b2=$(stage "$scan/output" 1 "$build/stereomatch/stereomatch" --dense --threads "$threads")
  m2=$(stage "$scan/output" 0 "$build/model/scanmerge" --threads "$threads")
  [ "$r" = 0 ] && continue  # the untimed round fills the page cache
  d+=("$d1") b+=("$b1") m+=("$m1") dd+=("$b2") dm+=("$m2")
  echo "bench-chain: round $r: decode $d1 s; boundary $b1 s, merge $m1 s; dense $b2 s, merge $m2 s" >&2
done
awk -v t="$threads" -v n="$rounds" -v w="$width" -v h="$height" -v d="$(median "${d[@]}")" -v b="$(median "${b[@]}")" \
    -v m="$(median "${m[@]}")" -v dd="$(median "${dd[@]}")" -v dm="$(median "${dm[@]}")" 'BEGIN {
  printf "scan %dx%d, threads %d, medians of %d rounds\n", w, h, t, n
  printf "  stripecode %.3f s, stereomatch %.3f s, scanmerge %.3f s: boundary chain %.3f s (target <= 2)\n", d, b, m, d + b + m
  printf "  stripecode %.3f s, stereomatch --dense %.3f s, scanmerge %.3f s: dense chain %.3f s (target <= 5)\n", d, dd, dm, d + dd + dm
  printf "bench-chain: %d %d %d %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", w, h, t, d, b, m, dd, dm, d + b + m, d + dd + dm
}'
