#!/usr/bin/env bash
# Runs the C++ suites of a build (default build/) once more as an unprivileged
# user when called as root: root may write where the client may not, so a
# case that leans on that passes only as root (under wine too, which then
# ignores read-only files). The user "dpz-tests" is made when missing. The
# suites run from a copy, with the stand-in and the page beside them, so that
# the checkout may lie where that user cannot write.
# Engine tests hold a lock of their own user, so this run waits for no engine
# test of root's.
#
# For the Windows build (build-windows/, or a folder given with --windows
# first), its suites run under wine, through ctest and scripts/test-windows.sh,
# from a copy of the build's programs and test lists (the build folder's path
# in them changed to the copy's), in wine prefixes of that user's own, kept in
# its home folder; further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=false
if [ "${1:-}" = --windows ]; then
  windows=true
  shift
  build=$(realpath "${1:-build-windows}")
  (($#)) && shift
else
  build=$(realpath "${1:-build}")
fi
user=dpz-tests

if [ "$(id -u)" -ne 0 ]; then
  echo "Running as $(id -un), not root: the C++ suites already ran as a normal user."
  exit 0
fi
if ! id -u "$user" >/dev/null 2>&1; then
  # Another checkout's run may make it at the same moment.
  useradd --user-group --create-home --shell /usr/sbin/nologin "$user" 2>/dev/null ||
    id -u "$user" >/dev/null
fi
home=$(getent passwd "$user" | cut -d: -f6)

if $windows; then
  stage=$(mktemp -d /tmp/dpz-windows-suites-as-user.XXXXXX)
  trap 'rm -rf "$stage"' EXIT
  # The programs, the tests' folder, and the test lists, which name the
  # build folder: they are made to name the copy.
  cp "$build"/*.exe "$build"/*.dll "$build/WebView2Loader-LICENSE.txt" "$stage/"
  (cd "$build" && find . -name CTestTestfile.cmake -o -name '*_include.cmake' \
    -o -name '*_tests.cmake' | grep -v '^./deps/' | xargs cp --parents -t "$stage")
  cp -r "$build/tests" "$build/page" "$stage/"
  rm -rf "$stage/tests/https-fixture"
  find "$stage" -name '*.cmake' -exec sed -i "s|$build|$stage|g" {} +
  # The user's own wine prefixes, kept between runs.
  runuser -u "$user" -- mkdir -p "$home/wine-windows-suites" "$home/wine-windows-display"
  ln -s "$home/wine-windows-suites" "$stage/wine"
  ln -s "$home/wine-windows-display" "$stage/wine-display"
  chown -R "$user:$user" "$stage"
  chown -h "$user:$user" "$stage/wine" "$stage/wine-display"
  status=0
  runuser -u "$user" -- env -i PATH="$PATH" HOME="$home" USER="$user" LOGNAME="$user" \
    LANG=C.UTF-8 DPZ_BUILD_DIR="$stage" GTEST_COLOR=no DPZ_WINDOWS_BUILD="$stage" \
    scripts/test-windows.sh "$@" || status=$?
  echo "$user: the Windows suites $([ $status = 0 ] && echo passed || echo failed)"
  exit $status
fi

stage=$(mktemp -d /tmp/dpz-suites-as-user.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp "$build/client/tests/dpz_config_tests" "$build/client/tests/dpz_platform_tests" \
  "$build/client/tests/dpz_core_tests" "$build/client/tests/dpz_engine_tests" \
  "$build/attendance-engine" "$stage/"
cp -r "$build/page" "$stage/page"
mkdir "$stage/logs"
chown -R "$user:$user" "$stage"

as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH="$PATH" HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
    DPZ_BUILD_DIR="$stage" GTEST_COLOR=no "$@"
}

# The core suite in shards side by side; the engine suite, whose tests take
# turns on the engine lock anyway, as one process beside them. A process that
# hangs is ended, as ctest would end it.
limit=1200
shards=4
pids=()
for ((i = 0; i < shards; i++)); do
  as_user env GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    timeout -k 10 $limit "$stage/dpz_core_tests" >"$stage/logs/core-$i.log" 2>&1 &
  pids+=($!)
done
for suite in engine config platform; do
  as_user timeout -k 10 $limit "$stage/dpz_${suite}_tests" >"$stage/logs/$suite.log" 2>&1 &
  pids+=($!)
done

status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

passed=0
failed=0
skipped=0
for log in "$stage"/logs/*.log; do
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log")
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log")
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log")
  passed=$((passed + ${n:-0}))
  failed=$((failed + ${f:-0}))
  skipped=$((skipped + ${s:-0}))
  if [ -n "$f" ] || [ -z "$n" ]; then
    echo "--- $(basename "$log" .log) as $user ---"
    cat "$log"
    [ -n "$f" ] || failed=$((failed + 1)) # ended without a summary
  fi
done
echo "$user: $passed passed, $failed failed, $skipped skipped"
exit $status
