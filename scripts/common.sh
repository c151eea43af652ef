# Sourced by the project's scripts: the repository root, the build folder and shared steps.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUILLARY_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
jobs=$(nproc 2>/dev/null || echo 2)

# start_devserver DATA REPORTS OUTPUT: starts quillary-devserver on a free loopback port with its
# standard output in OUTPUT.out and errors in OUTPUT.err; sets devserver_pid and devserver_port.
start_devserver() {
  "$build/bin/quillary-devserver" --port 0 --data "$1" --reports "$2" >"$3.out" 2>"$3.err" &
  devserver_pid=$!
  devserver_port=""
  for _ in $(seq 1 100); do
    devserver_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$3.out")
    [ -n "$devserver_port" ] && return 0
    sleep 0.05
  done
  echo "the development server did not start:" >&2
  cat "$3.err" >&2
  return 1
}
