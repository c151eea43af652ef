#!/usr/bin/env bash
# Measures whole updates of the built agent (--headless --once) into Evolution, side by side with
# the sandbox store, interleaved in one run against the development server on loopback: through
# evolution-data-server's registry on a private session bus (running already, as in the user's
# session) for 20, 200 and 400 x 100 KB, and in the file mode (no bus) for 1000 x 10 KB, also
# with 1000 more processes of the same user on the host. Fresh (no signature of the agent's) and
# steady (every signature held); times are beyond the protocol's one-second pause and run to the
# end of the last descendant. Median of 5 (QUILLARY_BENCH_RUNS).
# Targets: registry steady <= 2 x the sandbox's, fresh <= 10 x, both linear from 20 to 400
# signatures (the time per signature at 400 <= 1.5 x that at 20); file mode <= 3 x the sandbox's
# fresh and steady, with and without the extra processes.
# Usage: bench/agent/measure-evolution.sh [BUILD_DIR]
set -euo pipefail
. "$(dirname "$0")/common.sh"
start_update_bench quillary-bench-evolution
python3 "$(dirname "$0")/measure_evolution.py" "$build" "$work" "$devserver_port"
