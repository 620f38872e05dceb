#!/usr/bin/env bash
# Points of stereomatch --dense against the boundary mode, rotation by
# rotation, with the accuracy of both, on one decoded simulated scan:
#   scripts/dense-table.sh [-b BUILD] SCAN_DIR [stereomatch --dense flags...]
# SCAN_DIR holds cavalo/, transV0/ (decoded) and truth/ (scansim).  The runs
# go to SCAN_DIR/table-boundary/ and SCAN_DIR/table-dense/ (beside
# transV0/, where stereomatch finds its inputs); scanreport scores both.  One
# line per rotation: boundary points, dense points, their ratio, and the
# dense run's median, 95th percentile and share beyond 5 mm; then "all", and
# the least ratio of any rotation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ "${1:-}" = -b ]; then
  build=$(realpath -m "$2")
  shift 2
fi
[ $# -ge 1 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
scan=$(realpath -m "$1")
shift
[ -d "$scan/transV0" ] && [ -d "$scan/truth" ] || { echo "dense-table: $scan has no transV0/ or truth/" >&2; exit 2; }
rm -rf "$scan/table-boundary" "$scan/table-dense"
mkdir -p "$scan/table-boundary" "$scan/table-dense"
run() {
  local dir=$1 status=0
  shift
  (cd "$dir" && "$build/stereomatch/stereomatch" "$@" > .out 2> .err) || status=$?
  if [ "$status" != 1 ]; then
    echo "dense-table: stereomatch $* exited with $status" >&2
    tail -3 "$dir/.err" >&2
    exit 1
  fi
}
run "$scan/table-boundary"
run "$scan/table-dense" --dense "$@"
"$build/tools/scanreport" "$scan" "$scan/table-boundary" 2> /dev/null > "$scan/table-boundary/.report" || true
"$build/tools/scanreport" "$scan" "$scan/table-dense" 2> /dev/null > "$scan/table-dense/.report" || true
echo "flags: --dense $*"
awk 'FNR == 1 { file++ }
     file == 1 && $1 ~ /^([0-9][0-9][0-9]|all)$/ { b[$1] = $2 }
     file == 2 && $1 ~ /^([0-9][0-9][0-9]|all)$/ { d[$1] = $2; med[$1] = $4; p95[$1] = $5; b5[$1] = $8; order[++n] = $1 }
     END {
       printf "%-8s %9s %9s %7s %9s %7s %7s\n", "rotation", "boundary", "dense", "ratio", "median", "p95", ">5mm%"
       least = -1
       for (i = 1; i <= n; i++) {
         r = order[i]; ratio = b[r] > 0 ? d[r] / b[r] : 0
         printf "%-8s %9d %9d %6.1fx %9.3f %7.3f %7.2f\n", r, b[r], d[r], ratio, med[r], p95[r], b5[r]
         if (r != "all" && (least < 0 || ratio < least)) { least = ratio; at = r }
       }
       printf "least ratio %.1fx at rotation %s (target >= 15 in every rotation)\n", least, at
     }' "$scan/table-boundary/.report" "$scan/table-dense/.report"
