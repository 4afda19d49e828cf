#!/bin/sh
# Draws images/about_logo.png (ImageMagick): the company mark and name on white.
set -e
cd "$(dirname "$0")/.."
convert -size 360x100 xc:white \
  -fill '#0066FF' -draw "roundrectangle 10,10 90,90 14,14" \
  -fill white -draw "polygon 26,74 26,28 38,28 50,50 62,28 74,28 74,74 64,74 64,45 52,66 48,66 36,45 36,74" \
  -fill '#FFC828' -draw "circle 76,22 80,22" \
  -font DejaVu-Sans-Bold -pointsize 46 -fill '#1a1a1a' -annotate +106+64 'Morva' \
  -font DejaVu-Sans -pointsize 14 -fill '#0066FF' -annotate +110+86 'wireless M-Bus gateways' \
  images/about_logo.png
