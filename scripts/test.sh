#!/usr/bin/env bash
# Builds and runs the whole test suite: the warnings-as-errors build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build (every test, end to end
# included), the ThreadSanitizer build (the tests labelled "threaded": the
# session, transport, video and end-to-end tests), and a short run of every
# fuzz target (with a check that undefined behaviour fails that run).
# Installs what it needs first. Tests are picked by label (see host_test in
# cmake/Host.cmake), so new tests fall in by themselves. A file of src/ over
# 700 lines fails the run before anything is built.
#   JOBS=<n>          parallel jobs (default: all cores)
#   FUZZ_SECONDS=<s>  seconds per fuzz target (default: 10)
#   KEEP_BUILDS=1     keep each stage's build tree (by default a stage's tree
#                     goes once its tests pass: the four together need more
#                     disk than a CI machine may have)
set -euo pipefail
cd "$(dirname "$0")/.."

# No source file of src/ is over 700 lines; one that is fails the run before
# anything is built, by name, so it is split by concern while it is fresh.
too_long=$(find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.qml' \) \
  -exec awk 'FNR == 701 { print FILENAME; nextfile }' {} +)
if [ -n "$too_long" ]; then
  echo "!! files of src/ over 700 lines (split them by concern):"
  for file in $too_long; do echo "   $file: $(wc -l < "$file") lines"; done
  exit 1
fi

bash scripts/setup.sh
source scripts/sanitizer_stage.sh

jobs=${JOBS:-$(nproc)}
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# Paths are hashed relative to the checkout, and the build folder is left out
# of the hash of a build with debug information, so a fresh clone elsewhere
# reuses what an earlier run of the same sources compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

done_with() {
  if [ "${KEEP_BUILDS:-0}" != 1 ]; then rm -rf "$1"; fi
}

# ctest in a build tree, with the given options; a failed run ends with
# where each failed test failed, and returns ctest's status.
run_tests() {
  local dir=$1 status=0
  shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || status=$?
  if [ "$status" -ne 0 ]; then bash scripts/failures.sh "$dir"; fi
  return "$status"
}

df -h . | tail -1
echo "== build (warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOST_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
echo "== tests"
run_tests build/ci --timeout 300
done_with build/ci

echo "== build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DHOST_WERROR=ON -DHOST_SANITIZE=ON -DHOST_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
echo "== tests under ASan + UBSan"
# Reports go to files, so that those of the host programs the end-to-end
# tests start count too (see scripts/sanitizer_stage.sh).
reports="$PWD/build/asan/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
status=0
(asan_stage_environment "$reports" && run_tests build/asan --timeout 600) || status=$?
if stage_reports "$reports" >"$reports.txt"; then
  echo "!! AddressSanitizer or UndefinedBehaviorSanitizer reports:"
  cat "$reports.txt"
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"
echo "== the ASan + UBSan stage fails on a report of a process the fixtures start"
bash scripts/sanitizer_gate_check.sh build/asan
done_with build/asan

echo "== build (ThreadSanitizer)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOST_WERROR=ON -DHOST_TSAN=ON \
  -DHOST_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs"
echo "== threaded tests under ThreadSanitizer"
# Reports go to files, so that those of child processes (the host program the
# end-to-end tests start) count as well; a test process with a report also
# fails by its exit code.
reports="$PWD/build/tsan/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
status=0
(tsan_stage_environment "$reports" "$PWD/tests/tsan.supp" && run_tests build/tsan --timeout 600 -L threaded) ||
  status=$?
if stage_reports "$reports" >"$reports.txt"; then
  echo "!! ThreadSanitizer reports outside the suppressions:"
  cat "$reports.txt"
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"
done_with build/tsan

if [ -d fuzz ]; then
  echo "== fuzz smoke"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 -DHOST_FUZZ=ON -DHOST_TESTS=OFF -DHOST_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs"
  bash scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-10}"
  bash scripts/fuzz_gate_check.sh build/fuzz
  done_with build/fuzz
fi
