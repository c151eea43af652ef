#!/usr/bin/env bash
# Measures the agent as a whole process against the development server on loopback:
#   - resident memory of an idle agent between updates, headless and with the Qt shell
#     (offscreen), and its wake-ups while idle (context switches and CPU time over a quiet spell);
#   - the wall time of one update of 20 signatures (one process run of --once, start-up included,
#     with the one-second pause the protocol prescribes).
# Targets: idle RSS <= 10 MB headless and <= 60 MB with Qt, no wake-ups while idle, update <= 1.2 s.
# Usage: bench/agent/measure-agent.sh [BUILD_DIR]   (default: build)
set -euo pipefail
. "$(dirname "$0")/../../scripts/common.sh"
build=${1:-$build}
agent="$build/bin/quillary-agent"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillary-bench-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# 20 signatures for bench@example.com: two defaults and 18 more, 2 KB of HTML each.
data="$work/data/bench@example.com"
mkdir -p "$data"
{
  echo "<Assignment><Identifier>bench-1</Identifier><DeploymentInformation><DeploymentDataSource>Group</DeploymentDataSource><DeploymentDataSourceName>Bench</DeploymentDataSourceName></DeploymentInformation>"
  echo "<ApplicationSettings><RemoveOtherSignatures>false</RemoveOtherSignatures></ApplicationSettings>"
  echo "<DeploymentData><DefaultSignature>1</DefaultSignature><ReplyForwardSignature>2</ReplyForwardSignature><Templates>"
  body=$(printf '&lt;p&gt;%.0s0123456789abcdef&lt;/p&gt;' $(seq 1 80))
  for i in $(seq 1 20); do echo "<Template><Id>$i</Id><Name>Signature $i</Name><HTML>$body</HTML></Template>"; done
  echo "</Templates></DeploymentData></Assignment>"
} >"$data/assignment.xml"

start_devserver "$work/data" "$work/reports" "$work/server"
pids+=("$devserver_pid")
port=$devserver_port

sandbox() {  # makes a fresh HOME with settings and a mail store; prints its path
  local home="$work/$1"
  mkdir -p "$home/Library/Application Support/Corvane/Quillary Agent"
  printf 'SignatureServerAddress=127.0.0.1\nSignatureServerPort=%s\nUpdateFrequency=30m\nSuppressErrorMessages=1\n' "$port" \
    >"$home/Library/Application Support/Corvane/Quillary Agent/Corvane Quillary Agent.txt"
  sqlite3 -cmd ".timeout 10000" "$home/MailStore.sqlite" <"$root/mailclient/sandbox/MailStoreSchema.sql"
  sqlite3 -cmd ".timeout 10000" "$home/MailStore.sqlite" "INSERT INTO client VALUES ('version', '16.80'), ('default_account', 'bench@example.com')"
  echo "$home"
}

status_value() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() { echo $(( $(status_value "$1" voluntary_ctxt_switches) + $(status_value "$1" nonvoluntary_ctxt_switches) )); }

failures=0
verdict() {  # name value limit unit
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
    printf '%-46s %10s %-3s (limit %s) ok\n' "$1" "$2" "$4" "$3"
  else
    printf '%-46s %10s %-3s (limit %s) MISSED\n' "$1" "$2" "$4" "$3"; failures=$((failures + 1))
  fi
}

idle() {  # label limit command... : runs the agent, waits for its first update, watches it idle
  local label=$1 limit=$2; shift 2
  local home; home=$(sandbox "idle-$label")
  env HOME="$home" QUILLARY_MACHINE_LIBRARY="$work/none" QUILLARY_MAILSTORE="$home/MailStore.sqlite" "$@" \
    >"$work/$label.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local log="$home/Library/Logs/Corvane Quillary Agent.log"
  for _ in $(seq 1 200); do
    sent=$(grep -c 'Successfully sent query' "$log" 2>/dev/null || true)
    [ "${sent:-0}" -ge 2 ] && break
    sleep 0.05
  done
  sleep 1  # let the deployment-log send and the reaping of the script processes settle
  local switches0 cpu0 rss
  switches0=$(switches "$pid"); cpu0=$(cpu_ticks "$pid")
  sleep 5
  rss=$(status_value "$pid" VmRSS)
  verdict "idle resident memory, $label" "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$limit" MB
  verdict "context switches in 5 s idle, $label" "$(( $(switches "$pid") - switches0 ))" 0 ""
  verdict "CPU ticks in 5 s idle, $label" "$(( $(cpu_ticks "$pid") - cpu0 ))" 0 ""
}

idle_limit_headless=10
idle_limit_qt=60
idle headless "$idle_limit_headless" "$agent" --headless
if [ -e "$build/lib/quillary-agent/libquillary-qt-shell.so" ]; then
  idle qt "$idle_limit_qt" env QT_QPA_PLATFORM=offscreen "$agent"
fi

# One update of 20 signatures, as a whole process.
best=""
times=()
for run in 1 2 3 4 5; do
  home=$(sandbox "once-$run")
  start=$(date +%s.%N)
  HOME="$home" QUILLARY_MACHINE_LIBRARY="$work/none" QUILLARY_MAILSTORE="$home/MailStore.sqlite" \
    "$agent" --headless --once >/dev/null 2>&1
  end=$(date +%s.%N)
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  echo "update of 20 signatures, run $run: $took s"
  times+=("$took")
  best=$(awk -v a="${best:-999}" -v b="$took" 'BEGIN { print (b < a ? b : a) }')
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
verdict "update of 20 signatures (best of 5)" "$best" 1.2 s
verdict "update of 20 signatures (median of 5)" "$median" 1.2 s
exit $((failures > 0))
