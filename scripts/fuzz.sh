#!/usr/bin/env bash
# Builds the libFuzzer targets (only them) with clang 19 into ${QUILLARY_BUILD_DIR:-build-fuzz}
# and replays each over its committed seeds and reproducers, once each (-runs=0); the first
# crash, leak or undefined behaviour fails. Fuzz on with the binaries in <build>/fuzz/.
set -euo pipefail
QUILLARY_BUILD_DIR=${QUILLARY_BUILD_DIR:-build-fuzz}
. "$(dirname "$0")/common.sh"
"$root/scripts/install-deps.sh"
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DQUILLARY_FUZZ=ON >/dev/null
cmake --build "$build" --target quillary_fuzzers -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
