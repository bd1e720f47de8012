#!/usr/bin/env bash
# The whole release command, end to end:
#   run-release-test.sh CORE_TESTS [WORK_DIR]
# First the engine programs it refuses before it builds anything: a text
# file, a program for the other system, a 32-bit one, a Windows DLL, the
# development stand-in and Windows programs that import or delay-load a DLL
# no Windows has. Then runs scripts/make-release.sh with a test key and two
# small programs as the engines, building the Linux client and the Windows
# client in Release mode into WORK_DIR/linux-build and WORK_DIR/windows-build (kept
# between runs, so later runs build only what changed), with the Windows
# dependencies of build-windows/: where the Windows variant was not built
# (an ordinary ./test), the release is not made and the test says it skipped
# (status 77) after the refusals. Then checks the
# release with the client's own manifest and signature code (the
# ReleaseFolder case of CORE_TESTS, the dpz_core_tests program), and that the
# Linux package carries exactly the engine program it was given.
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
rm -rf "$work/release" "$work/refused" "$work/keys" "$work/engines"
mkdir -p "$work/keys" "$work/engines"

minisign -G -W -f -p "$work/keys/test.pub" -s "$work/keys/test.key" >/dev/null
# engine NAME COMPILER [OPTIONS...]: a small program built from C.
engine() {
  local name=$1 compiler=$2
  shift 2
  "$compiler" -O2 -o "$work/engines/$name" -x c - "$@" <<'C'
#include <stdio.h>
#ifdef WITH_ZLIB
#include <zlib.h>
#endif
#ifdef WITH_ODDITY
int odd_value(void);
#endif
int main(void) {
  puts("engine program of the release test");
#ifdef WITH_ZLIB
  puts(zlibVersion());
#endif
#ifdef WITH_ODDITY
  return odd_value();
#endif
  return 0;
}
C
}
engine attendance-engine cc
engine attendance-engine.exe x86_64-w64-mingw32-gcc
engine engine-32.exe i686-w64-mingw32-gcc
engine engine.dll x86_64-w64-mingw32-gcc -shared
engine zlib-engine.exe x86_64-w64-mingw32-gcc -DWITH_ZLIB -lz
# oddity.dll, which no Windows has, loaded at the first call into it.
printf 'LIBRARY oddity.dll\nEXPORTS\nodd_value\n' >"$work/engines/oddity.def"
x86_64-w64-mingw32-dlltool -d "$work/engines/oddity.def" -y "$work/engines/liboddity-delay.a"
engine oddity-engine.exe x86_64-w64-mingw32-gcc -DWITH_ODDITY -x none "$work/engines/liboddity-delay.a"
printf 'MZ engine program of the release test\n' >"$work/engines/text.exe"
printf '#!/bin/sh\necho "engine program of the release test"\n' >"$work/engines/script"
chmod +x "$work/engines/script"
cp "$work/engines/attendance-engine.exe" "$work/engines/standin.exe"
printf 'standin engine listening on' >>"$work/engines/standin.exe"

# refused OPTION FILE REASON: the release stops on FILE, saying why, before
# it builds or writes anything.
refused() {
  local option=$1 file=$work/engines/$2 reason=$3 linux=$work/engines/attendance-engine
  local windows=$work/engines/attendance-engine.exe output
  [ "$option" = --linux-engine ] && linux=$file || windows=$file
  if output=$("$root/scripts/make-release.sh" --key "$work/keys/test.key" --linux-engine "$linux" \
    --windows-engine "$windows" --linux-build "$work/refused/linux-build" \
    --windows-build "$work/refused/windows-build" --out "$work/refused/out" 2>&1); then
    echo "the release took $file as $option" >&2
    return 1
  fi
  if ! grep -qF "$reason" <<<"$output"; then
    echo "the release refused $file as $option saying: $output" >&2
    return 1
  fi
  if [ -e "$work/refused" ]; then
    echo "the release refusing $file as $option left: $(find "$work/refused")" >&2
    return 1
  fi
}
refused --linux-engine script "is not a 64-bit x86 Linux program"
refused --linux-engine attendance-engine.exe "is not a 64-bit x86 Linux program"
refused --windows-engine text.exe "is not a 64-bit x86 Windows program"
refused --windows-engine attendance-engine "is not a 64-bit x86 Windows program"
refused --windows-engine engine-32.exe "is not a 64-bit x86 Windows program"
refused --windows-engine engine.dll "is not a 64-bit x86 Windows program"
refused --windows-engine standin.exe "is the development stand-in"
refused --windows-engine zlib-engine.exe "imports DLLs that Windows does not carry: zlib1.dll"
refused --windows-engine oddity-engine.exe "delay-loads DLLs that Windows does not carry: oddity.dll"

# The Windows dependencies are the Windows variant's.
if [ ! -f "$root/build-windows/deps/lib/libsodium.a" ]; then
  echo "the refusals passed; no Windows variant was built (build-windows/), so no release is made"
  exit 77
fi
if [ ! -f "$work/windows-build/deps/lib/libsodium.a" ]; then
  rm -rf "$work/windows-build/deps"
  mkdir -p "$work/windows-build"
  cp -a "$root/build-windows/deps" "$work/windows-build/"
fi
"$root/scripts/make-release.sh" --key "$work/keys/test.key" \
  --linux-engine "$work/engines/attendance-engine" \
  --windows-engine "$work/engines/attendance-engine.exe" \
  --linux-build "$work/linux-build" --windows-build "$work/windows-build" \
  --base-url https://updates.example.test/downloads/attendance/ --notes "release test" \
  --out "$work/release" >"$work/release.log" 2>&1 || {
  cat "$work/release.log" >&2
  exit 1
}

version=$(sed -n 's/^project(dpz_attendance VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
linux_package=$work/release/dpz-attendance-$version-linux-x86_64.tar.gz
mkdir -p "$work/unpacked" && rm -rf "${work:?}/unpacked/"*
tar -xzf "$linux_package" -C "$work/unpacked"
cmp "$work/unpacked/attendance-engine" "$work/engines/attendance-engine" || {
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
