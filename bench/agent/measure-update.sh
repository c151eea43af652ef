#!/usr/bin/env bash
# Measures whole updates of the built agent (--headless --once) against the development server
# on loopback, with realistic assignments: signatures of 100 and 300 KB with embedded images.
# For 20 x 100 KB, 60 x 300 KB and 200 x 100 KB it reports
#   - the wall time beyond the one-second pause the protocol prescribes, for a fresh update (empty
#     mail store) and a steady one (the store holds every signature already), median of 3;
#   - the bytes the script object writes to storage in a steady update (from the kernel's count of
#     the script-object processes, read when they end);
#   - the agent's peak resident memory against the answer's size on the wire.
# Targets: 60 x 300 KB <= 0.5 s fresh and steady, 200 x 100 KB <= 1.5 s; a steady update writes
# < 1 MB; peak resident memory <= 2.5 x the answer's bytes on the wire.
# Usage: bench/agent/measure-update.sh [BUILD_DIR]   (default: build)
set -euo pipefail
. "$(dirname "$0")/../../scripts/common.sh"
build=${1:-$build}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillary-bench-XXXXXX")
devserver_pid=""
cleanup() {
  if [ -n "$devserver_pid" ]; then kill -TERM "$devserver_pid" 2>/dev/null || true; wait "$devserver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$(dirname "$0")/update_assignments.py" "$work/data"
start_devserver "$work/data" "$work/reports" "$work/server"
python3 "$(dirname "$0")/measure_update.py" "$build" "$work" "$devserver_port"
