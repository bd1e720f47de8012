#!/usr/bin/env bash
# Runs inside Xvfb and a D-Bus session: starts the client, waits for its page
# to be drawn, saves a screenshot and keeps the client running.
set -euo pipefail
cd "$(dirname "$0")/.."
shot="${DPZ_SCREENSHOT:-$PWD/build/screenshot.png}"

build/dpz-attendance &
client=$!
trap 'kill "$client" 2>/dev/null || true' EXIT INT TERM

xdotool search --sync --name "^DPZ Attendance$" >/dev/null
for _ in $(seq 1 60); do
  import -window root "$shot"
  # A drawn page has many colours; an empty window has few.
  if [ "$(identify -format %k "$shot")" -gt 64 ]; then break; fi
  sleep 0.5
done
echo "DPZ Attendance is running (pid $client); screenshot: $shot"
echo "Press Ctrl-C to stop."
wait "$client"
