#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them. The video benchmark also
# times ffmpeg's x11grab + x264 pipeline on the same kind of screen, so
# ffmpeg is installed here (it is not needed by the build or the tests).
# idle_stream_bench runs the host program itself on a private Xvfb with the
# test phone watching a still screen, and reports the host's CPU as a share
# of one core (host_cpu_percent_of_a_core) and the key frames it still sent.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if ! command -v ffmpeg >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOST_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
for bench in build/bench/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
