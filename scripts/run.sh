#!/usr/bin/env bash
# Builds the host and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOST_TESTS=OFF -DHOST_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
host=build/release/MacTavrin.app/Contents/MacOS/mactavrin
if [ ! -x "$host" ]; then
  echo "run: the host program is not part of this build yet; the libraries built are in build/release/src" >&2
  exit 1
fi
exec "$host" "$@"
