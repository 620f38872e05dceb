#!/usr/bin/env bash
# scanmerge on a busy machine: times whole scanmerge runs on a reconstructed
# scan (default: the demo's ./work/scan, made by scripts/demo.sh) alone and
# beside HOGS busy processes (default: one per core), in turn, and prints the
# medians and their ratio:
#   scripts/bench-busy.sh [-n ROUNDS] [-k HOGS] [-s SCAN_DIR] [-b BUILD_DIR]... [-a "SCANMERGE ARGS"] [-w POLICY] [-e "VAR=VALUE..."] [-c] [-t]
# The runs take the program's own thread count and wait policy; -w sets
# OMP_WAIT_POLICY for them (e.g. active, to see workers that spin), -e more
# environment (-w passive -e GOMP_SPINCOUNT=300000: the OpenMP runtime's own
# default, workers that spin for about 3 ms before they sleep).  Each
# round runs once alone, then starts the hogs (shell loops that never
# sleep), runs once beside them and stops them.  -b given more than once
# (e.g. a build before a change and one after it) runs every build in each
# round, alone and then beside the same hogs, the first build first in odd
# rounds and last in even ones, and prints a line for each build.  The load
# average before the first round and after the last one is printed too: on
# a machine shared with other work the quiet runs are not quiet.  -c also
# times, in every round, a single-threaded loop of pure computation (about
# 1 s on a free processor) alone and beside the same hogs: its ratio is the
# share of a processor that the hogs leave to one thread at that load, the
# floor for any program.  -t also prints, for each build, the median time
# of each of scanmerge's stages (its progress lines' figures) alone and
# beside the hogs, with their ratio, and of the rest of a run (start-up and
# exit): where a busy run loses its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=5 hogs=$(nproc) scan=$root/work/scan builds=() policy= extra=() more_env=() control= stages=
while getopts "n:k:s:b:a:w:e:ct" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    k) hogs=$OPTARG ;;
    s) scan=$OPTARG ;;
    b) builds+=("$OPTARG") ;;
    a) read -r -a extra <<< "$OPTARG" ;;
    w) policy=$OPTARG ;;
    e) read -r -a more_env <<< "$OPTARG" ;;
    c) control=1 ;;
    t) stages=1 ;;
    *) echo "usage: $0 [-n ROUNDS] [-k HOGS] [-s SCAN_DIR] [-b BUILD_DIR]... [-a \"SCANMERGE ARGS\"] [-w POLICY] [-e \"VAR=VALUE...\"] [-c] [-t]" >&2
      exit 2 ;;
  esac
done
[[ $rounds =~ ^[0-9]+$ && $rounds -ge 1 ]] || { echo "bench-busy: -n wants a count" >&2; exit 2; }
[[ $hogs =~ ^[0-9]+$ && $hogs -ge 1 ]] || { echo "bench-busy: -k wants a count" >&2; exit 2; }
source "$root/scripts/bench-lib.sh"
scan=$(cd "$scan" 2>/dev/null && pwd) || { echo "bench-busy: no scan folder there" >&2; exit 1; }
[ ${#builds[@]} -eq 0 ] && builds=("${BUILD_DIR:-$root/build}")
for j in "${!builds[@]}"; do
  if [ ! -x "${builds[$j]}/model/scanmerge" ]; then
    echo "bench-busy: needs ${builds[$j]}/model/scanmerge (run scripts/demo.sh first)" >&2
    exit 1
  fi
  builds[$j]=$(cd "${builds[$j]}" && pwd)
done
if [ ! -f "$scan/output/correspondencia 000.ply" ]; then
  echo "bench-busy: needs a reconstructed scan in $scan/output (run scripts/demo.sh first)" >&2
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
# One run of scanmerge $1 in a fresh copy of the points; sets secs.
run() {
  local exe=$1
  rm -rf "$work/output" && mkdir "$work/output" && cp "$work"/points/*.ply "$work/output/"
  local policy_env=(-u OMP_WAIT_POLICY) t0 t1
  [ -n "$policy" ] && policy_env=(OMP_WAIT_POLICY="$policy")
  t0=$(date +%s%N)
  (cd "$work/output" && env "${policy_env[@]}" "${more_env[@]}" "$exe" "${extra[@]}" > "$work/out" 2> "$work/err") || {
    echo "bench-busy: scanmerge failed:" >&2
    tail -n 5 "$work/out" "$work/err" >&2
    exit 1
  }
  t1=$(date +%s%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
}
# Appends the stages of the last run of build $1 in mode $2 (alone, beside)
# to $work/stages: "build<TAB>mode<TAB>stage<TAB>seconds", the stage named by
# its progress line without its figures, and the rest of the run last.
note_stages() {
  awk -v build="$1" -v mode="$2" -v total="$secs" '
    /^scanmerge: .*\([0-9.]+ s\)$/ {
      t = $(NF - 1); sub(/^\(/, "", t)
      name = $0; sub(/^scanmerge: /, "", name); sub(/ \([0-9.]+ s\)$/, "", name)
      gsub(/[0-9]+ ?/, "", name); gsub(/ +,/, ",", name); gsub(/  +/, " ", name)
      printf "%s\t%s\t%s\t%s\n", build, mode, name, t; sum += t
    }
    END { printf "%s\t%s\t%s\t%.3f\n", build, mode, "the rest (start-up, exit)", total - sum }' "$work/err" >> "$work/stages"
}
load() { cut -d' ' -f1 /proc/loadavg; }
# The control: one thread computing, nothing else; sets secs.
compute() {
  local t0 t1
  t0=$(date +%s%N)
  awk 'BEGIN { for (i = 0; i < 8e7; ++i) s += i }'
  t1=$(date +%s%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
}
start_hogs() {
  local h
  for ((h = 0; h < hogs; ++h)); do
    sh -c 'while :; do :; done' &
    hog_pids+=($!)
  done
}
declare -A quiet=() busy=()
control_quiet= control_busy=
nb=${#builds[@]}
load_before=$(load)
for ((i = 1; i <= rounds; ++i)); do
  order=()
  for ((j = 0; j < nb; ++j)); do
    if ((i % 2)); then order+=("$j"); else order+=("$((nb - 1 - j))"); fi
  done
  line="bench-busy: round $i (load $(load)):"
  if [ -n "$control" ]; then
    compute
    control_quiet+="$secs "
    line+=" computation alone $secs s"
  fi
  for j in "${order[@]}"; do
    run "${builds[$j]}/model/scanmerge"
    [ -n "$stages" ] && note_stages "$j" alone
    quiet[$j]+="$secs "
    line+=" ${builds[$j]} alone $secs s"
  done
  start_hogs
  for j in "${order[@]}"; do
    run "${builds[$j]}/model/scanmerge"
    [ -n "$stages" ] && note_stages "$j" beside
    busy[$j]+="$secs "
    line+=", ${builds[$j]} beside $hogs hogs $secs s"
  done
  if [ -n "$control" ]; then
    compute
    control_busy+="$secs "
    line+=", computation beside $hogs hogs $secs s"
  fi
  stop_hogs
  echo "$line" >&2
done
load_after=$(load)
for ((j = 0; j < nb; ++j)); do
  q=$(median ${quiet[$j]}) b=$(median ${busy[$j]})
  echo "scanmerge${extra[*]:+ ${extra[*]}}${policy:+ (OMP_WAIT_POLICY=$policy${more_env[*]:+ ${more_env[*]}})} of ${builds[$j]} on $scan: alone median $q s, beside $hogs busy processes median $b s of $rounds rounds: $(awk -v a="$b" -v b="$q" 'BEGIN { printf "%.2f", a / b }')x (load average $load_before before, $load_after after)"
done
if [ -n "$stages" ]; then
  for ((j = 0; j < nb; ++j)); do
    echo "stages of ${builds[$j]} (medians of $rounds rounds: alone, beside $hogs busy processes, ratio):"
    awk -F '\t' -v build="$j" '$1 == build && !seen[$3]++ { print $3 }' "$work/stages" | while IFS= read -r name; do
      q=$(median $(awk -F '\t' -v build="$j" -v name="$name" '$1 == build && $2 == "alone" && $3 == name { print $4 }' "$work/stages"))
      b=$(median $(awk -F '\t' -v build="$j" -v name="$name" '$1 == build && $2 == "beside" && $3 == name { print $4 }' "$work/stages"))
      echo "  $name: $q s, $b s, $(awk -v a="$b" -v b="$q" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')"
    done
  done
fi
if [ -n "$control" ]; then
  q=$(median $control_quiet) b=$(median $control_busy)
  echo "one thread of pure computation: alone median $q s, beside $hogs busy processes median $b s: $(awk -v a="$b" -v b="$q" 'BEGIN { printf "%.2f", a / b }')x (the share the hogs leave to one thread)"
fi
