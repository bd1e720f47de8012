#!/usr/bin/env bash
# Installs what the Windows build needs and builds its dependencies:
#  - the mingw-w64 cross compilers, wine (to run the Windows tests), NSIS,
#    zlib for mingw and Python's PE reader (for the import check), from Debian;
#  - the WebView2 SDK (headers and WebView2Loader.dll) from NuGet, at a pinned
#    version, with the dotnet CLI, which Debian does not ship and this script
#    does not install: it must be there first;
#  - libsodium (minimal) and brotli's decoder, cross-built from Debian's own
#    source packages, since Debian ships no mingw build of them (where apt
#    finds no source package, a deb-src entry for the suites in use is added
#    as /etc/apt/sources.list.d/dpz-deb-src.sources);
#  - a private wine prefix for the tests.
# Everything lands in the Windows build folder (default build-windows/, or
# the first argument); a second run reuses what is there. What it cannot
# install itself is checked first, before anything slow. With --dry-run it
# installs and builds nothing and prints what it needs, one a line,
# "(missing)" after each that is not there.
set -euo pipefail
dry_run=false
if [ "${1:-}" = --dry-run ]; then
  dry_run=true
  shift
fi
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-windows}

readonly webview2_version=1.0.4314.35
readonly host=x86_64-w64-mingw32
readonly jobs=4

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# apt_get waits for apt's lock.
. "$root/scripts/apt.sh"

# --- What it needs, and what it cannot install: checked before anything else ----------
# wine64 is the 64-bit wine itself, wine its "wine" command; dpkg-dev and the
# autotools unpack and prepare Debian's sources.
packages=(build-essential mingw-w64 wine64 wine nsis libz-mingw-w64-dev python3-pefile
  dpkg-dev autoconf automake libtool make cmake pkg-config
  nlohmann-json3-dev googletest libbrotli-dev imagemagick xvfb xauth)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The SDK is fetched once into the build folder; only then is dotnet needed.
sdk_wanted=false
[ -f "$build/deps/nuget/microsoft.web.webview2/$webview2_version/build/native/include/WebView2.h" ] ||
  sdk_wanted=true
dotnet_ready=false
if command -v dotnet >/dev/null && dotnet --version >/dev/null 2>&1; then
  dotnet_ready=true
fi

if $dry_run; then
  for p in "${packages[@]}"; do
    if [[ " ${missing[*]} " == *" $p "* ]]; then echo "$p (missing)"; else echo "$p"; fi
  done
  # A build folder that already holds the SDK needs no dotnet, but a fresh
  # one does: the use needs it either way.
  if $dotnet_ready; then echo "dotnet"; else echo "dotnet (missing)"; fi
  exit 0
fi

if $sdk_wanted && ! $dotnet_ready; then
  cat >&2 <<'TEXT'
The Windows build needs the dotnet CLI (the .NET SDK), which is not installed:
the WebView2 SDK (its headers and WebView2Loader.dll) comes from NuGet, and
"dotnet restore" is what fetches it. Debian does not ship the .NET SDK, so this
script cannot install it: install the .NET SDK 8.0 or later (Microsoft's
package dotnet-sdk-8.0 for Debian 12, or its dotnet-install script), check
that "dotnet --version" answers, and run this again.
Nothing was installed or built.
TEXT
  exit 1
fi
if ((${#missing[@]})) && ((${#sudo_cmd[@]})) && ! command -v sudo >/dev/null; then
  echo "The Windows build needs Debian packages that only root can install (no sudo here): ${missing[*]}" >&2
  exit 1
fi

mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/deps
mkdir -p "$deps/include" "$deps/lib" "$deps/src"

# --- Debian packages -------------------------------------------------------------
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Headers the Windows build shares with the Linux one ----------------------------
# Header-only libraries are the same for both systems; the cross compiler must
# not see the rest of the host's /usr/include, so only they are linked in.
ln -sfn /usr/include/nlohmann "$deps/include/nlohmann"

# --- Debian source packages ----------------------------------------------------------
# apt-get source needs a deb-src entry. Where apt already knows the source
# package nothing changes; otherwise an entry for the suites the machine
# already uses is added, so that the sources are those of the very versions
# installed here, and the run says so.
enable_sources() {
  local package=$1
  apt-cache showsrc "$package" 2>/dev/null | grep -q '^Package: ' && return 0
  local marker=/etc/apt/sources.list.d/dpz-deb-src.sources
  if [ ! -f "$marker" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      echo "apt knows no source package of $package: adding deb-src entries for the suites in use as $marker"
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${sudo_cmd[@]}" tee "$marker" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      echo "apt knows no source package of $package: adding deb-src lines for the suites in use as /etc/apt/sources.list.d/dpz-deb-src.list"
      sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/dpz-deb-src.list >/dev/null
      "${sudo_cmd[@]}" touch "$marker"
    fi
  fi
  apt_get update -qq
}

# Unpacks Debian's source of `$1` into $deps/src and prints its folder: the
# newest version, or where a mirror lacks that one (as some lack the security
# suite's sources), the release's own.
fetch_source() {
  local package=$1
  local existing version
  existing=$(find "$deps/src/$package" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1)
  if [ -z "$existing" ]; then
    enable_sources "$package" >&2
    rm -rf "$deps/src/$package" && mkdir -p "$deps/src/$package"
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    for wanted in "$package" "$package/$codename"; do
      (cd "$deps/src/$package" && apt-get source -qq "$wanted" >/dev/null 2>&1) && break
      rm -rf "${deps:?}/src/$package" && mkdir -p "$deps/src/$package"
    done
    existing=$(find "$deps/src/$package" -mindepth 1 -maxdepth 1 -type d | head -n1)
  fi
  [ -n "$existing" ] || { echo "cannot fetch Debian's source of $package" >&2; return 1; }
  echo "$existing"
}

# --- cpp-httplib as one header: Debian's header is split from a compiled
# library, while the stand-in engine and the tests' servers need all of it --
if [ ! -f "$deps/include/httplib.h" ] || [ -L "$deps/include/httplib.h" ]; then
  rm -f "$deps/include/httplib.h"
  src=$(fetch_source cpp-httplib)
  cp "$src/httplib.h" "$deps/include/httplib.h"
fi

# --- libsodium: the update signature check -------------------------------------------
if [ ! -f "$deps/lib/libsodium.a" ]; then
  started=$(date +%s)
  src=$(fetch_source libsodium)
  # Debian's source comes without a generated configure script.
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >/dev/null 2>&1)
  rm -rf "$deps/src/libsodium-build" && mkdir -p "$deps/src/libsodium-build"
  (cd "$deps/src/libsodium-build" &&
    "$src/configure" --host=$host --prefix="$deps" --enable-minimal --disable-shared \
      --enable-static --disable-dependency-tracking CC=$host-gcc-posix >/dev/null &&
    make -j$jobs >/dev/null && make install >/dev/null)
  echo "libsodium built in $(($(date +%s) - started)) s"
fi

# --- brotli's decoder: the page's assets are stored compressed ------------------------
if [ ! -f "$deps/lib/libbrotlidec.a" ]; then
  started=$(date +%s)
  src=$(fetch_source brotli)
  cmake -S "$src" -B "$deps/src/brotli-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DBROTLI_DISABLE_TESTS=ON \
    -DBUILD_SHARED_LIBS=OFF >/dev/null 2>&1
  cmake --build "$deps/src/brotli-build" -j $jobs --target brotlidec-static >/dev/null
  cp "$deps/src/brotli-build/libbrotlidec-static.a" "$deps/lib/libbrotlidec.a"
  cp "$deps/src/brotli-build/libbrotlicommon-static.a" "$deps/lib/libbrotlicommon.a"
  rm -rf "$deps/include/brotli" && cp -r "$src/c/include/brotli" "$deps/include/brotli"
  echo "brotli's decoder built in $(($(date +%s) - started)) s"
fi

# --- The WebView2 SDK ------------------------------------------------------------------
sdk=$deps/nuget/microsoft.web.webview2/$webview2_version
if [ ! -f "$sdk/build/native/include/WebView2.h" ]; then
  framework="net$(dotnet --version | cut -d. -f1).0"
  mkdir -p "$deps/nuget/project"
  cat >"$deps/nuget/project/webview2-sdk.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$webview2_version]" />
  </ItemGroup>
</Project>
EOF
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$deps/nuget/project/webview2-sdk.csproj" --packages "$deps/nuget" >/dev/null
fi
# The SDK's header includes <EventToken.h>, which mingw spells in lower case.
mkdir -p "$deps/webview2-shim"
echo '#include <eventtoken.h>' >"$deps/webview2-shim/EventToken.h"

# --- A private wine prefix for the tests --------------------------------------------------
# The caller's own: one that another user made is set aside.
"$root/scripts/own-wine-prefix.sh" "$build/wine"

echo "Windows toolchain and dependencies ready in $build"
