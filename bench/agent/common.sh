# Sourced by the update benchmarks (with the build folder as $1, or the default): the project's
# shared steps, and start_update_bench NAME, which makes a scratch folder $work (removed at the
# end, with the development server stopped), writes the assignments of update_assignments.py
# into it and serves them on a free loopback port ($devserver_port).
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
build=${1:-$build}

start_update_bench() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  devserver_pid=""
  trap stop_update_bench EXIT
  python3 "$(dirname "${BASH_SOURCE[0]}")/update_assignments.py" "$work/data"
  start_devserver "$work/data" "$work/reports" "$work/server"
}

stop_update_bench() {
  if [ -n "$devserver_pid" ]; then kill -TERM "$devserver_pid" 2>/dev/null || true; wait "$devserver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
