#!/usr/bin/env bash
# Installs the Debian packages that one use of the checkout needs, only when
# some are missing:
#   scripts/install-deps.sh run    the client and the stand-in engine, and
#                                  (without a display) Xvfb and what ./run
#                                  takes its screenshot with: what ./run needs
#   scripts/install-deps.sh [test] all that and what the suites need (./test,
#                                  bench/run); with CI=true also clang 19, and
#                                  with CI=true or DPZ_TEST_WINDOWS=1 the
#                                  Windows variant's cross toolchain and
#                                  dependencies (scripts/install-windows-toolchain.sh)
# With --dry-run it installs nothing and prints what that use needs, one
# package a line, "(missing)" after each that is not installed here.
set -euo pipefail

dry_run=false
if [ "${1:-}" = --dry-run ]; then
  dry_run=true
  shift
fi
use=${1:-test}
case $use in
  run | test) ;;
  *)
    echo "usage: $0 [--dry-run] [run|test]" >&2
    exit 2
    ;;
esac

# Building the client and the stand-in engine (cpp-httplib is the stand-in's).
packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libgl1-mesa-dri
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev zlib1g-dev
  libbrotli-dev libarchive-dev libcpp-httplib-dev
)
# A run without a display: the client under Xvfb with a D-Bus session of its
# own, and the screenshot of the page (scripts/run-headless.sh).
headless=(xvfb xauth dbus xdotool imagemagick)

windows=false
if [ "$use" = run ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    packages+=("${headless[@]}")
  fi
else
  packages+=("${headless[@]}"
    libgtest-dev dbus-x11 webkit2gtk-driver
    python3 chromium minisign unzip zip openssl
    clang-format-19
  )
  # CI also builds the client with clang 19 (Debian's clang 14 lacks
  # std::expected); the format check uses the clang-format of the same version.
  [ "${CI:-}" = "true" ] && packages+=(clang-19)
  if [ "${CI:-}" = "true" ] || [ "${DPZ_TEST_WINDOWS:-}" = 1 ]; then
    windows=true
  fi
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
wanted=("${packages[@]}")
# The page's tests run on Node.js, which may come from elsewhere than Debian;
# Debian's is added only when absent.
if [ "$use" = test ]; then
  for tool in node npm; do
    package=$tool
    [ "$tool" = node ] && package=nodejs
    wanted+=("$package")
    command -v "$tool" >/dev/null || missing+=("$package")
  done
fi

if $dry_run; then
  for p in "${wanted[@]}"; do
    if [[ " ${missing[*]} " == *" $p "* ]]; then echo "$p (missing)"; else echo "$p"; fi
  done
  if $windows; then
    "$(dirname "$0")"/install-windows-toolchain.sh --dry-run
  fi
  exit 0
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  . "$(dirname "$0")"/apt.sh
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $windows; then
  "$(dirname "$0")"/install-windows-toolchain.sh
fi
