#!/usr/bin/env bash
# Makes a release of both platforms from the one version in CMakeLists.txt:
# the Linux update package (.tar.gz), the Windows installer, their minisign
# signatures and the update manifest that offers both.
#
#   scripts/make-release.sh --key SECRET_KEY [options]
#
#   --key FILE             the minisign secret key (required; minisign asks
#                          for its password)
#   --linux-engine FILE    the engine program for Linux
#                          (default client/binaries/attendance-engine)
#   --windows-engine FILE  the engine program for Windows (default
#                          client/binaries/attendance-engine.exe, else
#                          client/binaries/attendance-engine-x86_64-pc-windows-msvc.exe)
#   --windows-build DIR    the folder the Windows client is built in, always
#                          by this script as a Release build without the
#                          tests (default build-release-windows/)
#   --linux-build DIR      the Linux build folder (default build-release-linux/)
#   --base-url URL         where the packages will be published (default
#                          https://updates.dunothpravikzorvat.com/downloads/attendance/)
#   --notes TEXT           the manifest's "notes"
#   --out DIR              where the release goes (default build-release-packages/VERSION/)
#
# The engine programs are required, each a 64-bit x86 program of its
# system (a Windows one importing only what Windows carries); the development
# stand-in is refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

version=$(sed -n 's/^project(dpz_attendance VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "CMakeLists.txt names no project version" >&2
  exit 1
fi

key="" linux_engine="" windows_engine="" notes=""
linux_build=$root/build-release-linux
windows_build=$root/build-release-windows
base_url=https://updates.dunothpravikzorvat.com/downloads/attendance/
out=$root/build-release-packages/$version
while (($#)); do
  case "$1" in
    --key) key=$2 ;;
    --linux-engine) linux_engine=$2 ;;
    --windows-engine) windows_engine=$2 ;;
    --windows-build) windows_build=$2 ;;
    --linux-build) linux_build=$2 ;;
    --base-url) base_url=$2 ;;
    --notes) notes=$2 ;;
    --out) out=$2 ;;
    *)
      echo "Unknown option $1 (see the head of $0)" >&2
      exit 1
      ;;
  esac
  shift 2
done

if [ -z "$key" ] || [ ! -f "$key" ]; then
  echo "No signing key: name the minisign secret key with --key FILE" >&2
  exit 1
fi
if [ -z "$linux_engine" ]; then
  linux_engine=client/binaries/attendance-engine
fi
if [ -z "$windows_engine" ]; then
  windows_engine=client/binaries/attendance-engine.exe
  [ -f "$windows_engine" ] ||
    windows_engine=client/binaries/attendance-engine-x86_64-pc-windows-msvc.exe
fi
# The unsigned little-endian number of $3 bytes at offset $2 of file $1.
number_at() {
  local value
  value=$(od -An -tu"$3" -j "$2" -N "$3" "$1" 2>/dev/null | tr -d ' \n')
  echo "${value:-0}"
}
# What system a program file is for: "windows" for a 64-bit x86 Windows
# program (PE32+, x86-64, an executable image and not a DLL), "linux" for a
# 64-bit x86 Linux program (ELF, 64-bit, little-endian, x86-64, executable or
# position-independent with an entry point), else nothing.
program_system() {
  local file=$1 size
  size=$(stat -c %s "$file")
  if [ "$size" -ge 64 ] && [ "$(head -c 2 "$file")" = MZ ]; then
    local pe
    pe=$(number_at "$file" 60 4)
    if ((pe + 26 <= size)) && [ "$(od -An -c -j "$pe" -N 4 "$file" | tr -d ' \n')" = 'PE\0\0' ] &&
      (($(number_at "$file" $((pe + 4)) 2) == 0x8664)) &&
      (($(number_at "$file" $((pe + 24)) 2) == 0x20b)); then
      local characteristics
      characteristics=$(number_at "$file" $((pe + 22)) 2)
      ((characteristics & 0x0002 && !(characteristics & 0x2000))) && echo windows
    fi
  elif [ "$size" -ge 64 ] && [ "$(od -An -tx1 -N 6 "$file" | tr -d ' \n')" = 7f454c460201 ]; then
    local type
    type=$(number_at "$file" 16 2)
    if (($(number_at "$file" 18 2) == 62)) &&
      ((type == 2 || (type == 3 && $(number_at "$file" 24 8) != 0))); then
      echo linux
    fi
  fi
  return 0
}
# Checks an engine program: a file, a 64-bit x86 program of its system, and
# not the development stand-in, which announces itself in its own log line.
check_engine() {
  local platform=$1 file=$2
  if [ ! -f "$file" ]; then
    echo "No engine program for $platform: put it at $file or name it with --$platform-engine FILE." >&2
    exit 1
  fi
  local kind
  case $platform in
    linux) kind="a 64-bit x86 Linux program (ELF x86-64)" ;;
    windows) kind="a 64-bit x86 Windows program (PE32+ x86-64)" ;;
  esac
  if [ "$(program_system "$file")" != "$platform" ]; then
    echo "$file is not $kind: a release carries only the engine program for $platform." >&2
    exit 1
  fi
  if grep -aqF "standin engine listening on" "$file"; then
    echo "$file is the development stand-in, not the engine: a release never carries it." >&2
    exit 1
  fi
  if [ "$platform" = windows ] && ! "$root/scripts/check-windows-imports.sh" "$file"; then
    echo "$file needs DLLs that the installer does not carry." >&2
    exit 1
  fi
}
check_engine linux "$linux_engine"
check_engine windows "$windows_engine"
linux_engine=$(realpath "$linux_engine")
windows_engine=$(realpath "$windows_engine")
mkdir -p "$out"
out=$(cd "$out" && pwd)
echo "Release $version into $out"

# --- Linux: the installed folder as a .tar.gz --------------------------------------
cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDPZ_ENGINE_STANDIN=OFF -DDPZ_TEST_VERSION= -DDPZ_TEST_UPDATE_ENDPOINT= \
  -DDPZ_TEST_UPDATE_PUBKEY= -DDPZ_TEST_UPDATE_CA_FILE= \
  -DDPZ_ENGINE_PROGRAM="$linux_engine" >/dev/null
cmake --build "$linux_build" -j 4
# Without the tests, as the Windows client below: no switch a test steers it by.
"$root/scripts/check-test-switches.sh" "$linux_build/dpz-attendance"
"$root/scripts/make-update-package.sh" "$linux_build" "$version" "$key" "$out"
linux_package=$out/dpz-attendance-$version-linux-x86_64.tar.gz

# --- Windows: the installer ------------------------------------------------------------
# The client is always built here, in Release and without the tests, so that
# the release carries neither a test build's settings nor its switches.
"$root/scripts/install-windows-toolchain.sh" "$windows_build" >/dev/null
cmake -S "$root" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDPZ_ENGINE_STANDIN=OFF -DDPZ_TEST_VERSION= \
  -DDPZ_TEST_UPDATE_ENDPOINT= -DDPZ_TEST_UPDATE_PUBKEY= -DDPZ_TEST_UPDATE_CA_FILE= >/dev/null
cmake --build "$windows_build" -j 4
windows_client=$windows_build/dpz-attendance.exe
if [ "$(program_system "$windows_client")" != windows ]; then
  echo "$windows_client is not a 64-bit x86 Windows program" >&2
  exit 1
fi
"$root/scripts/check-windows-imports.sh" "$windows_client" "$windows_build/WebView2Loader.dll"
"$root/scripts/check-test-switches.sh" "$windows_client"
"$root/scripts/make-windows-installer.sh" "$windows_build" "$windows_engine" "$version" "$key" "$out"
windows_installer=$out/dpz-attendance-$version-windows-x86_64-setup.exe
"$root/scripts/check-windows-imports.sh" "$windows_installer"

# --- The manifest ----------------------------------------------------------------------
DPZ_RELEASE_NOTES=$notes "$root/scripts/write-update-manifest.sh" "$out/latest.json" "$version" \
  "$base_url" "linux-x86_64=$linux_package" "windows-x86_64=$windows_installer"
cat <<EOF

Publish the two packages first, then latest.json to
/downloads/attendance/updates/latest.json on the update server.
EOF
