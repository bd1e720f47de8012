#!/usr/bin/env bash
# Runs the Windows suites of build-windows/ under wine (scripts/build.sh
# windows builds them). Further arguments go to ctest.
#
# One wine server is kept for the whole run, so that each test skips the
# server's start-up, and it is ended afterwards. Wine's own services start
# with the first program and live as long as the server: started here, before
# ctest, they hold none of the pipes through which ctest reads a test's
# output (which would then wait for them to end).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1
ctest --preset windows "$@"
