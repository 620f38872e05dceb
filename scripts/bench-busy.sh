#!/usr/bin/env bash
# scanmerge on a busy machine: times whole scanmerge runs on a reconstructed
# scan (default: the demo's ./work/scan, made by scripts/demo.sh) alone and
# beside HOGS busy processes (default: one per core), in turn, and prints the
# medians and their ratio:
#   scripts/bench-busy.sh [-n ROUNDS] [-k HOGS] [-s SCAN_DIR] [-b BUILD_DIR] [-a "SCANMERGE ARGS"] [-w POLICY] [-e "VAR=VALUE..."]
# The runs take the program's own thread count and wait policy; -w sets
# OMP_WAIT_POLICY for them (e.g. active, to see workers that spin), -e more
# environment (-w passive -e GOMP_SPINCOUNT=300000: the OpenMP runtime's own
# default, workers that spin for about 3 ms before they sleep).  Each
# round runs once alone, then starts the hogs (shell loops that never
# sleep), runs once beside them and stops them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=5 hogs=$(nproc) scan=$root/work/scan build=${BUILD_DIR:-$root/build} policy= extra=() more_env=()
while getopts "n:k:s:b:a:w:e:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    k) hogs=$OPTARG ;;
    s) scan=$OPTARG ;;
    b) build=$OPTARG ;;
    a) read -r -a extra <<< "$OPTARG" ;;
    w) policy=$OPTARG ;;
    e) read -r -a more_env <<< "$OPTARG" ;;
    *) echo "usage: $0 [-n ROUNDS] [-k HOGS] [-s SCAN_DIR] [-b BUILD_DIR] [-a \"SCANMERGE ARGS\"] [-w POLICY] [-e \"VAR=VALUE...\"]" >&2
      exit 2 ;;
  esac
done
[[ $rounds =~ ^[0-9]+$ && $rounds -ge 1 ]] || { echo "bench-busy: -n wants a count" >&2; exit 2; }
[[ $hogs =~ ^[0-9]+$ && $hogs -ge 1 ]] || { echo "bench-busy: -k wants a count" >&2; exit 2; }
source "$root/scripts/bench-lib.sh"
exe=$build/model/scanmerge
if [ ! -x "$exe" ] || [ ! -f "$scan/output/correspondencia 000.ply" ]; then
  echo "bench-busy: needs $exe and a reconstructed scan in $scan/output (run scripts/demo.sh first)" >&2
  exit 1
fi
work=$(mktemp -d)
hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}
trap 'stop_hogs; rm -rf "$work"' EXIT
ln -s "$scan/transV0" "$work/transV0"
ln -s "$scan/cavalo" "$work/cavalo"
mkdir "$work/points"
cp "$scan"/output/correspondencia\ *.ply "$work/points/"
# One run in a fresh copy of the points; sets secs.
run() {
  rm -rf "$work/output" && mkdir "$work/output" && cp "$work"/points/*.ply "$work/output/"
  local policy_env=(-u OMP_WAIT_POLICY) t0 t1
  [ -n "$policy" ] && policy_env=(OMP_WAIT_POLICY="$policy")
  t0=$(date +%s%N)
  (cd "$work/output" && env "${policy_env[@]}" "${more_env[@]}" "$exe" "${extra[@]}" > "$work/out" 2> "$work/err") || {
    echo "bench-busy: scanmerge failed:" >&2
    tail -5 "$work/out" "$work/err" >&2
    exit 1
  }
  t1=$(date +%s%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
}
quiet=() busy=()
for ((i = 1; i <= rounds; ++i)); do
  run
  quiet+=("$secs")
  for ((h = 0; h < hogs; ++h)); do
    sh -c 'while :; do :; done' &
    hog_pids+=($!)
  done
  run
  busy+=("$secs")
  stop_hogs
  echo "bench-busy: round $i: alone ${quiet[-1]} s, beside $hogs hogs ${busy[-1]} s" >&2
done
q=$(median "${quiet[@]}") b=$(median "${busy[@]}")
echo "scanmerge${extra[*]:+ ${extra[*]}}${policy:+ (OMP_WAIT_POLICY=$policy${more_env[*]:+ ${more_env[*]}})} on $scan: alone median $q s, beside $hogs busy processes median $b s of $rounds rounds: $(awk -v a="$b" -v b="$q" 'BEGIN { printf "%.2f", a / b }')x"
