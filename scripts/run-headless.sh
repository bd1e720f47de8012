#!/usr/bin/env bash
# Runs inside Xvfb and a D-Bus session: starts the client, waits for its page
# to be drawn, saves a screenshot and keeps the client running.
set -euo pipefail
cd "$(dirname "$0")/.."
shot="${DPZ_SCREENSHOT:-$PWD/build/screenshot.png}"

"${DPZ_CLIENT:-build/dpz-attendance}" &
client=$!
trap 'kill "$client" 2>/dev/null || true' EXIT INT TERM

xdotool search --sync --name "^DPZ Attendance$" >/dev/null
# Wait until the page is drawn (a drawn page has many colours, an empty
# window few) and then holds still for a moment: the first screen the page
# settles on (the set-up card on a first run, the start-up card otherwise)
# replaces the skeleton's text right after load.
previous=""
for _ in $(seq 1 60); do
  import -window root "$shot"
  if [ "$(identify -format %k "$shot")" -gt 64 ]; then
    current="$(md5sum <"$shot")"
    if [ "$current" = "$previous" ]; then break; fi
    previous="$current"
  fi
  sleep 0.5
done
echo "DPZ Attendance is running (pid $client); screenshot: $shot"
echo "Press Ctrl-C to stop."
wait "$client"
