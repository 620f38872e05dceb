# Shared by the whole-run benchmark scripts (sourced, not run).

# Parses the script's options ("$@") with getopts LETTERS: the common ones set
# build (-b, made absolute), work (-w), size (-s), rounds (-n), threads (-t)
# and do_build=0 (-N); any other letter of LETTERS goes to the script's own
# function bench_option LETTER VALUE, which returns non-zero for a letter it
# does not take.  An unknown option prints lines USAGE (sed's "2,16" form)
# of the script and exits 2.
bench_options() {
  local letters=$1 usage=$2 opt OPTARG OPTIND=1
  shift 2
  while getopts "$letters" opt; do
    case $opt in
      b) build=$(realpath -m "$OPTARG") ;;
      w) work=$(realpath -m "$OPTARG") ;;
      s) size=$OPTARG ;;
      n) rounds=$OPTARG ;;
      t) threads=$OPTARG ;;
      N) do_build=0 ;;
      *)
        if [ "$opt" = "?" ] || ! declare -F bench_option >/dev/null || ! bench_option "$opt" "${OPTARG-}"; then
          sed -n "${usage}p" "$0" >&2
          exit 2
        fi ;;
    esac
  done
}

# Checks the common settings $size (WxH), $rounds and $threads and that
# /usr/bin/time is there; sets $width and $height.  $1: the script's name
# for the messages (kept in $bench_name for run_timed's).
bench_check_settings() {
  local name=$1
  bench_name=$name
  [[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "$name: -s wants WxH" >&2; exit 2; }
  width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
  [[ $rounds =~ ^[0-9]+$ && $rounds -ge 3 ]] || { echo "$name: -n wants 3 or more" >&2; exit 2; }
  [[ $threads =~ ^[0-9]+$ && $threads -ge 1 ]] || { echo "$name: -t wants a count" >&2; exit 2; }
  [ -x /usr/bin/time ] || { echo "$name: /usr/bin/time missing (package time)" >&2; exit 2; }
}

# Simulates a $width x $height scan with the simulator $1 into folder $2,
# unless a finished one is there already ($2/.complete); progress on
# standard error.
bench_simulated_scan() {
  local scansim=$1 scan=$2
  [ -f "$scan/.complete" ] && return 0
  echo "$bench_name: simulating a ${width}x${height} scan in $scan" >&2
  mkdir -p "$scan"
  "$scansim" "$scan" --width "$width" --height "$height" >&2
  touch "$scan/.complete"
}

# Makes a run folder $1/NAME for each NAME that follows, beside the scan
# $1/scan: its transV0/ with the scan's two calibration files, an empty
# output/, and cavalo/ pointing at the scan's photographs.
bench_run_folders() {
  local work=$1 name
  shift
  for name in "$@"; do
    mkdir -p "$work/$name/transV0" "$work/$name/output"
    ln -s "$work/scan/cavalo" "$work/$name/cavalo"
    cp "$work/scan/transV0/cam1.txt" "$work/scan/transV0/cam2.txt" "$work/$name/transV0/"
  done
}

# Configures the build tree $1 from the project root $2 when it has no
# build files yet, then builds the targets that follow (progress on
# standard error).
bench_build() {
  local build=$1 root=$2
  shift 2
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >&2
  local jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
  cmake --build "$build" -j "$jobs" --target "$@" >&2
}

# Runs "$@" in folder $1 (emptied first) with /usr/bin/time; $2 is the
# expected exit status (another one ends the script).  Sets secs and peak_kb.
run_timed() {
  local dir=$1 want=$2
  shift 2
  rm -rf "$dir" && mkdir -p "$dir"
  local t0 t1 status=0
  t0=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f %M -o "$dir/.peak" "$@" >"$dir/.out" 2>"$dir/.err") || status=$?
  t1=$(date +%s%N)
  if [ "$status" != "$want" ]; then
    echo "$bench_name: $* in $dir exited with $status, expected $want" >&2
    tail -5 "$dir/.err" >&2
    exit 1
  fi
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  peak_kb=$(tail -1 "$dir/.peak")
}

# The median of the numbers given (the mean of the middle two for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
