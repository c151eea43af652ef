#!/usr/bin/env bash
# Configures and builds the project into ${QUILLARY_BUILD_DIR:-build}.
# QUILLARY_WERROR=ON turns warnings into errors; QUILLARY_SANITIZE=ON builds with ASan and UBSan.
set -euo pipefail
. "$(dirname "$0")/common.sh"
cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUILLARY_WERROR="${QUILLARY_WERROR:-OFF}" \
  -DQUILLARY_SANITIZE="${QUILLARY_SANITIZE:-OFF}" \
  -DQUILLARY_BENCH="${QUILLARY_BENCH:-ON}" >/dev/null
cmake --build "$build" -j "$jobs"
