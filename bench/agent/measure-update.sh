#!/usr/bin/env bash
# Measures whole updates of the built agent (--headless --once) against the development server
# on loopback, side by side with the floor program (bench/floor: the least work for the same
# result), interleaved in one run: for 20 x 100 KB, 60 x 300 KB, 200 x 100 KB, 1000 x 10 KB, one
# signature of 30 MB and 60 x 300 KB of entity-heavy text, fresh (empty store) and steady (the
# store holds every signature), into the sandbox store and into a Thunderbird profile. Each time
# runs to the end of the last descendant (the script object closes the store after the agent has
# exited); ratios are of the times beyond the one-second pause both wait. Also the agent's own
# peak resident memory against the answer's bytes on the wire, and its idle resident memory and
# wake-ups 5 s after a 60 x 300 KB update, headless and with Qt (offscreen). Every figure is
# printed beside its target; median of 5 (QUILLARY_BENCH_RUNS).
# Targets: sandbox <= 2.0 x the floor fresh and steady; Thunderbird <= 3.0 x the floor fresh and
# <= 2.0 x steady; peak RSS <= 8 MB + 1.5 x the wire bytes; idle RSS <= 10 MB headless, <= 40 MB
# Qt; no wake-ups idle.
# Usage: bench/agent/measure-update.sh [BUILD_DIR]   (default: build; needs -DQUILLARY_BENCH=ON)
set -euo pipefail
. "$(dirname "$0")/common.sh"
start_update_bench quillary-bench
[ -x "$build/bench/quillary-floor" ] || { echo "build with -DQUILLARY_BENCH=ON for bench/quillary-floor" >&2; exit 1; }
python3 "$(dirname "$0")/measure_update.py" "$build" "$work" "$devserver_port"
