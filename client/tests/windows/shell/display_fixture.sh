#!/usr/bin/env bash
# One X display and one wine server for every running-client test of a
# ctest run: a private Xvfb and a wine prefix kept for windowed runs, so that
# wine's desktop process belongs to that display and no other wine prefix of
# the build shares it (nor the client's single-instance name and settings
# file). Starting them once saves each test the display's and wine's
# start-up.
#   display_fixture.sh start PREFIX USER  starts Xvfb, the prefix's wine
#                                         server and USER, a program that
#                                         keeps wine's desktop up for the
#                                         run (desktop_user.cpp); makes the
#                                         prefix first
#   display_fixture.sh run PREFIX CMD...  runs CMD (wine and a test) on them;
#                                         ends the clients and engines the
#                                         test left running
#   display_fixture.sh stop PREFIX        ends every wine process of the
#                                         prefix, then Xvfb
set -euo pipefail
action=$1
prefix=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
display_file=$prefix.display
xvfb_pid_file=$prefix.xvfb-pid
desktop_file=$prefix.desktop-user

# Runs CMD every 0.1 s until it succeeds, TRIES times at most; fails if it
# never did.
wait_until() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

stop_servers() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -f "$xvfb_pid_file" ]; then
    kill "$(cat "$xvfb_pid_file")" 2>/dev/null || true
  fi
  rm -f "$display_file" "$xvfb_pid_file" "$desktop_file"
}

case $action in
  start)
    mkdir -p "$(dirname "$prefix")"
    # What an interrupted run left goes first: its desktop process still
    # points at that run's display.
    stop_servers
    # Xvfb picks a free display and names it once it accepts clients; its
    # output goes nowhere, so that ctest does not wait for it.
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$display_file" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$xvfb_pid_file"
    if ! wait_until 200 test -s "$display_file"; then
      echo "Xvfb did not start" >&2
      stop_servers
      exit 1
    fi
    DISPLAY=:$(head -n1 "$display_file")
    export DISPLAY
    # The caller's own prefix: one that another user made is set aside.
    "$(dirname "$0")/../../../../scripts/own-wine-prefix.sh" "$prefix"
    # Wine's own services start here, so they hold none of the pipes through
    # which ctest reads a test's output.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    # So does wine's desktop program, through the desktop's user.
    wine "$1" </dev/null >"$desktop_file" 2>/dev/null &
    if ! wait_until 300 grep -q ready "$desktop_file"; then
      echo "wine's desktop did not start" >&2
      stop_servers
      exit 1
    fi
    ;;
  run)
    # Listing a suite's tests opens no window: it needs neither.
    for arg in "$@"; do
      [ "$arg" = --gtest_list_tests ] && exec "$@"
    done
    if [ ! -s "$display_file" ]; then
      echo "no display: the fixture's start did not run" >&2
      exit 1
    fi
    DISPLAY=:$(head -n1 "$display_file")
    export DISPLAY
    status=0
    "$@" || status=$?
    # A client the test could not end would hold the single-instance name
    # for the next one.
    wine taskkill /F /IM dpz-attendance.exe /IM attendance-engine.exe \
      </dev/null >/dev/null 2>&1 || true
    exit $status
    ;;
  stop)
    stop_servers
    ;;
  *)
    echo "usage: $0 start PREFIX USER | run PREFIX COMMAND... | stop PREFIX" >&2
    exit 2
    ;;
esac
