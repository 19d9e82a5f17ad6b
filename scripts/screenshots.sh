#!/usr/bin/env bash
# Renders every kit component and window state into PNG files of one folder
# (default build/screenshots), from a fixture snapshot with a fixed clock and
# reduce motion on, under a private Xvfb with software GL.
#
#   bash scripts/screenshots.sh [folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out="${1:-build/screenshots}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$PWD"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/ci -j "$(nproc)" --target ui-gallery
mkdir -p "$out"
LIBGL_ALWAYS_SOFTWARE=1 QSG_RHI_BACKEND=opengl \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" build/ci/src/ui/ui-gallery "$out"
