#!/usr/bin/env bash
# Configures and builds a variant named in CMakePresets.json: by default
# "development", everything into build/ with warnings as errors. Further
# arguments go to the configure step, e.g. scripts/build.sh release or
# scripts/build.sh development -DBUILD_TESTING=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=development
if (($#)); then
  preset=$1
  shift
fi
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
