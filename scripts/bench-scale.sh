#!/usr/bin/env bash
# Growth of both programs with the image size: runs scripts/bench-run.sh at
# each size (simulating the scans first if needed) and prints time, time per
# megapixel and peak memory of stripecode, stereomatch and their I/O floors.
#
#   scripts/bench-scale.sh [-b BUILD] [-w WORK] [-n ROUNDS] [-t THREADS] [SIZE ...]
#     sizes default to 1024x768 2048x1536 4096x3072; other flags as bench-run.sh
# 48 photographs of 4096x3072 take 1.8 GB; the full scan of that size ~7.5 GB
# of disk, plus ~5.5 GB for the programs' outputs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pass=()
rounds=3
while getopts "b:w:n:t:" opt; do
  case $opt in
    b | w | t) pass+=("-$opt" "$OPTARG") ;;
    n) rounds=$OPTARG ;;
    *) sed -n '2,9p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024x768 2048x1536 4096x3072)

lines=()
build=()  # the first size builds, the others reuse the build
for s in "${sizes[@]}"; do
  echo "bench-scale: $s" >&2
  lines+=("$("$here/bench-run.sh" "${pass[@]}" "${build[@]}" -n "$rounds" -s "$s" | tail -1)")
  build=(-N)
done
printf '%s\n' "${lines[@]}" | awk '
  { w = $2; h = $3; mp = w * h / 1e6
    printf "%5dx%-5d %6.2f MP  threads %2d | stripecode %7.3f s (%5.3f s/MP) floor %7.3f s ratio %4.2f peak %7.1f MiB | stereomatch %7.3f s (%5.3f s/MP) floor %7.3f s ratio %4.2f peak %7.1f MiB\n",
      w, h, mp, $4, $6, $6 / mp, $7, $8, $9, $10, $10 / mp, $11, $12, $13 }'
