#!/usr/bin/env bash
# The mesh's finishing flags on the scene matrix's boundary runs:
#   scripts/finish-table.sh BUILD [--only NAME[,NAME...]]
# Needs the scenes rendered and run by scripts/scene-matrix.sh BUILD (the same
# ${SCENE_MATRIX_CACHE:-BUILD/scene-matrix}).  For each scene and each flag set
# below, runs BUILD's scanmerge on a copy of the scene's run-boundary points
# (in NAME/finish-LABEL/) and scores the mesh with scanreport.  One row each:
# boundary edges, pieces and the lowest vertex above the turntable top
# (before > after the finishing, from scanmerge's standard error), the mesh's
# vertex median and 95th percentile (mm) and the visible surface within 2 mm,
# its faces, and the watertight verdict.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
build=$(realpath -m "$1")
shift
only=
if [ "${1:-}" = --only ]; then only=$2; shift 2; fi
cache=$(realpath -m "${SCENE_MATRIX_CACHE:-$build/scene-matrix}")
sets=("raw|" "comp|--min-component 100" "cut|--cut-table" "fill|--fill-holes 50" "wt|--watertight --min-component 100"
      "wtdec|--watertight --min-component 100 --decimate 20000")
printf '%-12s %-6s %11s %7s %15s | %6s %6s %6s | %7s | %s\n' scene set boundary pieces lowest_mm median p95 compl2 \
  faces watertight
for dir in "$cache"/*/; do
  scene=$(basename "$dir")
  [ -d "$dir/run-boundary" ] || continue
  if [ -n "$only" ] && [[ ",$only," != *",$scene,"* ]]; then continue; fi
  for entry in "${sets[@]}"; do
    label=${entry%%|*}
    read -r -a flags <<< "${entry#*|}"
    run=$dir/finish-$label
    rm -rf "$run"
    mkdir -p "$run"
    cp "$dir/run-boundary/"correspondencia*.ply "$run/"
    (cd "$run" && OMP_WAIT_POLICY=passive "$build/model/scanmerge" --threads 2 "${flags[@]}" > out.txt 2> err.txt) || {
      echo "finish-table: scanmerge ${flags[*]} failed on $scene" >&2; tail -3 "$run/err.txt" >&2; continue; }
    "$build/tools/scanreport" "$dir" "$run" > "$run/report.txt" 2> /dev/null || true
    shape() {
      sed -nE "s/.*mesh $1 finishing: ([0-9]+) boundary edges, [0-9]+ edges of more than two faces, (vertices where fans meet, )?([0-9]+) pieces, lowest vertex (-?[0-9.]+) mm.*/\1 \3 \4/p" "$run/err.txt"
    }
    read -r b0 p0 l0 <<< "$(shape before)" || true
    read -r b1 p1 l1 <<< "$(shape after)" || true
    read -r med p95 compl <<< "$(awk '/^model mesh/ { for (i = 1; i <= NF; i++) { if ($i == "median") m = $(i + 1)
      if ($i == "p95") p = $(i + 1); if ($i == "complete") c = $(i + 1) }; print m, p, c }' "$run/report.txt")" || true
    faces=$(awk '/^Mesh:/ { print $4 }' "$run/out.txt")
    verdict=$(sed -n 's/^Watertight: //p' "$run/out.txt")
    printf '%-12s %-6s %5s>%-5s %3s>%-3s %7s>%-7s | %6s %6s %6s | %7s | %s\n' "$scene" "$label" "${b0:--}" "${b1:--}" \
      "${p0:--}" "${p1:--}" "${l0:--}" "${l1:--}" "${med:--}" "${p95:--}" "${compl:--}" "${faces:--}" "${verdict:--}"
  done
done
