#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: when everything is present, apt is not touched at all.
set -euo pipefail

packages=(
  cmake g++ ninja-build make pkg-config file
  libopencv-imgcodecs-dev                 # image codecs behind the image layer
  libopencv-calib3d-dev libopencv-imgproc-dev  # chessboard corners and camera calibration (scancalib)
  libglfw3-dev libgl-dev libglu1-mesa-dev # point-cloud view
  libgl1-mesa-dri xvfb xauth              # software OpenGL on a virtual display for the view's tests
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev                            # command-line flags
  libeigen3-dev                           # independent oracle for the geometry tests
  libopen3d-dev                           # scanmerge: normals, filters, Poisson mesh, the model's views
  libembree-dev                           # scansim: ray casting on a mesh object
  imagemagick                             # independent image reader for the image tests
  clang libclang-rt-14-dev libomp-14-dev  # libFuzzer targets, LeakSanitizer runtime, OpenMP for clang
  time                                    # peak memory of whole runs (scripts/bench-run.sh)
  libcairo2-dev                           # stripescan init: the printable chessboard as PDF
  poppler-utils                           # independent PDF reader for stripescan's tests
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present" >&2
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
