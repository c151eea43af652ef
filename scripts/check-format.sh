#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it with the repository's
# .clang-format, and names the files. It reads the files only; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
files=$(git ls-files -- '*.cpp' '*.h')
out=$(printf '%s\n' "$files" | xargs -P 4 -n 40 clang-format --dry-run 2>&1 || true)
count=$(printf '%s\n' "$out" | grep -c ': warning:' || true)
if [ "$count" -ne 0 ]; then
  printf '%s\n' "$out" | grep ': warning:' | cut -d: -f1 | sort | uniq -c >&2
  echo "check-format: $count formatting differences; run clang-format -i on the files above" >&2
  exit 1
fi
echo "check-format: $(printf '%s\n' "$files" | wc -l) files as clang-format writes them"
