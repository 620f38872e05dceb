#!/usr/bin/env bash
# Runs two builds' programs on the same simulated scan and compares everything
# they write: standard output, exit status and every output file.  Shows that
# a change keeps the programs' behaviour.
#   scansim (both builds' simulated scans, with the calibration photographs);
#   stripecode and stereomatch with no flags (the fixed reconstruction);
#   stripecode --mask-images with stereomatch --dense;
#   scanmerge (one thread: the mesh is the same from run to run only then);
#   scancalib on the scan's chessboard photographs;
#   scanreport on the reconstruction and the model.
#   scripts/compare-builds.sh REF_BUILD NEW_BUILD [scansim options]
set -euo pipefail
ref=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ref/tools/scansim" "$work/scan" --calibration "$@" >"$work/scansim-ref.out" 2>/dev/null
"$new/tools/scansim" "$work/scan-new" --calibration "$@" >"$work/scansim-new.out" 2>/dev/null
status=0
# The simulator's scan of both builds (its printed lines name its folder, so
# the folder's name is taken out before they are compared).
sed "s|$work/scan-new|SCAN|g" "$work/scansim-new.out" >"$work/scansim-new.txt"
sed "s|$work/scan|SCAN|g" "$work/scansim-ref.out" >"$work/scansim-ref.txt"
cmp -s "$work/scansim-ref.txt" "$work/scansim-new.txt" || { echo "compare-builds: scansim.out differs" >&2; status=1; }
if ! diff -rq "$work/scan" "$work/scan-new" >&2; then status=1; fi
# run NAME FOLDER COMMAND...: standard output and exit status of COMMAND, run in FOLDER, kept as NAME.out / NAME.rc
run() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && "$@" >"$top/$name.out" 2>/dev/null; echo $? >"$top/$name.rc") || true
}
for b in ref new; do
  build=$ref
  [ "$b" = new ] && build=$new
  top=$work/$b
  mkdir -p "$top/transV0" "$top/output" "$top/masked/transV0" "$top/masked/output" "$top/calibration"
  ln -s "$work/scan/cavalo" "$top/cavalo"
  ln -s "$work/scan/cavalo" "$top/masked/cavalo"
  for d in transV0 masked/transV0; do
    cp "$work/scan/transV0/cam1.txt" "$work/scan/transV0/cam2.txt" "$work/scan/truth/turntable.txt" "$top/$d/"
    # A scan simulated with --lens has its lens files: stripecode undoes the
    # lens, scanmerge samples the colours through it.
    for l in lens1.txt lens2.txt; do
      if [ -f "$work/scan/transV0/$l" ]; then cp "$work/scan/transV0/$l" "$top/$d/"; fi
    done
  done
  run stripecode "$top/transV0" "$build/stripecode/stripecode"
  run stereomatch "$top/output" "$build/stereomatch/stereomatch"
  run scanmerge "$top/output" "$build/model/scanmerge" --threads 1
  run stripecode-masks "$top/masked/transV0" "$build/stripecode/stripecode" --mask-images
  run stereomatch-dense "$top/masked/output" "$build/stereomatch/stereomatch" --dense
  run scancalib "$top" "$build/calib/scancalib" "$work/scan/calib" calibration
  run scanreport "$top" "$build/tools/scanreport" "$work/scan" "$top/output"
done
for f in stripecode stereomatch scanmerge stripecode-masks stereomatch-dense scancalib scanreport; do
  for e in out rc; do
    cmp -s "$work/ref/$f.$e" "$work/new/$f.$e" || { echo "compare-builds: $f.$e differs" >&2; status=1; }
  done
done
for d in transV0 output masked/transV0 masked/output calibration; do
  if ! diff -rq "$work/ref/$d" "$work/new/$d" >&2; then status=1; fi
done
n=$(cd "$work/new" && find transV0 output masked calibration -type f | wc -l)
[ "$status" -eq 0 ] && echo "compare-builds: identical ($n files, console text and exit statuses)" >&2
exit "$status"
