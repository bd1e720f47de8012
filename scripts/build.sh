#!/usr/bin/env bash
# Configures and builds everything into build/, warnings as errors. With a
# folder and further configure arguments it builds a variant there instead,
# e.g. scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if (($#)); then
  dir=$1
  shift
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDPZ_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
