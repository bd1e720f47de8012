#!/usr/bin/env bash
# Installs the Debian packages the client, its tests and its run command need,
# only when some are missing, and the Windows variant's cross toolchain and
# dependencies (scripts/install-windows-toolchain.sh, which reuses what is there).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libgl1-mesa-dri
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev zlib1g-dev
  libbrotli-dev libcpp-httplib-dev libgtest-dev libarchive-dev openssl
  xvfb xauth dbus dbus-x11 xdotool imagemagick webkit2gtk-driver
  python3 chromium minisign unzip zip
  clang-format-19
)

# CI also builds the client with clang 19 (Debian's clang 14 lacks std::expected);
# the format check uses the clang-format of the same version.
[ "${CI:-}" = "true" ] && packages+=(clang-19)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from elsewhere than Debian; add Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows variant's cross toolchain and dependencies (build-windows/).
"$(dirname "$0")"/install-windows-toolchain.sh
