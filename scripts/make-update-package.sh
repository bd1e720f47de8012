#!/usr/bin/env bash
# Makes the update package of a build and signs it:
#   make-update-package.sh BUILD_DIR VERSION SECRET_KEY OUT_DIR
# The package is a .tar.gz of the installed client folder (lib/dpz-attendance
# of `cmake --install`): the client, the engine program beside it, the icons
# and the .desktop file. The signature is a minisign signature file beside it.
set -euo pipefail
build_dir=$1 version=$2 key=$3 out_dir=$4

if [ -z "$key" ]; then
  echo "No signing key: configure with -DDPZ_SIGNING_KEY=/path/to/minisign.key" >&2
  exit 1
fi
stage=$(mktemp -d "$out_dir/.stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build_dir" --prefix "$stage" >/dev/null
package="$out_dir/dpz-attendance-$version-linux-x86_64.tar.gz"
rm -f "$package" "$package.minisig"
tar --owner=0 --group=0 --numeric-owner -czf "$package" -C "$stage/lib/dpz-attendance" .
minisign -S -s "$key" -m "$package" -t "dpz-attendance $version linux-x86_64"
echo "Package:   $package"
echo "Signature: $package.minisig"
