#!/usr/bin/env bash
# Runs the Windows suites of build-windows/ under wine (scripts/build.sh
# windows builds them). Further arguments go to ctest. DPZ_WINDOWS_BUILD
# names another folder with the suites and their test lists
# (scripts/test-as-user.sh --windows runs a copy so, as another user).
#
# One wine server is kept for the whole run, so that each test skips the
# server's start-up, and it is ended afterwards. Wine's own services start
# with the first program and live as long as the server: started here, before
# ctest, they hold none of the pipes through which ctest reads a test's
# output (which would then wait for them to end).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DPZ_WINDOWS_BUILD:-$PWD/build-windows}
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
# A prefix belongs to one user: one that another user made is set aside and
# this user's own is made first.
scripts/own-wine-prefix.sh "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure "$@"
