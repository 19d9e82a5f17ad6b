#!/usr/bin/env bash
# Runs every fuzz target of a HOST_FUZZ build for the given number of seconds,
# each on a copy of its seed corpus (fuzz/corpus/<target>/). Fails if any
# target finds a crash, a sanitizer report or undefined behaviour; its
# reproducer is kept in <build-dir>/fuzz-artifacts.
#   bash scripts/fuzz.sh <build-dir> <seconds>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$build/fuzz-artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"
# The fuzz build does not recover from undefined behaviour; these make sure a
# report still ends the run if some code was built without that.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1"

status=0
found=0
for target in "$build"/fuzz/bin/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp -R "$root/fuzz/corpus/$name/." "$corpus/"
  fi
  echo "== fuzz $name for ${seconds}s"
  log="$work/$name.log"
  if "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "$corpus" >"$log" 2>&1 && ! grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$log"; then
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
  else
    echo "!! $name failed:"
    tail -n 60 "$log"
    status=1
  fi
done

if [ "$found" -eq 0 ]; then
  echo "no fuzz targets under $build/fuzz/bin" >&2
  exit 1
fi
exit "$status"
