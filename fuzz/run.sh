#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time.
#
#   fuzz/run.sh [seconds per target] [target...]
#
# Targets: receiver, datafile (default: both).  Default time: 60 s each.
# Environment:
#   ZOR_FUZZ_BUILD  build folder (default: build-fuzz in the source tree)
#   ZOR_FUZZ_JOBS   parallel fuzzing processes per target (default: 1)
#
# Inputs found on the way are kept in <build>/fuzz-work/<target>/corpus
# (the seed corpus in fuzz/corpus/<target> is only read).  Exits non-zero
# when a target crashes, leaks, times out or runs out of memory, and prints
# where the input that did it was written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(receiver datafile)
build=${ZOR_FUZZ_BUILD:-$root/build-fuzz}
jobs=${ZOR_FUZZ_JOBS:-1}

case $seconds in
  '' | *[!0-9]*) echo "fuzz/run.sh: the time must be a number of seconds, not '$seconds'" >&2; exit 2 ;;
esac

"$root/scripts/install-deps"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOR_SANITIZE=ON -DZOR_BUILD_FUZZ=ON -DZOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

failed=0
for target in "${targets[@]}"; do
  work=$build/fuzz-work/$target
  rm -rf "$work/artifacts" "$work"/fuzz-*.log
  mkdir -p "$work/corpus" "$work/artifacts"
  options=(
    -max_total_time="$seconds"
    -timeout=10            # seconds for one input
    -rss_limit_mb=2048
    -close_fd_mask=3       # the target's own output; reports still show
    -print_final_stats=1
    -artifact_prefix="$work/artifacts/"
  )
  case $target in
    receiver) options+=(-dict="$root/fuzz/receiver.dict") ;;
    # The reader allocates no more than the bytes can hold.
    datafile) options+=(-malloc_limit_mb=64) ;;
  esac
  if ((jobs > 1)); then
    options+=(-fork="$jobs" -ignore_crashes=0)
  fi

  echo "== fuzz_$target for ${seconds}s"
  status=0
  (cd "$work" && "$build/fuzz/fuzz_$target" "${options[@]}" \
     "$work/corpus" "$root/fuzz/corpus/$target" </dev/null) || status=$?
  if ((status != 0)); then
    failed=1
    echo "== fuzz_$target FAILED (exit code $status)"
    found=0
    for input in "$work"/artifacts/*; do
      [ -e "$input" ] || continue
      found=1
      echo "crash input: $input"
    done
    ((found)) || echo "no input was written; see the report above"
  else
    echo "== fuzz_$target: no failure"
  fi
done
exit "$failed"
