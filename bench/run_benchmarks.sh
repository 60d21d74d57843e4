#!/usr/bin/env bash
# Whole-process benchmark of zor2dat on generated logs, beside base64 -d and
# cat on files of the same size (see docs/performance.md).
#
#   bench/run_benchmarks.sh [-B BUILD_DIR] [-R REFERENCE_BUILD] [-n RUNS] [-k] [SIZE_MB ...]
#
#   -B BUILD_DIR  a build made with -DZOR_BUILD_BENCH=ON (default: build)
#   -R REFERENCE_BUILD
#                 another such build (an earlier version, say): its receiver
#                 alone is timed in the same loop, as the row "reference-alone"
#   -n RUNS       timed runs of every command (default: 5); the median counts
#   -k            keep the generated inputs (their folder is printed)
#   SIZE_MB       sizes of the logs in MB of 10^6 bytes (default: 10 100)
#
# For every size and both framings (raw, line-prefix) it times
#   receiver alone   zor2dat -s -i LOG with a libzorhost.so that does nothing
#   receiver+library zor2dat -s -i LOG with the real library, ZOR_DATA_PATH
#                    a fresh temporary folder for every run
#   base64 -d        on a base64 file of the same size
#   cat              cat LOG > /dev/null
# (and with -R the reference build's receiver alone, in the same loop)
# and prints the median wall time, the throughput in MB/s, the peak resident
# memory, the ratio of each row's throughput to base64 -d's, and the ratio of
# each row's time to the receiver alone's on the same log (for the receiver
# with the real library: what the datafile updates cost end to end).
# Inputs live in a temporary folder (TMPDIR), never in the source tree.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
reference=
runs=5
keep=0
while getopts "B:R:n:k" option; do
  case $option in
    B) build=$OPTARG ;;
    R) reference=$OPTARG ;;
    n) runs=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
((${#sizes[@]})) || sizes=(10 100)
build_dir=$(cd "$build" 2>/dev/null && pwd) || { echo "no build folder $build" >&2; exit 1; }
build=$build_dir
if [ -n "$reference" ]; then
  reference=$(cd "$reference" 2>/dev/null && pwd) || { echo "no build folder $reference" >&2; exit 1; }
  for needed in "$reference/src/zor2dat" "$reference/bench/null_host/libzorhost.so.1"; do
    [ -e "$needed" ] || { echo "missing $needed in the reference build" >&2; exit 1; }
  done
fi

receiver=$build/src/zor2dat
make_input=$build/bench/zor_make_input
null_host=$build/bench/null_host
for needed in "$receiver" "$make_input" "$null_host/libzorhost.so.1"; do
  if [ ! -e "$needed" ]; then
    echo "missing $needed: build with -DZOR_BUILD_BENCH=ON first" >&2
    exit 1
  fi
done
time_tool=/usr/bin/time
if [ ! -x "$time_tool" ]; then
  echo "note: $time_tool is missing (Debian package 'time'); peak memory is not measured" >&2
  time_tool=
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zor_bench.XXXXXX")
if ((keep)); then
  echo "inputs kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/cwd" "$work/data"

# Runs one command (its arguments), appending "<seconds> <peak kB>" to the
# file named first.  Standard output goes to /dev/null; standard error, and
# any exit code but 0, end the benchmark: the inputs must parse cleanly.
measure() {
  local into=$1
  shift
  local start end rss=0
  start=$(date +%s%N)
  if [ -n "$time_tool" ]; then
    "$time_tool" -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "failed: $* (see below)" >&2; cat "$work/stderr.txt" >&2; exit 1; }
    end=$(date +%s%N)
    rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
  else
    "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "failed: $* (see below)" >&2; cat "$work/stderr.txt" >&2; exit 1; }
    end=$(date +%s%N)
  fi
  if [ -s "$work/stderr.txt" ]; then
    echo "unexpected error output from: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  echo "$(( (end - start) / 1000 )) $rss" >>"$into"
}

# Median of the first column (microseconds), the spread of the runs around
# it ((slowest - fastest) / median, in %) and the largest second column.
summarise() {
  sort -n "$1" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { n = NR; med = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
          spread = med > 0 ? 100 * (t[n] - t[1]) / med : 0
          printf "%d %.0f %d\n", med, spread, m }'
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "$(awk '/MemTotal/ { printf "%.1f GB", $2 / 1e6 }' /proc/meminfo) memory"
echo "runs per command: $runs (median shown); MB = 10^6 bytes"
printf '\n%-6s %-8s %-17s %9s %7s %9s %9s  %-12s %s\n' size framing command "median s" spread "MB/s" \
  "peak kB" "vs base64 -d" "time / alone"

for size in "${sizes[@]}"; do
  for framing in raw prefix; do
    log=$work/log-$framing-${size}MB.txt
    b64=$work/base64-$framing-${size}MB.txt
    "$make_input" --framing "$framing" --size "${size}M" "$log" >/dev/null
    bytes=$(stat -c %s "$log")
    # base64 wraps at 76 characters: 77 bytes a line, for 57 bytes of data.
    head -c $((bytes / 77 * 57)) /dev/urandom | base64 >"$b64"
    b64_bytes=$(stat -c %s "$b64")
    cat "$log" "$b64" >/dev/null  # both files in the page cache

    rm -f "$work"/t-*
    for ((run = 0; run < runs; run++)); do
      # env runs the receiver in place (no shell around it to time or to count).
      measure "$work/t-alone" env -C "$work/cwd" LD_LIBRARY_PATH="$null_host" "$receiver" -s -i "$log"
      if [ -n "$reference" ]; then
        measure "$work/t-reference" env -C "$work/cwd" LD_LIBRARY_PATH="$reference/bench/null_host" \
          "$reference/src/zor2dat" -s -i "$log"
      fi
      measure "$work/t-library" env ZOR_DATA_PATH="$work/data" "$receiver" -s -i "$log"
      rm -rf "$work/data" && mkdir "$work/data"
      measure "$work/t-base64" base64 -d "$b64"
      measure "$work/t-cat" cat "$log"
    done
    if [ -n "$(ls -A "$work/cwd")" ]; then
      echo "the receiver alone wrote files: the do-nothing library was not loaded" >&2
      exit 1
    fi

    read -r b64_us _ _ < <(summarise "$work/t-base64")
    read -r alone_us _ _ < <(summarise "$work/t-alone")
    b64_rate=$(awk -v b="$b64_bytes" -v t="$b64_us" 'BEGIN { printf "%.1f", b / t }')
    rows=(alone:receiver-alone)
    [ -z "$reference" ] || rows+=(reference:reference-alone)
    rows+=(library:receiver+library base64:"base64 -d" cat:cat)
    for row in "${rows[@]}"; do
      file=$work/t-${row%%:*}
      read -r us spread rss < <(summarise "$file")
      n=$bytes
      [ "${row%%:*}" = base64 ] && n=$b64_bytes
      rate=$(awk -v b="$n" -v t="$us" 'BEGIN { printf "%.1f", b / t }')
      ratio=$(awk -v r="$rate" -v b="$b64_rate" 'BEGIN { printf "%.2fx", r / b }')
      vs_alone=$(awk -v t="$us" -v a="$alone_us" 'BEGIN { printf "%.2fx", t / a }')
      [ -n "$time_tool" ] || rss=n/a
      printf '%-6s %-8s %-17s %9.3f %6s%% %9s %9s  %-12s %s\n' "${size}MB" "$framing" "${row#*:}" \
        "$(awk -v t="$us" 'BEGIN { print t / 1e6 }')" "$spread" "$rate" "$rss" "$ratio" "$vs_alone"
    done
  done
done
