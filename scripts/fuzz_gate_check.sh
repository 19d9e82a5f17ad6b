#!/usr/bin/env bash
# Shows the fuzz run fails on undefined behaviour: builds a target whose one
# fault is a signed overflow and expects scripts/fuzz.sh to fail on it with
# UBSan's report. Exits non-zero when the run passes it.
#   bash scripts/fuzz_gate_check.sh <fuzz-build-dir>
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <fuzz-build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target fuzz_gate_undefined >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if bash "$root/scripts/fuzz.sh" "$build/fuzz-gate" 5 >"$log" 2>&1; then
  echo "!! the fuzz run passed a target with undefined behaviour:"
  cat "$log"
  exit 1
fi
if ! grep -q 'runtime error:' "$log"; then
  echo "!! the fuzz run failed on the undefined target, but not for its undefined behaviour:"
  cat "$log"
  exit 1
fi
echo "fuzz gate fails on undefined behaviour, as it must"
