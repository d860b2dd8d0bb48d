#!/usr/bin/env bash
# Renders the icon's PNG sizes from the SVG with rsvg-convert (librsvg2-bin). The PNGs are
# committed; run this again only after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" korvane-panel.svg -o "korvane-panel-$size.png"
done
