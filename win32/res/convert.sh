#!/usr/bin/env bash
# Converts the button glyphs and the application icon into the .ico files that the
# Windows resources embed, with ImageMagick. The .ico files are committed; run this again
# only after the PNGs change (panel/glyphs/draw.sh, data/icons/render.sh).
set -euo pipefail
cd "$(dirname "$0")"
for glyph in BBRETRY BBCLOSE BBNO BBYES; do
  convert ../../panel/glyphs/$glyph.png -define icon:format=bmp $glyph.ico
done
icons=../../data/icons
convert $icons/korvane-panel-16.png $icons/korvane-panel-32.png $icons/korvane-panel-48.png \
  $icons/korvane-panel-64.png -define icon:format=bmp korvane-panel.ico
