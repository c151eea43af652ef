#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent's main job: the development server serves
# the sample assignments of examples/ on a free loopback port, and the agent runs one update for
# alice@example.com in a sandbox HOME (headless unless a display is available). Then it shows what
# happened: the signatures in the sandbox mail store (also as HTML files to open in a browser),
# the agent's log, and the deployment log the server received.
set -euo pipefail
. "$(dirname "$0")/common.sh"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/quillary-demo-XXXXXX")
home="$sandbox/home"
reports="$sandbox/reports"
mailstore="$sandbox/MailStore.plist"
mkdir -p "$home" "$reports"

start_devserver "$root/examples" "$reports" "$sandbox/devserver"
trap 'kill -TERM "$devserver_pid" 2>/dev/null || true; wait "$devserver_pid" 2>/dev/null || true' EXIT
port=$devserver_port

settings="$home/Library/Application Support/Corvane/Quillary Agent"
mkdir -p "$settings"
printf 'SignatureServerAddress = 127.0.0.1\nSignatureServerPort = %s\nUpdateFrequency = 30m\n' "$port" \
  >"$settings/Corvane Quillary Agent.txt"
# The mail client's state before the update: its version and default account.
cat >"$mailstore" <<'STORE'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Version</key><string>16.80</string>
	<key>DefaultAccount</key><string>alice@example.com</string>
	<key>Signatures</key><dict/>
	<key>DefaultSignatures</key><dict/>
</dict>
</plist>
STORE

mode=--headless
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=""; fi
echo "Sandbox: $sandbox (server on 127.0.0.1:$port)"
status=0
HOME="$home" QUILLARY_MACHINE_LIBRARY="$sandbox/MachineLibrary" QUILLARY_MAILSTORE="$mailstore" \
  "$build/bin/quillary-agent" $mode --once || status=$?
echo "Agent exit status: $status (0 success, 1 failure, 2 nothing assigned, 3 unusable configuration)"

# Wait for the report the server stores (the agent does not wait for an answer).
for _ in $(seq 1 100); do
  ls "$reports"/*.xml >/dev/null 2>&1 && break
  sleep 0.05
done

python3 - "$mailstore" "$sandbox/signatures" <<'PY'
import html, pathlib, plistlib, sys
store = plistlib.loads(pathlib.Path(sys.argv[1]).read_bytes())
out = pathlib.Path(sys.argv[2]); out.mkdir(exist_ok=True)
print("\n--- Signatures in the mail store")
for i, (name, content) in enumerate(sorted(store.get("Signatures", {}).items())):
    target = out / f"{i + 1:02d}.html"
    target.write_text(f"<!doctype html><meta charset=utf-8><title>{html.escape(name)}</title>{content}")
    print(f"  {name}: {len(content)} characters -> {target}")
print("--- Default signatures:", store.get("DefaultSignatures", {}))
PY
echo
echo "--- The agent's log: $home/Library/Logs/Corvane Quillary Agent.log"
cat "$home/Library/Logs/Corvane Quillary Agent.log"
echo
for report in "$reports"/*.xml; do
  [ -e "$report" ] || { echo "--- No deployment log reached the server"; break; }
  echo "--- Deployment log received by the server: $report"
  python3 -c 'import sys, xml.dom.minidom as m; print(m.parse(sys.argv[1]).toprettyxml(indent="  ")[:4000])' "$report"
done
exit "$status"
