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
#   --windows-client DIR   a Windows build folder to take the client from
#                          (dpz-attendance.exe, WebView2Loader.dll and its
#                          licence); by default the Windows client is built
#                          into build-release-windows/
#   --linux-build DIR      the Linux build folder (default build-release-linux/)
#   --base-url URL         where the packages will be published (default
#                          https://updates.dunothpravikzorvat.com/downloads/attendance/)
#   --notes TEXT           the manifest's "notes"
#   --out DIR              where the release goes (default build-release-packages/VERSION/)
#
# The engine programs are required: the development stand-in is refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

version=$(sed -n 's/^project(dpz_attendance VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "CMakeLists.txt names no project version" >&2
  exit 1
fi

key="" linux_engine="" windows_engine="" windows_client="" notes=""
linux_build=$root/build-release-linux
base_url=https://updates.dunothpravikzorvat.com/downloads/attendance/
out=$root/build-release-packages/$version
while (($#)); do
  case "$1" in
    --key) key=$2 ;;
    --linux-engine) linux_engine=$2 ;;
    --windows-engine) windows_engine=$2 ;;
    --windows-client) windows_client=$2 ;;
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
# Checks an engine program: a file, and not the development stand-in, which
# announces itself in its own log line.
check_engine() {
  local platform=$1 file=$2
  if [ ! -f "$file" ]; then
    echo "No engine program for $platform: put it at $file or name it with --$platform-engine FILE." >&2
    exit 1
  fi
  if grep -aqF "standin engine listening on" "$file"; then
    echo "$file is the development stand-in, not the engine: a release never carries it." >&2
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
"$root/scripts/make-update-package.sh" "$linux_build" "$version" "$key" "$out"
linux_package=$out/dpz-attendance-$version-linux-x86_64.tar.gz

# --- Windows: the installer ------------------------------------------------------------
if [ -z "$windows_client" ]; then
  if [ ! -f "$root/cmake/mingw-w64-x86_64.cmake" ]; then
    echo "This tree has no Windows build: name a Windows build folder with --windows-client DIR" >&2
    exit 1
  fi
  windows_client=$root/build-release-windows
  "$root/scripts/install-windows-toolchain.sh" "$windows_client" >/dev/null
  cmake -S "$root" -B "$windows_client" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDPZ_ENGINE_STANDIN=OFF -DDPZ_TEST_VERSION= \
    -DDPZ_TEST_UPDATE_ENDPOINT= -DDPZ_TEST_UPDATE_PUBKEY= -DDPZ_TEST_UPDATE_CA_FILE= >/dev/null
  cmake --build "$windows_client" -j 4
fi
"$root/scripts/make-windows-installer.sh" "$windows_client" "$windows_engine" "$version" "$key" "$out"
windows_installer=$out/dpz-attendance-$version-windows-x86_64-setup.exe

# --- The manifest ----------------------------------------------------------------------
DPZ_RELEASE_NOTES=$notes "$root/scripts/write-update-manifest.sh" "$out/latest.json" "$version" \
  "$base_url" "linux-x86_64=$linux_package" "windows-x86_64=$windows_installer"
cat <<EOF

Publish the two packages first, then latest.json to
/downloads/attendance/updates/latest.json on the update server.
EOF
