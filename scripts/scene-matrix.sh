#!/usr/bin/env bash
# Accuracy across varied simulated scenes:
#   scripts/scene-matrix.sh BUILD [--dense] [--precise] [--only NAME[,NAME...]] [--decode "FLAGS"] [--merge "FLAGS"] [-- stereomatch flags...]
# Renders (once, cached) the scenes below with BUILD's scansim, runs the
# whole chain on each (stripecode --mask contrast --mask-images and the
# --decode FLAGS, stereomatch, scanmerge with the --merge FLAGS)
# and scores it with scanreport: one table, a row a scene with the points'
# and the model's figures, and a worst row.  --dense reconstructs with
# stereomatch --dense (the boundary points are counted too, for the ratio).
# --precise decodes with stripecode --subpixel precise and reconstructs with
# stereomatch --precise.  Flags after -- go to every stereomatch run.  The
# floor column is the design's floor (scanreport) of the scene's median; a
# scene misses the precision target when its median exceeds 1.5 times its
# floor plus 0.05 mm.
# Renders are cached in ${SCENE_MATRIX_CACHE:-BUILD/scene-matrix}/NAME/,
# keyed by the scene's scansim flags and the simulator's sources: a change to
# either renders that scene again.  Runs go to NAME/run-boundary or
# NAME/run-dense there, the table to NAME/../table-boundary.txt (or -dense).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
build=$(realpath -m "$1")
shift
dense=0
only=
extra=()
decode=()
merge=()
while [ $# -gt 0 ]; do
  case $1 in
    --dense) dense=1 ;;
    --precise) decode=(--subpixel precise); extra+=(--precise) ;;
    --only) only=$2; shift ;;
    --decode) read -r -a words <<< "$2"; decode+=("${words[@]}"); shift ;;
    --merge) read -r -a words <<< "$2"; merge+=("${words[@]}"); shift ;;
    --) shift; extra+=("$@"); break ;;
    *) echo "scene-matrix: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
for exe in tools/scansim tools/makeshapes tools/scanreport stripecode/stripecode stereomatch/stereomatch model/scanmerge; do
  [ -x "$build/$exe" ] || { echo "scene-matrix: $build/$exe is missing (build first)" >&2; exit 2; }
done
cache=$(realpath -m "${SCENE_MATRIX_CACHE:-$build/scene-matrix}")
mkdir -p "$cache/shapes"
"$build/tools/makeshapes" "$cache/shapes" 2> /dev/null

# name | scansim flags.  The first is the default scan.  Turns of up to
# 1.3 degrees make the epipolar lines cross rows; the meshes have thin
# walls, fins, pins, concavities and 1.5-2 mm relief; the bunny is a real
# scanned object (tests/data/README.md).
scenes=(
  "default|"
  "horse-turned|--camera1-turn 1.3,-1.0,0.8 --camera2-turn -1.2,0.9,-1.1 --pedestal-albedo 1.15"
  "horse-dark|--albedo 0.45 --texture 20 --ambient 0.05 --black-level 8 --noise 1.5"
  "horse-rig|--baseline 560 --aim-z 150 --projector-shift 60,-40,0 --crosstalk 0.08 --blur 0.8"
  "horse-fine|--width 1600 --height 1200 --focal 1100 --stripe-px 16 --camera1-turn -0.8,0.6,0.5"
  "cup|--mesh $cache/shapes/cup.ply --mesh-scale 1.6 --pedestal-albedo 1.15 --camera1-turn 0.9,0.5,-0.7"
  "column|--mesh $cache/shapes/column.ply --mesh-scale 1.3 --noise 2 --blur 0.7 --camera2-turn 1.0,-0.6,0.9"
  "comb|--mesh $cache/shapes/comb.ply --mesh-scale 1.4 --camera1-turn -1.3,0.8,1.0 --camera2-turn 1.1,-0.9,-0.6"
  "cup-dark|--mesh $cache/shapes/cup.ply --mesh-scale 1.6 --albedo 0.5 --texture 15 --ambient 0.08 --black-level 10 --crosstalk 0.05"
  "bunny|--mesh $root/tests/data/bunny.ply --mesh-scale 45 --camera1-turn 0.6,-0.4,0.9 --camera2-turn -0.7,0.5,-0.8"
)
simKey=$(cat "$root"/tools/scansim.cpp "$root"/tools/sim*.cpp "$root"/tools/patterns.cpp | md5sum | cut -d' ' -f1)
mode=boundary
[ $dense = 1 ] && mode=dense
table=$cache/table-$mode.txt
start=$SECONDS
rows=()
for entry in "${scenes[@]}"; do
  name=${entry%%|*}
  flags=${entry#*|}
  if [ -n "$only" ] && [[ ",$only," != *",$name,"* ]]; then continue; fi
  dir=$cache/$name
  key="$simKey $flags"
  if [ "$(cat "$dir/.key" 2> /dev/null)" != "$key" ]; then
    echo "scene-matrix: rendering $name" >&2
    rm -rf "$dir"
    # shellcheck disable=SC2086
    "$build/tools/scansim" "$dir" $flags --threads 6 2> "$cache/$name.scansim.log" || {
      tail -3 "$cache/$name.scansim.log" >&2
      exit 1
    }
    echo "$key" > "$dir/.key"
  fi
  echo "scene-matrix: $name: decoding, reconstructing, merging" >&2
  (cd "$dir/transV0" && "$build/stripecode/stripecode" --mask contrast --mask-images "${decode[@]}" > /dev/null 2> "$dir/stripecode.err") || {
    echo "scene-matrix: stripecode failed on $name" >&2; tail -3 "$dir/stripecode.err" >&2; exit 1; }
  run=$dir/run-$mode
  rm -rf "$run"
  mkdir -p "$run"
  status=0
  if [ $dense = 1 ]; then
    (cd "$run" && "$build/stereomatch/stereomatch" --dense "${extra[@]}" > /dev/null 2> "$run/stereomatch.err") || status=$?
  else
    (cd "$run" && "$build/stereomatch/stereomatch" "${extra[@]}" > /dev/null 2> "$run/stereomatch.err") || status=$?
  fi
  [ $status = 1 ] || { echo "scene-matrix: stereomatch exited with $status on $name" >&2; tail -3 "$run/stereomatch.err" >&2; exit 1; }
  boundaryPoints=
  if [ $dense = 1 ]; then
    rm -rf "$dir/run-dense-boundary"
    mkdir -p "$dir/run-dense-boundary"
    (cd "$dir/run-dense-boundary" && "$build/stereomatch/stereomatch" > /dev/null 2>&1) || true
    boundaryPoints=$(cat "$dir"/run-dense-boundary/correspondencia\ *.txt | wc -l)
  fi
  (cd "$run" && OMP_WAIT_POLICY=passive "$build/model/scanmerge" "${merge[@]}" > "$run/scanmerge.log" 2> "$run/scanmerge.err") || {
    echo "scene-matrix: scanmerge failed on $name" >&2; tail -3 "$run/scanmerge.err" >&2; exit 1; }
  "$build/tools/scanreport" "$dir" "$run" > "$run/report.txt" 2> "$run/scanreport.err" || true
  rows+=("$(awk -v name="$name" -v bp="$boundaryPoints" '
    $1 == "all" { n = $2; med = $4; p95 = $5; b5 = $8 }
    $1 == "floor" { floor = $4 }
    /^model points/ { kept = $4; sub(/\(/, "", kept); sub(/%/, "", kept)
                      for (i = 1; i <= NF; i++) if ($i == ">5mm") { mb5 = $(i + 1); sub(/%/, "", mb5) } }
    /^model mesh/ { for (i = 1; i <= NF; i++) {
                      if ($i == "median") mmed = $(i + 1)
                      if ($i == "p95") mp95 = $(i + 1)
                      if ($i == "complete") { c2 = $(i + 1); sub(/%/, "", c2) } } }
    /^model shared/ { for (i = 1; i <= NF; i++) if ($i == "see:") { s2 = $(i + 1); sub(/%/, "", s2) } }
    END { ratio = bp > 0 ? n / bp : 0
          print name, n, med, p95, b5, ratio, kept, mb5, mmed, mp95, c2, floor + 0, s2 + 0 }' "$run/report.txt")")
done
{
  echo "scene matrix, $mode mode${decode[*]:+, stripecode ${decode[*]}}${extra[*]:+, stereomatch ${extra[*]}}${merge[*]:+, scanmerge ${merge[*]}}"
  printf '%-13s %8s %7s %7s %7s %6s | %6s %7s %8s %7s %8s %8s | %6s\n' scene points median p95 '>5mm%' ratio 'kept%' '>5mm%' \
    mesh_med mesh_p95 'compl2%' 'shared2%' floor
  printf '%s\n' "${rows[@]}" | awk '
    { printf "%-13s %8d %7.3f %7.3f %7.2f %6.1f | %6.1f %7.2f %8.3f %7.3f %8.1f %8.1f | %6.3f%s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $13, $12, ($3 > 1.5 * $12 + 0.05) ? "  median above 1.5 x floor + 0.05" : ""
      if (NR == 1 || $2 < w2) w2 = $2; if ($3 > w3) w3 = $3; if ($4 > w4) w4 = $4; if ($5 > w5) w5 = $5
      if (NR == 1 || $6 < w6) w6 = $6; if (NR == 1 || $7 < w7) w7 = $7; if ($8 > w8) w8 = $8; if ($9 > w9) w9 = $9
      if ($10 > w10) w10 = $10; if (NR == 1 || $11 < w11) w11 = $11; if (NR == 1 || $13 < w13) w13 = $13 }
    END { printf "%-13s %8d %7.3f %7.3f %7.2f %6.1f | %6.1f %7.2f %8.3f %7.3f %8.1f %8.1f |\n", "worst", w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w13 }'
  echo "points: the reconstruction's points against the true surface (median, p95 mm, share beyond 5 mm; ratio: dense"
  echo "points over boundary points, --dense only); kept%, >5mm%: the model's points; mesh_med, mesh_p95 (mm),"
  echo "compl2%: the model mesh's vertices and the share of the visible surface within 2 mm of it; shared2%: the same"
  echo "share of the surface both cameras and the projector see; floor: the design's floor of the median (scanreport), mm."
  echo "$(( SECONDS - start )) s"
} | tee "$table"
