#!/usr/bin/env bash
# The release's check for test switches: it refuses this build's client,
# which has the tests and so reads DPZ_ATTENDANCE_TEST_AUTOMATION, and a
# program holding a switch's name in UTF-16 as the Windows client would; it
# passes a program without one.
#   test_switches_test.sh TEST_BUILD_CLIENT
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-test-switches.sh
client=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if "$check" "$client" 2>"$work/said"; then
  fail "a client built with the tests passed"
elif ! grep -qF "$client reads a test build's switches" "$work/said"; then
  fail "the refusal does not name the client: $(cat "$work/said")"
fi
printf 'MZ\0\0' >"$work/wide.exe"
printf 'DPZ_ATTENDANCE_TEST_SYSTEM_FOLDER' | sed 's/./&\n/g' | tr '\n' '\0' >>"$work/wide.exe"
"$check" "$work/wide.exe" 2>/dev/null && fail "a switch's name in UTF-16 passed"
"$check" /bin/sh || fail "a program without a switch was refused"
"$check" /bin/sh "$work/wide.exe" 2>/dev/null && fail "one refused program among others passed"

((failures)) && exit 1
echo "test switches: a client with them is refused, one without passes"
