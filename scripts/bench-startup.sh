#!/usr/bin/env bash
# Start-up time of the programs: each one's `--help` as a whole process,
# ROUNDS times in turn (after one untimed round), and the median in ms, with
# the libraries each one loads at start-up (ldd).  With REF_BUILD given, the
# same for that build and the ratio NEW / REF.
#   scripts/bench-startup.sh [-n ROUNDS] BUILD [REF_BUILD]
# The last line, "bench-startup: ...", holds the figures for scripts.
set -euo pipefail
. "$(dirname "$0")/bench-lib.sh"
rounds=21
while getopts "n:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    *) sed -n '2,7p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
builds=("$(cd "$1" && pwd)")
[ $# -ge 2 ] && builds+=("$(cd "$2" && pwd)")
programs=(stripecode/stripecode stereomatch/stereomatch)
declare -A times
for ((r = 0; r <= rounds; r++)); do
  for b in "${builds[@]}"; do
    for p in "${programs[@]}"; do
      t0=$(date +%s%N)
      "$b/$p" --help >/dev/null 2>&1
      t1=$(date +%s%N)
      [ "$r" = 0 ] || times[$b/$p]+="$(( (t1 - t0) / 1000 )) "
    done
  done
done
summary="bench-startup:"
for p in "${programs[@]}"; do
  new=$(median ${times[${builds[0]}/$p]})
  libs=$(ldd "${builds[0]}/$p" | wc -l)
  line=$(awk -v n="$new" -v l="$libs" -v p="$(basename "$p")" 'BEGIN { printf "%-12s --help %6.1f ms  %3d libraries", p, n / 1000, l }')
  summary+=" $(basename "$p") $(awk -v n="$new" 'BEGIN { printf "%.1f", n / 1000 }')"
  if [ ${#builds[@]} -ge 2 ]; then
    ref=$(median ${times[${builds[1]}/$p]})
    line+=$(awk -v n="$new" -v r="$ref" -v l="$(ldd "${builds[1]}/$p" | wc -l)" 'BEGIN { printf "  | ref %6.1f ms  %3d libraries | new / ref %5.3f", r / 1000, l, n / r }')
    summary+=" ref $(awk -v r="$ref" 'BEGIN { printf "%.1f", r / 1000 }')"
  fi
  echo "$line"
done
echo "medians of $rounds rounds; target: stripecode and stereomatch <= 15 ms"
echo "$summary"
