#!/usr/bin/env bash
# Regenerates the application icons (client/icons) and the brand logo
# (src/dpz-original-logo.png) from scratch with ImageMagick.
#
# Usage: client/icons/make-icons.sh
# Set CONVERT=/path/to/convert (or magick) to pick a specific ImageMagick binary.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
ICON_DIR="$HERE"
LOGO_OUT="$ROOT/src/dpz-original-logo.png"

if [[ -z "${CONVERT:-}" ]]; then
  if command -v magick >/dev/null 2>&1; then
    CONVERT="magick"
  else
    CONVERT="convert"
  fi
fi
if ! "$CONVERT" -version 2>/dev/null | grep -q ImageMagick; then
  echo "make-icons: '$CONVERT' is not ImageMagick (set CONVERT=...)" >&2
  exit 1
fi

# Brand colours
NAVY='#01183A'
NAVY_TOP='#02336E'
ORANGE='#E45D24'
GREEN='#14843C'

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

# ---- app icon ---------------------------------------------------------------
# Drawn once at 1024 px and scaled down: navy rounded square with a thin light
# rim (keeps the edge visible on dark trays), a bold white check mark and two
# status dots in orange and green.
"$CONVERT" -size 1024x1024 "gradient:${NAVY_TOP}-${NAVY}" \
  \( -size 1024x1024 xc:black -fill white \
     -draw "roundrectangle 28,28 995,995 220,220" \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill none -stroke 'rgba(120,160,220,0.35)' -strokewidth 14 \
  -draw "roundrectangle 38,38 985,985 210,210" \
  -stroke white -strokewidth 140 \
  -draw "stroke-linecap round stroke-linejoin round polyline 258,585 442,765 780,420" \
  -stroke none \
  -fill "$ORANGE" -draw "circle 262,262 262,334" \
  -fill "$GREEN"  -draw "circle 452,262 452,334" \
  "PNG32:$TMP/master.png"

icon() { # size output
  "$CONVERT" "$TMP/master.png" -filter Lanczos -resize "$1x$1" "PNG32:$2"
}

icon 32  "$ICON_DIR/32x32.png"
icon 128 "$ICON_DIR/128x128.png"
icon 256 "$ICON_DIR/128x128@2x.png"
icon 256 "$ICON_DIR/icon.png"

ICO_PARTS=()
for s in 16 24 32 48 64 256; do
  icon "$s" "$TMP/ico-$s.png"
  ICO_PARTS+=("$TMP/ico-$s.png")
done
"$CONVERT" "${ICO_PARTS[@]}" "$ICON_DIR/icon.ico"

# ---- brand logo (186 x 212) ---------------------------------------------------
# Drawn at 4x (744 x 848): navy shield with a faint inner line, a white "D"
# monogram holding a small green check, and orange/green chevrons at the point.
SHIELD="M 112,24 L 632,24 Q 720,24 720,112 L 720,448 C 720,632 560,752 372,832 C 184,752 24,632 24,448 L 24,112 Q 24,24 112,24 Z"
INNER="M 140,54 L 604,54 Q 690,54 690,140 L 690,448 C 690,612 548,720 372,798 C 196,720 54,612 54,448 L 54,140 Q 54,54 140,54 Z"
MONOGRAM="M 262,150 L 352,150 A 160,160 0 0 1 352,470 L 262,470 Z"

"$CONVERT" -size 744x848 "gradient:${NAVY_TOP}-${NAVY}" \
  \( -size 744x848 xc:black -fill white -draw "path '$SHIELD'" \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill none -stroke 'rgba(255,255,255,0.28)' -strokewidth 8 -draw "path '$INNER'" \
  -stroke white -strokewidth 60 -draw "stroke-linejoin round path '$MONOGRAM'" \
  -stroke "$GREEN" -strokewidth 34 \
  -draw "stroke-linecap round stroke-linejoin round polyline 320,318 362,360 432,278" \
  -stroke "$ORANGE" -strokewidth 40 \
  -draw "stroke-linecap round stroke-linejoin round polyline 150,560 372,668 594,560" \
  -stroke "$GREEN" -strokewidth 40 \
  -draw "stroke-linecap round stroke-linejoin round polyline 212,650 372,728 532,650" \
  -filter Lanczos -resize '186x212!' "PNG32:$LOGO_OUT"

echo "make-icons: wrote icons to $ICON_DIR and logo to $LOGO_OUT"
