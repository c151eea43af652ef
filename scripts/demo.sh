#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent's main job: the development server serves
# the sample assignments of examples/ on a free loopback port, and the agent runs one update for
# alice@example.com in a sandbox HOME (headless unless a display is available). Then it shows what
# happened: the signatures in the sandbox mail store, read from its database (also as HTML files
# to open in a browser), the agent's log, and the deployment log the server received.
set -euo pipefail
. "$(dirname "$0")/common.sh"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/quillary-demo-XXXXXX")
home="$sandbox/home"
reports="$sandbox/reports"
mailstore="$sandbox/MailStore.sqlite"
mkdir -p "$home" "$reports"

start_devserver "$root/examples" "$reports" "$sandbox/devserver"
trap 'kill -TERM "$devserver_pid" 2>/dev/null || true; wait "$devserver_pid" 2>/dev/null || true' EXIT
port=$devserver_port

settings="$home/Library/Application Support/Corvane/Quillary Agent"
mkdir -p "$settings"
printf 'SignatureServerAddress = 127.0.0.1\nSignatureServerPort = %s\nUpdateFrequency = 30m\n' "$port" \
  >"$settings/Corvane Quillary Agent.txt"
# The mail client's state before the update, seeded as any other program would: the store's
# schema, its version and default account.
sqlite3 "$mailstore" <"$root/tools/scriptobject/MailStoreSchema.sql"
sqlite3 "$mailstore" "INSERT INTO client VALUES ('version', '16.80'), ('default_account', 'alice@example.com')"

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

# The signatures as the store holds them, each also as an HTML file to open in a browser.
mkdir -p "$sandbox/signatures"
echo
echo "--- Signatures in the mail store $mailstore"
sqlite3 -separator ' ' "$mailstore" "
SELECT '  ' || name || ': ' || length(content) || ' characters -> ' || file,
       writefile(file, '<!doctype html><meta charset=utf-8><title>' ||
                       replace(replace(replace(name, '&', '&amp;'), '<', '&lt;'), '>', '&gt;') ||
                       '</title>' || content) IS NULL
FROM (SELECT name, content,
             '$sandbox/signatures/' || printf('%02d', row_number() OVER (ORDER BY name)) ||
             '.html' AS file
      FROM signatures ORDER BY name);" | sed 's/ 0$//'
echo "--- Default signatures (account, kind, signature):"
sqlite3 "$mailstore" "SELECT '  ' || account || ' | ' || kind || ' | ' || signature FROM defaults
UNION ALL SELECT '  (none set)' WHERE NOT EXISTS (SELECT 1 FROM defaults) ORDER BY 1"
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
