#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite with ctest.
set -euo pipefail
. "$(dirname "$0")/common.sh"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
