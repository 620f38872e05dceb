#!/usr/bin/env bash
# Times one build's precise modes against its plain ones on one simulated
# scan, alternately so that both see the same machine load: stripecode
# against stripecode --subpixel precise, and stereomatch against stereomatch
# --precise (both on the same stripe-code images), and with -d the same for
# stereomatch --dense.  Prints each median and the ratio PRECISE / PLAIN.
#   scripts/bench-precise.sh BUILD [-s WxH] [-n ROUNDS] [-t THREADS] [-d]
# The last line, "bench-precise: ...", holds the figures for scripts.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
[ $# -ge 1 ] || { sed -n '2,8p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
size=1024x768 rounds=9 threads=2 dense=0
bench_option() { [ "$1" = d ] && dense=1; }
bench_options "s:n:t:d" 2,8 "$@"
bench_check_settings bench-precise
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/scansim" "$work/scan" --width "$width" --height "$height" >/dev/null 2>&1
bench_run_folders "$work" plain precise
# Runs in folder $1 the program $2 with the flags that follow; prints the seconds.
timed() {
  local dir=$1 program=$2 want=0 t0 t1 status=0
  shift 2
  [ "$program" = stereomatch ] && want=1
  t0=$(date +%s%N)
  (cd "$dir" && "$build/$program/$program" --threads "$threads" "$@" >/dev/null 2>&1) || status=$?
  t1=$(date +%s%N)
  [ "$status" = "$want" ] || { echo "bench-precise: $program $* exited with $status" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
sm=()
[ $dense = 1 ] && sm=(--dense)
declare -a sp sq mp mq
for ((r = 0; r <= rounds; r++)); do
  a=$(timed "$work/plain/transV0" stripecode)
  b=$(timed "$work/precise/transV0" stripecode --subpixel precise)
  # Both reconstructions read the precise decoder's images.
  c=$(timed "$work/precise/output" stereomatch "${sm[@]}")
  d=$(timed "$work/precise/output" stereomatch "${sm[@]}" --precise)
  [ "$r" = 0 ] && continue  # the untimed round fills the page cache
  sp+=("$a") sq+=("$b") mp+=("$c") mq+=("$d")
done
s1=$(median "${sp[@]}") s2=$(median "${sq[@]}") m1=$(median "${mp[@]}") m2=$(median "${mq[@]}")
awk -v s1="$s1" -v s2="$s2" -v m1="$m1" -v m2="$m2" -v n="$rounds" -v t="$threads" -v size="$size" \
  -v mode="${sm[*]:-boundary}" 'BEGIN {
  printf "scan %s, %d threads, medians of %d alternating rounds\n", size, t, n
  printf "  stripecode             plain %.3f s  --subpixel precise %.3f s  ratio %.3f\n", s1, s2, s2 / s1
  printf "  stereomatch %-10s plain %.3f s  --precise %.3f s           ratio %.3f\n", mode, m1, m2, m2 / m1
  printf "bench-precise: %s %d %.4f %.4f %.4f %.4f %.4f %.4f\n", size, t, s1, s2, s2 / s1, m1, m2, m2 / m1
}'
