#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [DIR [extra cmake args]]
# DIR defaults to build/ in the project root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja "$@" >&2
cmake --build "$dir" -j "$(nproc)" >&2
