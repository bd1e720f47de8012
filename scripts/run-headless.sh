#!/usr/bin/env bash
# Runs inside Xvfb and a D-Bus session: starts the client, waits for its page
# to be drawn, saves a screenshot and keeps the client running. A stop signal
# (INT or TERM) is passed on to the client, which stops its engine and ends
# as "Quit" does; the script ends once the client has, so that the display
# and the bus around it outlive the client's own clean-up.
set -euo pipefail
cd "$(dirname "$0")/.."
shot="${DPZ_SCREENSHOT:-$PWD/build/screenshot.png}"

"${DPZ_CLIENT:-build/dpz-attendance}" &
client=$!
# ./run passes Ctrl-C on to the client through this file.
[ -z "${DPZ_CLIENT_PID_FILE:-}" ] || echo "$client" >"$DPZ_CLIENT_PID_FILE"

stopping=false
stop_client() {
  stopping=true
  kill -TERM "$client" 2>/dev/null || true
}
client_running() { ! $stopping && kill -0 "$client" 2>/dev/null; }
# A trapped signal ends `wait` early: it is waited for again until it has ended.
client_status=0
wait_for_client() {
  while :; do
    client_status=0
    wait "$client" 2>/dev/null || client_status=$?
    kill -0 "$client" 2>/dev/null || return 0
  done
}
trap stop_client INT TERM
trap 'stop_client; wait_for_client' EXIT

while client_running && ! xdotool search --name "^DPZ Attendance$" >/dev/null 2>&1; do
  sleep 0.2
done
# Wait until the page is drawn (a drawn page has many colours, an empty
# window few) and then holds still for 2 s: the screen the page settles on
# (the set-up card on a first run; on a later one the start-up card gives
# way, once the engine answers, to activation or the dashboard, which hold
# still between their polls), not the skeleton or the start-up card.
previous=""
still=0
for _ in $(seq 1 60); do
  client_running || break
  import -window root "$shot"
  if [ "$(identify -format %k "$shot")" -gt 64 ]; then
    current="$(md5sum <"$shot")"
    if [ "$current" = "$previous" ]; then still=$((still + 1)); else still=0; fi
    ((still < 4)) || break
    previous="$current"
  fi
  sleep 0.5
done
if client_running; then
  echo "DPZ Attendance is running (pid $client); screenshot: $shot"
  echo "Press Ctrl-C to stop."
fi
wait_for_client
trap - EXIT
exit "$client_status"
