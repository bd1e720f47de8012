#!/usr/bin/env bash
# The Windows installer under wine, in a private wine prefix:
#   run-installer-tests.sh [WORK_DIR]
# WORK_DIR (default: a new temporary folder, removed afterwards) keeps the
# prefix between runs, which saves wine's ~25 s set-up. The installers are
# built from installer/dpz-attendance.nsi around a small test program that
# stands in for the client and the engine and notes its start and exit, so
# that a test sees what the installer started and when the old client had
# gone. The passive mode shows a window: it runs on an Xvfb display.
# Needs makensis, wine, the mingw-w64 C compiler and Xvfb (the Windows
# toolchain script installs them, which scripts/install-deps.sh runs for
# DPZ_TEST_WINDOWS=1 and CI=true).
set -euo pipefail
on_error() { echo "installer tests: stopped at line $1: $2" >&2; }
trap 'on_error $LINENO "$BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
nsi=$here/../dpz-attendance.nsi

for tool in makensis wine wineserver x86_64-w64-mingw32-gcc Xvfb; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: the installer tests need NSIS, wine, mingw-w64 and Xvfb" >&2
    exit 1
  fi
done

if (($#)); then
  work=$1
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
export WINEARCH=win64
# One X server and one wine server for the whole run, ended when the run
# ends. Xvfb picks a free display and names it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" &>/dev/null &
xvfb_pid=$!
stop_servers() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
if (($#)); then
  trap stop_servers EXIT
else
  trap 'stop_servers; rm -rf "$work"' EXIT
fi
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
# Every wine program gets the display: wine's desktop process, which the
# first program starts and the persistent server keeps, serves the windows
# of all later ones. A server that an interrupted run left in this prefix
# goes first, as its desktop process still points at that run's display.
export DISPLAY=:$(tr -d '\n' <"$work/display")
"$here/../../scripts/own-wine-prefix.sh" "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p

users=$WINEPREFIX/drive_c/users/$(id -un)
install_dir="$users/AppData/Local/Programs/DPZ Attendance"
shortcut="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/DPZ Attendance.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.dunothpravikzorvat.attendance'
log=$work/programs.log
export DPZ_INSTALLER_TEST_LOG="Z:${log//\//\\}"

# --- Inputs: two versions of a client folder, an engine, and their installers --
build_inputs() {
  local version=$1 dir=$work/client-$1
  mkdir -p "$dir"
  x86_64-w64-mingw32-gcc -O2 -mwindows -DFAKE_VERSION="\"$version\"" \
    -o "$dir/dpz-attendance.exe" "$here/fake_client.c"
  printf 'loader %s\n' "$version" >"$dir/WebView2Loader.dll"
  printf 'loader licence\n' >"$dir/WebView2Loader-LICENSE.txt"
  x86_64-w64-mingw32-gcc -O2 -mwindows -DFAKE_VERSION="\"engine-$version\"" \
    -o "$work/engine-$version.exe" "$here/fake_client.c"
}
# make_installer VERSION OUTPUT [makensis options...]
make_installer() {
  local version=$1 out=$2
  shift 2
  makensis -WX -V1 -DVERSION="1.5.$version" -DCLIENT_DIR="$work/client-$version" \
    -DENGINE_PROGRAM="$work/engine-$version.exe" -DOUTFILE="$out" "$@" "$nsi" >/dev/null
}
build_inputs 27
build_inputs 28
make_installer 27 "$work/setup-27.exe"
make_installer 28 "$work/setup-28.exe"
make_installer 28 "$work/setup-28-short-wait.exe" -DLOCK_WAIT_SECONDS=2

# --- Helpers ----------------------------------------------------------------------
failures=0
failed() {
  echo "    $*" >&2
  return 1
}
# Every case starts from a machine with nothing installed.
reset_machine() {
  touch "$work/release"
  rm -rf "$install_dir" "$shortcut" "$log"
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
}
# What wine's registry holds is read once and that one answer is checked and
# reported. Under load a wine program may fail to start or answer at all,
# which says nothing of the registry: reg is asked again until it lists the
# key or says that it is not there.
# registry_read ARGS...: the listing of `reg query ARGS`; status 1 when the
# key or value is not there, 2 when reg never answered.
registry_read() {
  local out status
  for _ in $(seq 1 20); do
    status=0
    out=$(wine reg query "$@" 2>"$work/reg.err") || status=$?
    if ((status == 0)) && grep -q '^HKEY_' <<<"$out"; then
      tr -d '\r' <<<"$out"
      return 0
    fi
    # (reg says so on its standard output.)
    if ((status == 1)) && grep -qF "Unable to find" <<<"$out"; then return 1; fi
    sleep 0.5
  done
  echo "    reg query $* gave no answer: $(cat "$work/reg.err")" >&2
  return 2
}
# The uninstall entry's value NAME; nothing when it is not there.
registry_value() {
  local listing
  listing=$(registry_read "$uninstall_key" /v "$1") || return 0
  sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$listing"
}
expect_registry_value() {
  local value
  value=$(registry_value "$1")
  [ "$value" = "$2" ] || failed "$1 is '$value', not '$2'"
}
uninstall_entry_absent() {
  local status=0
  registry_read "$uninstall_key" >/dev/null || status=$?
  ((status == 1))
}
# wait_for DESCRIPTION COMMAND...: polls COMMAND for up to 120 s, a guard
# against a hang, not a measure of speed (a command that asks wine may take
# seconds itself on a loaded machine).
wait_for() {
  local what=$1 until=$((SECONDS + 120))
  shift
  while ((SECONDS < until)); do
    "$@" && return 0
    sleep 0.25
  done
  failed "gave up waiting: $what"
}
log_has() { [ -f "$log" ] && grep -qxF "$1" "$log"; }
absent() { [ ! -e "$1" ]; }
windows_path() { echo "Z:${1//\//\\}"; }
# Starts the installed client, which keeps its program file in use until
# release_client is called, and returns once it runs.
start_installed_client() {
  rm -f "$work/release"
  wine "$install_dir/dpz-attendance.exe" --hold-until "$(windows_path "$work/release")" &
  client_pid=$!
  wait_for "the old client to start" log_has "dpz-attendance.exe 27 started"
}
release_client() {
  touch "$work/release"
  wait "$client_pid" || true
}
expect_installed() {
  local version=$1
  cmp -s "$install_dir/dpz-attendance.exe" "$work/client-$version/dpz-attendance.exe" ||
    failed "dpz-attendance.exe is not version $version's"
  cmp -s "$install_dir/attendance-engine.exe" "$work/engine-$version.exe" ||
    failed "attendance-engine.exe is not the engine program of version $version"
  cmp -s "$install_dir/WebView2Loader.dll" "$work/client-$version/WebView2Loader.dll" ||
    failed "WebView2Loader.dll is not version $version's"
  expect_registry_value DisplayVersion "1.5.$version"
}

# --- Cases --------------------------------------------------------------------------
makensis_refuses_a_build_without_an_engine_program() {
  local out
  if out=$(makensis -V1 -DVERSION=1.5.27 -DCLIENT_DIR="$work/client-27" \
    -DOUTFILE="$work/no-engine.exe" "$nsi" 2>&1); then
    failed "makensis made an installer without an engine program"
  fi
  grep -qF "Name the engine program to install" <<<"$out" || failed "makensis said: $out"
  absent "$work/no-engine.exe" || failed "an installer was written"
}

silent_install_puts_files_shortcut_and_uninstall_entry_in_place() {
  wine "$work/setup-27.exe" /S || failed "the silent install exited with $?"
  expect_installed 27
  for f in "licenses/WebView2Loader-LICENSE.txt" "licenses/THIRD-PARTY-NOTICES.txt" \
    "Uninstall DPZ Attendance.exe"; do
    [ -f "$install_dir/$f" ] || failed "$f is missing"
  done
  [ -f "$shortcut" ] || failed "the Start-menu shortcut is missing"
  local windows_dir='C:\users\'$(id -un)'\AppData\Local\Programs\DPZ Attendance'
  expect_registry_value InstallLocation "$windows_dir"
  expect_registry_value UninstallString "\"$windows_dir\\Uninstall DPZ Attendance.exe\""
  expect_registry_value DisplayName "DPZ Attendance"
  # A silent install starts nothing.
  absent "$log" || failed "something was started: $(cat "$log")"
}

uninstall_removes_the_install_and_keeps_the_users_data() {
  wine "$work/setup-27.exe" /S || failed "the silent install exited with $?"
  # The engine's data folder, the settings and the web view's files.
  local data=$users/.dpz-attendance settings=$users/AppData/Roaming/com.dunothpravikzorvat.attendance
  local webview=$users/AppData/Local/com.dunothpravikzorvat.attendance/EBWebView
  mkdir -p "$data" "$settings" "$webview"
  echo '{}' >"$data/client.json"
  echo "{\"dataDir\":null}" >"$settings/settings.json"
  echo 'cache' >"$webview/Local State"
  # The uninstaller returns at once and finishes from a copy of itself; the
  # uninstall entry is the last thing it removes.
  wine "$install_dir/Uninstall DPZ Attendance.exe" /S || failed "the uninstaller exited with $?"
  wait_for "the uninstall entry to go" uninstall_entry_absent || true
  absent "$install_dir" || failed "left behind: $(ls -A "$install_dir")"
  absent "$shortcut" || failed "the shortcut is still there"
  for f in "$data/client.json" "$settings/settings.json" "$webview/Local State"; do
    [ -f "$f" ] || failed "the user's $f was removed"
  done
  rm -rf "$data" "$settings" "$users/AppData/Local/com.dunothpravikzorvat.attendance"
}

# install_while_the_client_runs INSTALLER OPTION: starts the installer while
# the old client holds its file, checks that the installer still waits after
# a while without having replaced anything, then lets the client go; the
# installer's exit status is left in install_status.
install_while_the_client_runs() {
  local installer=$1 option=$2
  wine "$work/setup-27.exe" /S || failed "the silent install exited with $?"
  start_installed_client
  if [ "$option" = /P ]; then
    wine "$installer" /P &>"$work/installer.out" &
  else
    wine "$installer" "$option" &>"$work/installer.out" &
  fi
  local installer_pid=$!
  sleep 3
  if ! kill -0 "$installer_pid" 2>/dev/null; then
    local status=0
    wait "$installer_pid" || status=$?
    failed "the installer ended (status $status) while the client still ran: $(cat "$work/installer.out")"
  fi
  expect_installed 27
  release_client
  install_status=0
  wait "$installer_pid" || install_status=$?
}

passive_update_waits_for_the_running_client_and_starts_the_new_one() {
  # No question may be asked: one would leave the installer waiting for ever.
  install_while_the_client_runs "$work/setup-28.exe" /P
  [ "$install_status" = 0 ] || failed "the passive install exited with $install_status"
  expect_installed 28
  wait_for "the new client to be started" log_has "dpz-attendance.exe 28 exiting" || true
  # The new client is the one program the installer started, after the old
  # one had gone.
  local expected=$'dpz-attendance.exe 27 started\ndpz-attendance.exe 27 exiting\ndpz-attendance.exe 28 started\ndpz-attendance.exe 28 exiting'
  local notes
  notes=$(cat "$log")
  [ "$notes" = "$expected" ] || failed "the programs' notes read: $notes"
}

silent_reinstall_over_a_running_client_waits_and_then_succeeds() {
  install_while_the_client_runs "$work/setup-28.exe" /S
  [ "$install_status" = 0 ] || failed "the silent install exited with $install_status"
  expect_installed 28
  # A silent install starts nothing.
  ! log_has "dpz-attendance.exe 28 started" || failed "the silent install started the client"
}

install_over_a_client_that_never_exits_gives_up_and_keeps_the_old_files() {
  wine "$work/setup-27.exe" /S || failed "the silent install exited with $?"
  start_installed_client
  local status=0
  wine "$work/setup-28-short-wait.exe" /S || status=$?
  release_client
  [ "$status" = 3 ] || failed "the install exited with $status, not 3 (still running)"
  expect_installed 27
}

cases=(
  makensis_refuses_a_build_without_an_engine_program
  silent_install_puts_files_shortcut_and_uninstall_entry_in_place
  uninstall_removes_the_install_and_keeps_the_users_data
  passive_update_waits_for_the_running_client_and_starts_the_new_one
  silent_reinstall_over_a_running_client_waits_and_then_succeeds
  install_over_a_client_that_never_exits_gives_up_and_keeps_the_old_files
)
# INSTALLER_TEST_CASES="name ..." runs only those.
if [ -n "${INSTALLER_TEST_CASES:-}" ]; then
  read -ra cases <<<"$INSTALLER_TEST_CASES"
fi
for case in "${cases[@]}"; do
  reset_machine
  # Not in a condition, where bash would ignore set -e inside the case.
  set +e
  trap - ERR
  (
    set -e
    "$case"
  )
  status=$?
  trap 'on_error $LINENO "$BASH_COMMAND"' ERR
  set -e
  if ((status == 0)); then
    echo "PASS $case"
  else
    echo "FAIL $case"
    failures=$((failures + 1))
  fi
done
reset_machine
if ((failures)); then
  echo "$failures of ${#cases[@]} installer cases failed" >&2
  exit 1
fi
echo "all ${#cases[@]} installer cases passed"
