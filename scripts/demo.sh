#!/usr/bin/env bash
# The main job on a built-in scan, from a fresh machine:
#   scripts/demo.sh [SCAN_DIR] [--force] [--no-build] [--dense] [scansim options...]
#   scripts/demo.sh --help
# installs what is missing, builds, simulates the default scan into SCAN_DIR
# (default ./work/scan, or $SCAN_DIR) with its chessboard photographs,
# calibrates the rig from them with scancalib (the true files stay in truth/),
# decodes it with stripecode, reconstructs it with stereomatch and the
# recovered calibration, merges the rotations into one model with scanmerge
# (with a picture of it), prints the accuracy table (with the calibration's
# errors and the model's figures) and says where every output is.  Progress
# goes to standard error; the table and the list of outputs to standard
# output.  Extra arguments go to scansim; --rotations, --step and --object go
# to stripecode, stereomatch and scanmerge too, so they read the scan scansim
# wrote.  stripecode decodes with --mask contrast (the same images as the
# default mask on a clean scan, and usable ones from a noisy camera) and
# --subpixel precise, stereomatch with --precise.  With --dense the model is
# made of a point at every coded pixel instead: stripecode decodes with
# --mask contrast --mask-images (the plain crossing) and stereomatch runs
# with --dense, as the scene matrix's dense mode measures them.  Both
# stripecode and stereomatch run with --strict: a skipped set or rotation
# stops the demo.
#
# Nothing is deleted before everything is checked: the folder must be new,
# empty, or one an earlier demo made (it holds the marker file
# .stripescan-demo and nothing but the demo's outputs); --force takes any
# folder (still only the demo's own outputs there are replaced).  The scan is
# simulated into a fresh folder inside SCAN_DIR first, so a bad scansim
# option fails before the earlier outputs are touched.  --no-build uses the
# programs already in the build tree (no package check, no build).
# Examples:
#   scripts/demo.sh                                   # the default clean scan
#   scripts/demo.sh /tmp/scan --rotations 4 --step 90 # four views 90 degrees apart
#   scripts/demo.sh /tmp/scan --noise 2 --blur 0.8    # a noisy, slightly blurred camera
#   scripts/demo.sh /tmp/scan --dense                 # the model from the dense points
# $BUILD_DIR picks the build tree (default ./build).
# Exit status: 0 done, 1 a step failed, 2 a refused folder or argument.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,/^# Exit status/{s/^# \{0,1\}//;p}' "$0"
}
say() { echo "demo: $*" >&2; }

scan=${SCAN_DIR:-$root/work/scan}
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  scan=$1
  shift
fi
build=${BUILD_DIR:-$root/build}
force=0
no_build=0
# The decoding and the reconstruction: boundary points by the precise
# crossing, or (--dense) a point at every coded pixel.
decode=(--mask contrast --subpixel precise)
match=(--precise)
# The scan's layout flags, passed on to the three programs; the demo's own
# flags are taken out, the rest goes to scansim.
layout=()
object=Cavalo
args=()
given=("$@")
for ((i = 0; i < ${#given[@]}; i++)); do
  case ${given[i]} in
    -h | --help)
      usage
      exit 0
      ;;
    --force) force=1; continue ;;
    --no-build) no_build=1; continue ;;
    --dense) decode=(--mask contrast --mask-images); match=(--dense); continue ;;
    --rotations | --step | --object)
      layout+=("${given[i]}" "${given[i + 1]:-}")
      [ "${given[i]}" = --object ] && object=${given[i + 1]:-}
      args+=("${given[i]}")
      i=$((i + 1))
      [ $i -lt ${#given[@]} ] && args+=("${given[i]}")
      continue
      ;;
    --rotations=* | --step=*) layout+=("${given[i]}") ;;
    --object=*)
      layout+=("${given[i]}")
      object=${given[i]#--object=}
      ;;
  esac
  args+=("${given[i]}")
done

# What the demo writes into SCAN_DIR: only these are ever removed.
marker=.stripescan-demo
outputs=(cavalo transV0 truth output logs calib truecal report.txt cloud.png codes-cam1-000-vertical.png model.png)
if [ -e "$scan" ] || [ -L "$scan" ]; then
  if [ ! -d "$scan" ] || [ -L "$scan" ]; then
    say "$scan is not a folder; give a new or empty folder for the demo"
    exit 2
  fi
  foreign=()
  while IFS= read -r -d '' entry; do
    name=${entry##*/}
    case " ${outputs[*]} $marker " in
      *" $name "*) ;;
      *) case $name in .demo-new.*) ;; *) foreign+=("$name") ;; esac ;;
    esac
  done < <(find "$scan" -mindepth 1 -maxdepth 1 -print0)
  if [ $force -eq 0 ] && [ -n "$(ls -A "$scan")" ] && [ ! -f "$scan/$marker" ]; then
    say "$scan holds files the demo did not make (no $marker file there); give a new or empty folder, or add --force to replace the demo's outputs in it anyway"
    exit 2
  fi
  if [ $force -eq 0 ] && [ ${#foreign[@]} -gt 0 ]; then
    say "$scan holds files the demo did not make: ${foreign[*]}; move them away, or add --force (the demo replaces only its own outputs)"
    exit 2
  fi
fi

step_start=0
begin() { say "$1"; step_start=$(date +%s.%N); }
end() { say "  done in $(awk -v a="$step_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"; }

if [ $no_build -eq 0 ]; then
  begin "checking the packages (scripts/install-deps.sh)"
  "$root/scripts/install-deps.sh"
  end

  begin "building into $build (scripts/build.sh)"
  "$root/scripts/build.sh" "$build"
  end
fi
for exe in tools/scansim tools/scanreport tools/codeviz calib/scancalib stripecode/stripecode stereomatch/stereomatch model/scanmerge; do
  if [ ! -x "$build/$exe" ]; then
    say "missing $build/$exe$([ $no_build -eq 1 ] && echo " (build it, or leave out --no-build)" || echo " after the build")"
    exit 1
  fi
done

mkdir -p "$scan"
scan=$(cd "$scan" && pwd)
touch "$scan/$marker"
# Staging folders of runs that were killed go first.
find "$scan" -mindepth 1 -maxdepth 1 -name '.demo-new.*' -exec rm -rf {} +
fresh=$(mktemp -d "$scan/.demo-new.XXXXXX")
trap 'rm -rf "$fresh"' EXIT
mkdir -p "$fresh/logs"

begin "simulating the scan into $scan"
"$build/tools/scansim" "$fresh" --calibration "${args[@]}" 2> "$fresh/logs/scansim.log" || {
  cat "$fresh/logs/scansim.log" >&2
  say "scansim failed: nothing in $scan was changed"
  exit 1
}
tail -n 1 "$fresh/logs/scansim.log" >&2
# The new scan is complete: only now the earlier outputs go, so no output of
# an earlier run can pass for a result of this one.
for name in "${outputs[@]}"; do rm -rf "${scan:?}/$name"; done
for name in "$fresh"/*; do mv "$name" "$scan/"; done
end

begin "calibrating from the chessboard photographs: scancalib $scan/calib $scan/transV0"
set +e
"$build/calib/scancalib" "$scan/calib" "$scan/transV0" > "$scan/logs/scancalib.log" 2> "$scan/logs/scancalib.err"
status=$?
set -e
sed 's/^/  /' "$scan/logs/scancalib.log" >&2
if [ $status -ne 0 ]; then
  say "scancalib failed with status $status"
  exit 1
fi
end

begin "decoding the stripes: stripecode in $scan/transV0"
if ! (cd "$scan/transV0" && "$build/stripecode/stripecode" "${decode[@]}" --strict "${layout[@]}" > "$scan/logs/stripecode.log" \
  2> "$scan/logs/stripecode.err"); then
  say "stripecode did not decode every set:"
  grep Skipping "$scan/logs/stripecode.log" | head -n 5 >&2 || true
  tail -n 1 "$scan/logs/stripecode.err" >&2
  exit 1
fi
say "  $(tail -n 1 "$scan/logs/stripecode.err")"
end

begin "reconstructing: stereomatch in $scan/output"
mkdir -p "$scan/output"
snapshot=()
wrapper=()
if "$build/stereomatch/stereomatch" --help 2>&1 | grep -q -- '--snapshot'; then
  snapshot=(--snapshot "$scan/cloud.png")
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
    wrapper=(env LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
fi
set +e
(cd "$scan/output" && "${wrapper[@]}" "$build/stereomatch/stereomatch" "${match[@]}" --strict "${layout[@]}" "${snapshot[@]}" \
  > "$scan/logs/stereomatch.log" 2> "$scan/logs/stereomatch.err")
status=$?
set -e
# A complete run ends with status 1; 3 means only the snapshot failed, 4 that
# a rotation was skipped.
if [ $status -ne 1 ] && [ $status -ne 3 ]; then
  say "stereomatch failed with status $status:"
  tail -n 5 "$scan/logs/stereomatch.log" "$scan/logs/stereomatch.err" >&2
  exit 1
fi
[ $status -eq 3 ] && say "  the cloud snapshot could not be saved (see $scan/logs/stereomatch.err)"
say "  $(tail -n 1 "$scan/logs/stereomatch.err")"
end

begin "merging the rotations into one model: scanmerge in $scan/output"
set +e
(cd "$scan/output" && OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive} "${wrapper[@]}" "$build/model/scanmerge" \
  "${layout[@]}" --snapshot "$scan/model.png" > "$scan/logs/scanmerge.log" 2> "$scan/logs/scanmerge.err")
status=$?
set -e
# 0: the model was written; 3: only its picture failed.
if [ $status -ne 0 ] && [ $status -ne 3 ]; then
  say "scanmerge failed with status $status:"
  tail -n 5 "$scan/logs/scanmerge.log" "$scan/logs/scanmerge.err" >&2
  exit 1
fi
[ $status -eq 3 ] && say "  the model sheet could not be saved (see $scan/logs/scanmerge.err)"
say "  $(grep '^Points kept' "$scan/logs/scanmerge.log"); $(grep '^Mesh' "$scan/logs/scanmerge.log" || true)"
end

begin "measuring the accuracy against the simulator's truth"
set +e
"$build/tools/scanreport" "$scan" "$scan/output" > "$scan/report.txt" 2> "$scan/logs/scanreport.err"
status=$?
set -e
cat "$scan/logs/scanreport.err" >&2
if [ $status -ne 0 ]; then
  say "scanreport failed with status $status"
  exit 1
fi
# The same stripe codes reconstructed with the true calibration, for the
# comparison line below the table.
mkdir -p "$scan/truecal/transV0" "$scan/truecal/output"
cp "$scan/truth/cam1.txt" "$scan/truth/cam2.txt" "$scan/truecal/transV0/"
for f in "$scan"/transV0/"$object"\ Camera\ *; do ln -s "$f" "$scan/truecal/transV0/"; done
(cd "$scan/truecal/output" && "$build/stereomatch/stereomatch" "${match[@]}" "${layout[@]}" > /dev/null 2>&1) || true
"$build/tools/scanreport" "$scan" "$scan/truecal/output" 2> /dev/null |
  awk '$1 == "all" { printf "with the true calibration instead: %d points, median %.3f mm, p95 %.3f mm\n", $2, $4, $5 }' \
  >> "$scan/report.txt"
"$build/tools/codeviz" "$scan/transV0/$object Camera 1 Rotacao 000 Vertical.bmp" \
  "$scan/codes-cam1-000-vertical.png" || say "  no false-colour picture of the stripe codes"
end

cat "$scan/report.txt"
cat <<INFO

Outputs:
  photographs (simulated)  $scan/cavalo/$object {Positivo,Negativo} {1,2} Camera {1,2} Rotacao NNN {Vertical,Horizontal}.bmp
  chessboard photographs   $scan/calib/Board Camera {1,2} Pose PP.bmp, Turntable Camera {1,2} Rotacao AAA.bmp, board.txt
  calibration (recovered)  $scan/transV0/cam1.txt, cam2.txt, turntable.txt (scancalib's figures: $scan/logs/scancalib.log)
  calibration (true)       $scan/truth/cam1.txt, cam2.txt, turntable.txt
  stripe-code images       $scan/transV0/$object Camera {1,2} Rotacao NNN {Vertical,Horizontal}.bmp
  3D points per rotation   $scan/output/correspondencia NNN.txt (and .ply where stereomatch writes them)
  360° model: points       $scan/output/model_points.ply (normals, colours; MeshLab, CloudCompare, Open3D)
  360° model: mesh         $scan/output/model_mesh.ply
  pixel pairs (last rot.)  $scan/output/pontos_correspondentes.txt
  accuracy table           $scan/report.txt
  stripe codes, coloured   $scan/codes-cam1-000-vertical.png
INFO
if [ -f "$scan/model.png" ]; then
  echo "  model sheet              $scan/model.png"
fi
if [ -f "$scan/cloud.png" ]; then
  echo "  point-cloud snapshot     $scan/cloud.png"
fi
echo "  ground truth             $scan/truth/ (scene.txt, per-pixel points, exact boundary crossings)"
echo "  program logs             $scan/logs/"
