#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent's main job in a sandbox HOME: the
# headless agent starts, writes its start-up log and is stopped again; the log is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${QUILLARY_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/quillary-demo-XXXXXX")
settings="$sandbox/home/Library/Application Support/Corvane/Quillary Agent"
mkdir -p "$settings"
cat >"$settings/Corvane Quillary Agent.txt" <<'SETTINGS'
SignatureServerAddress = 127.0.0.1
UpdateFrequency = 30m
SETTINGS

echo "Sandbox: $sandbox"
HOME="$sandbox/home" QUILLARY_MACHINE_LIBRARY="$sandbox/MachineLibrary" \
  "$build/bin/quillary-agent" --headless &
agent=$!
log="$sandbox/home/Library/Logs/Corvane Quillary Agent.log"
for _ in $(seq 1 50); do
  grep -q "Update signatures started" "$log" 2>/dev/null && break
  sleep 0.1
done
kill -TERM "$agent"
wait "$agent" || true
echo "--- $log"
cat "$log"
