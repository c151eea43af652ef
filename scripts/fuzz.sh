#!/usr/bin/env bash
# Builds the libFuzzer targets (only them) with clang 19 into ${QUILLARY_BUILD_DIR:-build-fuzz},
# replays each over its committed seeds and reproducers, once each (-runs=0), then fuzzes each
# for QUILLARY_FUZZ_SECONDS (20) from its seeds with a fixed -seed, QUILLARY_FUZZ_PARALLEL (4) at
# a time. The first crash, leak, undefined behaviour, time-out or memory blow-up fails, and the
# input that caused it is printed. See fuzz/README.md.
set -euo pipefail
QUILLARY_BUILD_DIR=${QUILLARY_BUILD_DIR:-build-fuzz}
. "$(dirname "$0")/common.sh"
"$root/scripts/install-deps.sh"
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DQUILLARY_FUZZ=ON >/dev/null
cmake --build "$build" --target quillary_fuzzers -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300

seconds=${QUILLARY_FUZZ_SECONDS:-20}
parallel=${QUILLARY_FUZZ_PARALLEL:-4}
[ "$seconds" -gt 0 ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One line per target: its program, then its replay's options and seed folders (ctest knows them).
ctest --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    if test["name"].startswith("fuzz."):
        command = [a for a in test["command"] if a != "-runs=0" and not a.startswith("-artifact_prefix=")]
        print("\t".join(command))
' >"$work/targets"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer; fi
export work seconds
fuzz_one() {
  local program=$1; shift
  local name; name=$(basename "$program")
  mkdir -p "$work/$name.corpus" "$work/$name.found"
  # New inputs go to the first folder, a scratch one: the seeds stay as committed.
  if "$program" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/$name.found/" \
       "$work/$name.corpus" "$@" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs, nothing found"
    return 0
  fi
  echo "fuzz: $name FOUND A FAULT:"
  grep -v '^INFO\|^#[0-9]' "$work/$name.log" | head -60
  for input in "$work/$name.found"/*; do
    [ -f "$input" ] || continue
    echo "fuzz: $name: the input, $(stat -c %s "$input") bytes, as base64 (add it to the seeds):"
    base64 -w 100 "$input" | head -40
    echo "fuzz: $name: its first bytes:"
    od -A d -c "$input" | head -12
  done
  return 1
}
export -f fuzz_one
status=0
while IFS= read -r line; do printf '%s\n' "$line"; done <"$work/targets" |
  xargs -d '\n' -P "$parallel" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -ra args <<<"$1"; fuzz_one "${args[@]}"' _ {} ||
  status=1
exit $status
