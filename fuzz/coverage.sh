#!/usr/bin/env bash
# Reports the source coverage that the fuzz corpora reach: the seed corpus
# in fuzz/corpus/<target>, plus what fuzz/run.sh has found so far.
#
#   fuzz/coverage.sh [target...]        (default: receiver datafile)
#
# Environment:
#   ZOR_FUZZ_BUILD           the build folder of fuzz/run.sh (default: build-fuzz)
#   ZOR_FUZZ_COVERAGE_BUILD  where to build with coverage (default: build-fuzz-coverage)
# Prints llvm-cov's report per file; the full line view is one
# `llvm-cov-14 show` away (the command is printed at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
((${#targets[@]})) || targets=(receiver datafile)
work=${ZOR_FUZZ_BUILD:-$root/build-fuzz}/fuzz-work
build=${ZOR_FUZZ_COVERAGE_BUILD:-$root/build-fuzz-coverage}
flags="-fprofile-instr-generate -fcoverage-mapping"

"$root/scripts/install-deps"
if ! command -v llvm-cov-14 >/dev/null || ! command -v llvm-profdata-14 >/dev/null; then
  echo "fuzz/coverage.sh needs llvm-cov-14 and llvm-profdata-14 (Debian package llvm-14)" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOR_SANITIZE=ON -DZOR_BUILD_FUZZ=ON -DZOR_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

for target in "${targets[@]}"; do
  folders=("$root/fuzz/corpus/$target")
  [ -d "$work/$target/corpus" ] && folders+=("$work/$target/corpus")
  profiles=$build/profiles/$target
  rm -rf "$profiles"
  mkdir -p "$profiles"
  # -runs=0: run every corpus file once, mutate nothing.
  LLVM_PROFILE_FILE="$profiles/%p.profraw" \
    "$build/fuzz/fuzz_$target" -runs=0 -close_fd_mask=3 "${folders[@]}" </dev/null 2>&1 |
    grep -E 'files found|INITED' || true
  llvm-profdata-14 merge -o "$profiles/merged.profdata" "$profiles"/*.profraw

  objects=("$build/fuzz/fuzz_$target" -object "$build/hostlib/libzorhost.so")
  sources=("$root/hostlib/src")
  [ "$target" = receiver ] && sources=("$root/src" "${sources[@]}")
  echo "== fuzz_$target: coverage of ${folders[*]}"
  llvm-cov-14 report "${objects[@]}" -instr-profile="$profiles/merged.profdata" "${sources[@]}"
  echo "line view: llvm-cov-14 show ${objects[*]} -instr-profile=$profiles/merged.profdata ${sources[*]}"
done
