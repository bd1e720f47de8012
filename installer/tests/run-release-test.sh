#!/usr/bin/env bash
# The whole release command, end to end:
#   run-release-test.sh CORE_TESTS [WORK_DIR]
# Runs scripts/make-release.sh with a test key, stand-in files for both
# engine programs and a Windows client folder of placeholder files (the
# installer only carries them), building the Linux client in Release mode
# into WORK_DIR/linux-build (kept between runs, so later runs build only what
# changed). Then checks the release with the client's own manifest and
# signature code (the ReleaseFolder case of CORE_TESTS, the dpz_core_tests
# program), and that the Linux package carries exactly the engine program it
# was given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
core_tests=$(realpath "$1")
if (($# > 1)); then
  work=$2
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/release" "$work/windows-client" "$work/keys"
mkdir -p "$work/keys" "$work/windows-client"

minisign -G -W -f -p "$work/keys/test.pub" -s "$work/keys/test.key" >/dev/null
printf '#!/bin/sh\necho "engine program of the release test"\n' >"$work/attendance-engine"
chmod +x "$work/attendance-engine"
printf 'MZ engine program of the release test\n' >"$work/attendance-engine.exe"
printf 'MZ client\n' >"$work/windows-client/dpz-attendance.exe"
printf 'MZ loader\n' >"$work/windows-client/WebView2Loader.dll"
printf 'loader licence\n' >"$work/windows-client/WebView2Loader-LICENSE.txt"

"$root/scripts/make-release.sh" --key "$work/keys/test.key" \
  --linux-engine "$work/attendance-engine" --windows-engine "$work/attendance-engine.exe" \
  --windows-client "$work/windows-client" --linux-build "$work/linux-build" \
  --base-url https://updates.example.test/downloads/attendance/ --notes "release test" \
  --out "$work/release" >"$work/release.log" 2>&1 || {
  cat "$work/release.log" >&2
  exit 1
}

version=$(sed -n 's/^project(dpz_attendance VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
linux_package=$work/release/dpz-attendance-$version-linux-x86_64.tar.gz
mkdir -p "$work/unpacked" && rm -rf "${work:?}/unpacked/"*
tar -xzf "$linux_package" -C "$work/unpacked"
cmp "$work/unpacked/attendance-engine" "$work/attendance-engine" || {
  echo "the Linux package does not carry the engine program it was given" >&2
  exit 1
}

output=$(DPZ_RELEASE_DIR=$work/release DPZ_RELEASE_PUBKEY=$work/keys/test.pub \
  "$core_tests" --gtest_filter='ReleaseFolder.*' 2>&1) || {
  echo "$output" >&2
  exit 1
}
if grep -q "SKIPPED" <<<"$output" || ! grep -q "PASSED.*1 test" <<<"$output"; then
  echo "$output" >&2
  exit 1
fi
echo "release $version made and verified in $work/release"
