#!/usr/bin/env bash
# Builds the host and starts it, saying what it does at each stage: a first
# build compiles the whole tree, which takes a while.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "run: $*" >&2; }
say "checking the Debian packages the build needs (scripts/setup.sh)"
bash scripts/setup.sh
say "configuring the build in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOST_TESTS=OFF -DHOST_BENCH=OFF >/dev/null
# What is left to build, from the build tool's dry run: every step of a
# first build, a few after a change (the check of the source lists runs
# every time and is not counted).
steps=$(ninja -C build/release -n 2>/dev/null | grep '^\[' | grep -vc 'globbed directories' || true)
jobs=$(nproc)
if [ "${steps:-0}" -gt 0 ]; then
  # About 10 processor-seconds a step on average (C++23 with Boost and Qt,
  # the QML module's generated code, links), spread over every processor.
  minutes=$(((steps * 10 / jobs + 59) / 60))
  if [ "$steps" -gt 200 ]; then
    say "building the host: $steps steps on $jobs processors; a first build takes roughly $minutes minutes here"
  else
    say "building what changed: $steps steps"
  fi
  cmake --build build/release -j "$jobs"
fi
host=build/release/MacTavrin.app/Contents/MacOS/mactavrin
if [ ! -x "$host" ]; then
  say "the host program is not part of this build yet; the libraries built are in build/release/src"
  exit 1
fi
say "starting the host ($host); it logs here, and SIGINT (Ctrl+C) ends it"
exec "$host" "$@"
