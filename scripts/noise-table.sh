#!/usr/bin/env bash
# Where the decoding breaks: simulates the default scan at several camera
# noise levels and ambient light levels, decodes each with both masks
# (stripecode --mask negative, the default, and --mask contrast), reconstructs
# it and prints one line per scan and mask from scanreport's overall figures.
#   scripts/noise-table.sh [BUILD_DIR] [scansim options for every scan]
# BUILD_DIR defaults to ./build (built if missing).  The lists of conditions
# can be changed with $NOISE_LEVELS and $AMBIENT_LEVELS (ambient levels are
# simulated with noise 2).  Takes about 20 minutes on a 15-core machine (the default mask decodes
# millions of false boundaries at high noise, and stereomatch pairs them all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
[ -x "$build/stripecode/stripecode" ] || "$root/scripts/build.sh" "$build"
build=$(cd "$build" && pwd)
noise_levels=${NOISE_LEVELS:-"0 1 2 4 8 12 16 24 32"}
ambient_levels=${AMBIENT_LEVELS:-"0.05 0.2 0.7 1.0 1.5"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One simulated scan, decoded and reconstructed with one mask; prints the
# table line.
measure() {  # label mask scan
  local label=$1 mask=$2 scan=$3 run
  run=$work/run-$mask
  rm -rf "$run"
  mkdir -p "$run/transV0" "$run/output"
  ln -s "$scan/cavalo" "$run/cavalo"
  ln -s "$scan/truth" "$run/truth"
  cp "$scan/transV0/cam1.txt" "$scan/transV0/cam2.txt" "$run/transV0/"
  (cd "$run/transV0" && "$build/stripecode/stripecode" --mask "$mask" > /dev/null 2>&1)
  (cd "$run/output" && "$build/stereomatch/stereomatch" > /dev/null 2>&1) || true
  "$build/tools/scanreport" "$run" "$run/output" 2> /dev/null | awk -v label="$label" -v mask="$mask" '
    $1 == "all" {
      # all points rms median p95 max >1 >5 | marks invalid right nomatch found ...
      ok = ($12 >= 95 && $8 <= 2) ? "yes" : "no"
      printf "%-36s %-9s %8d %9d %8d %7.2f %7.2f %7.2f %6.3f  %s\n", label, mask, $10, $11, $2, $12, $14, $8, $4, ok
    }'
}

printf "%-36s %-9s %8s %9s %8s %7s %7s %7s %6s  %s\n" "scan (scansim options)" "mask" "marks" "invalid" \
  "points" "right%" "found%" ">5mm%" "median" "targets"
conditions=()
for s in $noise_levels; do conditions+=("--noise $s"); done
for a in $ambient_levels; do conditions+=("--noise 2 --ambient $a"); done
conditions+=("--noise 2 --ambient 0.05 --blur 0.8")
for c in "${conditions[@]}"; do
  rm -rf "$work/scan"
  # shellcheck disable=SC2086
  "$build/tools/scansim" "$work/scan" $c "$@" > /dev/null 2>&1
  for mask in negative contrast; do measure "$c" "$mask" "$work/scan"; done
done
echo "targets: right% >= 95 and >5mm% <= 2 (marks with the right code, points beyond 5 mm of the true surface)"
