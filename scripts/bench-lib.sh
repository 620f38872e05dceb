# Shared by the whole-run benchmark scripts (sourced, not run).

# Checks the common settings $size (WxH), $rounds and $threads and that
# /usr/bin/time is there; sets $width and $height.  $1: the script's name
# for the messages.
bench_check_settings() {
  local name=$1
  [[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "$name: -s wants WxH" >&2; exit 2; }
  width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
  [[ $rounds =~ ^[0-9]+$ && $rounds -ge 3 ]] || { echo "$name: -n wants 3 or more" >&2; exit 2; }
  [[ $threads =~ ^[0-9]+$ && $threads -ge 1 ]] || { echo "$name: -t wants a count" >&2; exit 2; }
  [ -x /usr/bin/time ] || { echo "$name: /usr/bin/time missing (package time)" >&2; exit 2; }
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
