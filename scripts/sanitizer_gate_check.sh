#!/usr/bin/env bash
# Shows the ASan + UBSan stage fails on a report of a process the end-to-end
# fixtures start: the fixtures, headless and windowed, start a probe in the
# host's place that reads freed memory or overflows a signed integer, under
# the stage's own environment, and the stage's verdict must be a failure
# for that fault each time. Exits non-zero when the stage passes one.
#   bash scripts/sanitizer_gate_check.sh <asan-build-dir>
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <asan-build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/sanitizer_stage.sh"
cmake --build "$build" --target sanitizer_gate_tests >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for fixture in HeadlessProbe WindowedProbe; do
  for fault in UseAfterFree:heap-use-after-free SignedOverflow:'signed integer overflow'; do
    name=${fault%%:*} mark=${fault#*:}
    reports="$work/$fixture-$name"
    mkdir -p "$reports"
    status=0
    (asan_stage_environment "$reports" &&
      "$build/tests/sanitizer_gate/sanitizer_gate_tests" --gtest_also_run_disabled_tests \
        --gtest_filter="$fixture.DISABLED_$name") >"$reports.log" 2>&1 || status=$?
    stage_reports "$reports" >>"$reports.log" 2>&1 && status=1
    if [ "$status" -eq 0 ]; then
      echo "!! the stage passed $fixture's probe doing $name:"
      cat "$reports.log"
      failed=1
    elif ! grep -q "$mark" "$reports.log"; then
      echo "!! the stage failed $fixture's probe doing $name, but not on its report:"
      cat "$reports.log"
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] || exit 1
echo "the ASan + UBSan stage fails on each fault of a process the fixtures start, as it must"
