#!/usr/bin/env bash
# Whole-run timing of both programs against their I/O floors on a simulated
# scan.  In every round it runs, one after the other: stripecode,
# io_floor_stripecode (the same 144 loads and 48 saves, nothing computed),
# the same with --raw (plain read() and write() of the same bytes),
# stereomatch, io_floor_stereomatch (the same 24 loads and the same output
# bytes) and the same with --raw; it prints the medians of the rounds, each
# program's ratio to both floors, the peak memory, the thread count and the
# machine's core count.
#
#   scripts/bench-run.sh [-b BUILD] [-w WORK] [-s WxH] [-n ROUNDS] [-t THREADS] [-N]
#     -b  build tree (default build-perf in the project root; configured if needed)
#     -w  folder for scans and runs (default BUILD/bench-run)
#     -s  scan size (default 1024x768)
#     -n  timed rounds, at least 3 (default 5); one untimed round comes first
#     -t  worker threads of stripecode, its floor and stereomatch (default: nproc)
#     -N  do not build
# The last line, "bench-run: W H threads ...", holds the figures for scripts
# (the raw floors last).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-lib.sh"
build=$root/build-perf
work=
size=1024x768
rounds=5
threads=$(nproc)
do_build=1
bench_options "b:w:s:n:t:N" 2,16 "$@"
bench_check_settings bench-run
work=${work:-$build/bench-run}

if [ "$do_build" = 1 ]; then bench_build "$build" "$root" stripecode stereomatch scansim io_floor_stripecode io_floor_stereomatch; fi
stripecode=$build/stripecode/stripecode
stereomatch=$build/stereomatch/stereomatch
floor_s=$build/bench/io_floor_stripecode
floor_m=$build/bench/io_floor_stereomatch
scansim=$build/tools/scansim

scan=$work/scan_${width}x${height}
bench_simulated_scan "$scansim" "$scan"

# Reference outputs: the decoder's images (the Vertical ones go to
# transV0/, where the reconstruction reads them) and the reconstruction's files.
run_timed "$scan/ref-decode" 0 "$stripecode" --threads "$threads"
cp "$scan/ref-decode/"*Vertical.bmp "$scan/transV0/"
run_timed "$scan/ref-recon" 1 "$stereomatch" --threads "$threads"

same_files() {  # same_files A B: A and B hold the same output files, byte for byte
  local f n=0
  for f in "$1"/*; do
    cmp -s "$f" "$2/$(basename "$f")" || { echo "bench-run: $f differs from $2" >&2; exit 1; }
    n=$((n + 1))
  done
  [ "$n" -gt 0 ] || { echo "bench-run: no output in $1" >&2; exit 1; }
  [ "$n" = "$(ls "$2" | wc -l)" ] || { echo "bench-run: $1 and $2 hold different files" >&2; exit 1; }
}

declare -a t_sc t_fs t_sm t_fm m_sc m_sm t_rs t_rm
for ((r = 0; r <= rounds; r++)); do
  run_timed "$scan/run-stripecode" 0 "$stripecode" --threads "$threads"; a=$secs; ma=$peak_kb
  run_timed "$scan/run-floor-stripecode" 0 "$floor_s" --threads "$threads"; b=$secs
  run_timed "$scan/run-raw-stripecode" 0 "$floor_s" --raw --threads "$threads"; e=$secs
  run_timed "$scan/run-stereomatch" 1 "$stereomatch" --threads "$threads"; c=$secs; mc=$peak_kb
  run_timed "$scan/run-floor-stereomatch" 0 "$floor_m" --reference "$scan/ref-recon"; d=$secs
  run_timed "$scan/run-raw-stereomatch" 0 "$floor_m" --raw --reference "$scan/ref-recon"; f=$secs
  [ "$r" = 0 ] && continue  # the untimed round fills the page cache
  t_sc+=("$a") t_fs+=("$b") t_sm+=("$c") t_fm+=("$d") m_sc+=("$ma") m_sm+=("$mc") t_rs+=("$e") t_rm+=("$f")
  echo "bench-run: round $r: stripecode $a s, floor $b s, raw $e s; stereomatch $c s, floor $d s, raw $f s" >&2
done
# The timed runs wrote what the reference runs wrote.
same_files "$scan/run-stripecode" "$scan/ref-decode"
same_files "$scan/run-stereomatch" "$scan/ref-recon"
same_files "$scan/run-floor-stereomatch" "$scan/ref-recon"

sc=$(median "${t_sc[@]}") fs=$(median "${t_fs[@]}") sm=$(median "${t_sm[@]}") fm=$(median "${t_fm[@]}")
rs=$(median "${t_rs[@]}") rm=$(median "${t_rm[@]}")
msc=$(median "${m_sc[@]}") msm=$(median "${m_sm[@]}")
awk -v w="$width" -v h="$height" -v t="$threads" -v cores="$(nproc)" -v n="$rounds" \
    -v sc="$sc" -v fs="$fs" -v sm="$sm" -v fm="$fm" -v msc="$msc" -v msm="$msm" -v rs="$rs" -v rm="$rm" 'BEGIN {
  printf "machine: %d cores; threads: %d; scan %dx%d (%.2f MP), 12 rotations; medians of %d rounds\n", cores, t, w, h, w * h / 1e6, n
  printf "  stripecode            %8.3f s   peak %7.1f MiB (64 + 12 x %d = %d MiB)\n", sc, msc / 1024, t, 64 + 12 * t
  printf "  io_floor_stripecode   %8.3f s\n", fs
  printf "  stripecode / floor    %8.2f     (target <= 1.5)\n", sc / fs
  printf "  raw floor (read/write)%8.3f s\n", rs
  printf "  stripecode / raw      %8.2f     (target <= 1.2 on 4 threads)\n", sc / rs
  printf "  stereomatch           %8.3f s   peak %7.1f MiB\n", sm, msm / 1024
  printf "  io_floor_stereomatch  %8.3f s\n", fm
  printf "  stereomatch / floor   %8.2f     (target <= 1.5)\n", sm / fm
  printf "  raw floor (read/write)%8.3f s\n", rm
  printf "  stereomatch / raw     %8.2f     (target <= 3)\n", sm / rm
  printf "bench-run: %d %d %d %d %.4f %.4f %.3f %.1f %.4f %.4f %.3f %.1f %.4f %.4f\n", w, h, t, cores, sc, fs, sc / fs, msc / 1024, sm, fm, sm / fm, msm / 1024, rs, rm
}'
