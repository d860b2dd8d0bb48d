#!/usr/bin/env bash
# Draws the four 16x16 button glyphs with ImageMagick. The PNGs are committed; run this
# again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
# Retry: a green arrow turning back on itself.
convert -size 16x16 xc:none -fill none -stroke '#1b7a1b' -strokewidth 2 \
  -draw "arc 3,3 13,13 200,520" -fill '#1b7a1b' -stroke none \
  -draw "polygon 1,5 7,5 4,10" -strip PNG32:BBRETRY.png
# Close: an open door in its frame.
convert -size 16x16 xc:none -fill '#5a3a12' -draw "rectangle 3,1 12,14" \
  -fill '#f2f2f2' -draw "rectangle 5,3 10,14" -fill '#c8a030' -stroke '#5a3a12' \
  -draw "polygon 5,3 9,1 9,15 5,14" -fill '#5a3a12' -stroke none -draw "point 8,9" \
  -strip PNG32:BBCLOSE.png
# No: a red cross.
convert -size 16x16 xc:none -stroke '#c01818' -strokewidth 3 \
  -draw "line 3,3 12,12" -draw "line 12,3 3,12" -strip PNG32:BBNO.png
# Yes: a green tick.
convert -size 16x16 xc:none -fill none -stroke '#1b7a1b' -strokewidth 3 \
  -draw "polyline 2,8 6,12 13,3" -strip PNG32:BBYES.png
