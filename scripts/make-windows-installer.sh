#!/usr/bin/env bash
# Makes the Windows installer of a build and signs it:
#   make-windows-installer.sh CLIENT_DIR ENGINE_PROGRAM VERSION SECRET_KEY OUT_DIR [makensis options...]
# CLIENT_DIR is the Windows build's folder (dpz-attendance.exe,
# WebView2Loader.dll, WebView2Loader-LICENSE.txt); ENGINE_PROGRAM is the
# engine program that the installer places beside the client as
# attendance-engine.exe. The installer is
# OUT_DIR/dpz-attendance-VERSION-windows-x86_64-setup.exe, its minisign
# signature beside it, with the trusted comment that the client checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
client_dir=$1 engine=$2 version=$3 key=$4 out_dir=$5
shift 5

if [ -z "$key" ]; then
  echo "No signing key: name the minisign secret key" >&2
  exit 1
fi
if [ ! -f "$engine" ]; then
  echo "No engine program to install: $engine is not a file" >&2
  exit 1
fi
for f in dpz-attendance.exe WebView2Loader.dll WebView2Loader-LICENSE.txt; do
  if [ ! -f "$client_dir/$f" ]; then
    echo "The Windows build in $client_dir has no $f" >&2
    exit 1
  fi
done
mkdir -p "$out_dir"
installer="$(cd "$out_dir" && pwd)/dpz-attendance-$version-windows-x86_64-setup.exe"
rm -f "$installer" "$installer.minisig"
makensis -WX -V2 -DVERSION="$version" -DCLIENT_DIR="$(cd "$client_dir" && pwd)" \
  -DENGINE_PROGRAM="$(realpath "$engine")" -DOUTFILE="$installer" "$@" \
  "$root/installer/dpz-attendance.nsi" >/dev/null
minisign -S -s "$key" -m "$installer" -t "dpz-attendance $version windows-x86_64"
echo "Installer: $installer"
echo "Signature: $installer.minisig"
