#!/usr/bin/env bash
# Configures and builds a variant named in CMakePresets.json: by default
# "development", everything into build/ with warnings as errors. Further
# arguments go to the configure step, e.g. scripts/build.sh release or
# scripts/build.sh development -DBUILD_TESTING=OFF. The "windows" variant
# first installs the cross toolchain and builds its dependencies into
# build-windows/ when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=development
if (($#)); then
  preset=$1
  shift
fi
if [ "$preset" = windows ]; then
  scripts/install-windows-toolchain.sh build-windows
fi
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
