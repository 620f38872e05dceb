#!/usr/bin/env bash
# Runs two builds' stripecode and stereomatch (no flags) on the same simulated
# scan and compares everything they write: standard output, exit status and
# every output file.  Shows that a change keeps the programs' behaviour.
#   scripts/compare-builds.sh REF_BUILD NEW_BUILD [scansim options]
set -euo pipefail
ref=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ref/tools/scansim" "$work/scan" "$@" >/dev/null 2>&1
status=0
for b in ref new; do
  build=$ref
  [ "$b" = new ] && build=$new
  mkdir -p "$work/$b/transV0" "$work/$b/output"
  ln -s "$work/scan/cavalo" "$work/$b/cavalo"
  cp "$work/scan/transV0/cam1.txt" "$work/scan/transV0/cam2.txt" "$work/$b/transV0/"
  (cd "$work/$b/transV0" && "$build/stripecode/stripecode" >"../stripecode.out" 2>/dev/null; echo $? >"../stripecode.rc")
  (cd "$work/$b/output" && "$build/stereomatch/stereomatch" >"../stereomatch.out" 2>/dev/null; echo $? >"../stereomatch.rc") || true
done
for f in stripecode.out stripecode.rc stereomatch.out stereomatch.rc; do
  cmp -s "$work/ref/$f" "$work/new/$f" || { echo "compare-builds: $f differs" >&2; status=1; }
done
for d in transV0 output; do
  if ! diff -rq "$work/ref/$d" "$work/new/$d" >&2; then status=1; fi
done
n=$(ls "$work/new/transV0" "$work/new/output" | wc -l)
[ "$status" -eq 0 ] && echo "compare-builds: identical ($n files, console text and exit statuses)" >&2
exit "$status"
