#!/usr/bin/env bash
# Refuses a client that a test could steer: a program that holds the name of
# a test switch ("DPZ_ATTENDANCE_TEST_", in UTF-8 as the Linux client reads
# it or in UTF-16 as the Windows one does) was built with the tests, and a
# release never carries one.
#   scripts/check-test-switches.sh PROGRAM...
set -euo pipefail
prefix=DPZ_ATTENDANCE_TEST_
wide=$(printf '%s' "$prefix" | sed 's/./&\\x00/g')
status=0
for program in "$@"; do
  if LC_ALL=C grep -qaF "$prefix" "$program" || LC_ALL=C grep -qaP "$wide" "$program"; then
    echo "$program reads a test build's switches ($prefix...): a release is built without the tests" >&2
    status=1
  fi
done
exit $status
