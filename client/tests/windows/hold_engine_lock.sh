#!/usr/bin/env bash
# Runs a Windows engine suite (the command) while holding the per-user engine
# lock that the Linux suites take, since its clean-up of engines by name
# reaches theirs too: the lock of the user the suite runs as. Listing the
# suite's tests starts no engine and does not wait for the lock.
set -euo pipefail
lock=${TMPDIR:-/tmp}/dpz-engine-processes-$(id -u).lock
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
exec flock "$lock" "$@"
