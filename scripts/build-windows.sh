#!/usr/bin/env bash
# Builds the Windows target (warnings as errors) into build-windows/, after
# installing the toolchain and its dependencies when they are missing, and
# with "test" runs its suites under wine. Further arguments go to ctest.
#   scripts/build-windows.sh          build
#   scripts/build-windows.sh test     build and run the tests under wine
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-windows
scripts/install-windows-toolchain.sh "$dir" >/dev/null
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDPZ_WARNINGS_AS_ERRORS=ON >/dev/null
# One wine server for the whole build and run: each program started through
# wine then skips the server's start-up.
export WINEPREFIX=$PWD/$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wineserver -p 2>/dev/null || true  # one may run already
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services start with the first program and live as long as the
# server; started here, they hold none of the pipes through which ctest
# reads a test's output (which would then wait for them to end).
wine wineboot </dev/null >/dev/null 2>&1
cmake --build "$dir" -j 4
if [ "${1:-}" = test ]; then
  shift
  (cd "$dir" && ctest --output-on-failure -j 4 "$@")
fi
