#!/usr/bin/env bash
# Writes the update manifest of a release:
#   write-update-manifest.sh MANIFEST VERSION BASE_URL PLATFORM=PACKAGE...
# e.g. PLATFORM linux-x86_64 or windows-x86_64, PACKAGE a signed package
# with its .minisig beside it. Each platform's "url" is BASE_URL followed by
# the package's file name, its "signature" the signature file Base64-encoded
# as a whole. "notes" comes from DPZ_RELEASE_NOTES (empty by default),
# "pub_date" is now, in UTC. The manifest is written whole to a temporary
# file and then renamed into place.
set -euo pipefail
manifest=$1 version=$2 base_url=$3
shift 3
case "$base_url" in
  https://*/) ;;
  *)
    echo "The packages' address must be an https:// address ending in /: $base_url" >&2
    exit 1
    ;;
esac
entries=()
for entry in "$@"; do
  platform=${entry%%=*} package=${entry#*=}
  if [ ! -f "$package" ] || [ ! -f "$package.minisig" ]; then
    echo "No signed package for $platform: $package and its .minisig are needed" >&2
    exit 1
  fi
  entries+=("$platform"$'\t'"$base_url$(basename "$package")"$'\t'"$(base64 -w0 "$package.minisig")")
done
tmp=$(mktemp "$(dirname "$manifest")/.manifest-XXXXXX")
trap 'rm -f "$tmp"' EXIT
# json.dumps escapes every value, whatever the notes hold.
DPZ_RELEASE_NOTES=${DPZ_RELEASE_NOTES:-} python3 - "$tmp" "$version" \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "${entries[@]}" <<'PY'
import json, os, sys
out, version, pub_date, *entries = sys.argv[1:]
platforms = {}
for entry in entries:
    platform, url, signature = entry.split("\t")
    platforms[platform] = {"url": url, "signature": signature}
manifest = {"version": version, "notes": os.environ["DPZ_RELEASE_NOTES"],
            "pub_date": pub_date, "platforms": platforms}
with open(out, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
PY
chmod 644 "$tmp"
mv "$tmp" "$manifest"
trap - EXIT
echo "Manifest:  $manifest"
