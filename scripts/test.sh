#!/usr/bin/env bash
# Builds and runs the whole test suite: the warnings-as-errors build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and a short run of
# every fuzz target. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"

echo "== build (warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOST_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
echo "== tests"
ctest --test-dir build/ci -j "$jobs" --output-on-failure --timeout 300

echo "== build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DHOST_WERROR=ON -DHOST_SANITIZE=ON -DHOST_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
echo "== tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 -L unit

if [ -d fuzz ]; then
  echo "== fuzz smoke"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 -DHOST_FUZZ=ON -DHOST_TESTS=OFF -DHOST_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs"
  bash scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-10}"
fi
