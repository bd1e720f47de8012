#!/usr/bin/env bash
# Every program of the Windows build loads on a clean 64-bit Windows 10: the
# client, its WebView2 loader, the stand-in engine, the suites and the
# programs they start, and an installer made from this build (NSIS writes the
# uninstaller from the installer's own stub, so its imports are the
# installer's). Run on the build machine:
#   check_imports.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(dpz_attendance VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
# (makensis refuses a bare "setup.exe": Windows applies compatibility shims
# to programs of that name.) The stub and its imports are the same whatever
# the compression: none, which saves minutes of compressing the programs.
setup=$work/dpz-attendance-$version-windows-x86_64-setup.exe
makensis -WX -V1 "-X!pragma warning disable 8020" "-XSetCompressor /FINAL zlib" \
  "-XSetCompress off" -DVERSION="$version" -DCLIENT_DIR="$build" \
  -DENGINE_PROGRAM="$build/attendance-engine.exe" -DOUTFILE="$setup" \
  "$root/installer/dpz-attendance.nsi" >/dev/null

programs=("$build/dpz-attendance.exe" "$build/WebView2Loader.dll" "$build/attendance-engine.exe"
  "$setup")
while IFS= read -r -d "" program; do
  programs+=("$program")
done < <(find "$build/tests" -path "$build/tests/https-fixture" -prune -o -name "*.exe" -print0)
"$root/scripts/check-windows-imports.sh" "${programs[@]}"
x86_64-w64-mingw32-objdump -p "$setup" | sed -n 's/^[[:space:]]*DLL Name: /the installer imports /p'
echo "${#programs[@]} programs import only what Windows carries"
