#!/usr/bin/env bash
# Times two builds' stripecode and stereomatch (no flags but --threads)
# alternately on one simulated scan, so that both see the same machine load,
# and prints each program's median time per build and the ratio NEW / REF.
#   scripts/bench-compare.sh REF_BUILD NEW_BUILD [-s WxH] [-n ROUNDS] [-t THREADS]
# The last line, "bench-compare: ...", holds the figures for scripts.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
ref=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
size=1024x768 rounds=9 threads=2
bench_options "s:n:t:" 2,6 "$@"
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "bench-compare: -s wants WxH" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ref/tools/scansim" "$work/scan" --width "${BASH_REMATCH[1]}" --height "${BASH_REMATCH[2]}" >/dev/null 2>&1
bench_run_folders "$work" ref new
# Runs program $2 of build $1 in its folder; prints the seconds.
timed() {
  local build=$1 program=$2 dir want t0 t1
  if [ "$program" = stripecode ]; then dir=transV0 want=0; else dir=output want=1; fi
  local b=ref
  [ "$build" = "$new" ] && b=new
  t0=$(date +%s%N)
  local status=0
  (cd "$work/$b/$dir" && "$build/$program/$program" --threads "$threads" >/dev/null 2>&1) || status=$?
  t1=$(date +%s%N)
  [ "$status" = "$want" ] || { echo "bench-compare: $build/$program exited with $status" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
declare -a sr sn mr mn
for ((r = 0; r <= rounds; r++)); do
  a=$(timed "$ref" stripecode); b=$(timed "$new" stripecode)
  c=$(timed "$ref" stereomatch); d=$(timed "$new" stereomatch)
  [ "$r" = 0 ] && continue  # the untimed round fills the page cache
  sr+=("$a") sn+=("$b") mr+=("$c") mn+=("$d")
done
cmp -s <(cd "$work/ref/output" && cat ./*) <(cd "$work/new/output" && cat ./*) ||
  echo "bench-compare: the builds' outputs differ" >&2
s1=$(median "${sr[@]}") s2=$(median "${sn[@]}") m1=$(median "${mr[@]}") m2=$(median "${mn[@]}")
awk -v s1="$s1" -v s2="$s2" -v m1="$m1" -v m2="$m2" -v n="$rounds" -v t="$threads" -v size="$size" 'BEGIN {
  printf "scan %s, %d threads, medians of %d alternating rounds\n", size, t, n
  printf "  stripecode   ref %.3f s  new %.3f s  new/ref %.3f\n", s1, s2, s2 / s1
  printf "  stereomatch  ref %.3f s  new %.3f s  new/ref %.3f\n", m1, m2, m2 / m1
  printf "bench-compare: %s %d %.4f %.4f %.4f %.4f %.4f %.4f\n", size, t, s1, s2, s2 / s1, m1, m2, m2 / m1
}'
