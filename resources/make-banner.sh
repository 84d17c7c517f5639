#!/bin/sh
# Draws the 350 x 70 start-up banner: the program's name, a small UPS with a
# front panel and LEDs, and the words for repair, adjustment and calibration.
# Needs ImageMagick (convert) and the DejaVu fonts. Run from any directory.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
fonts=/usr/share/fonts/truetype/dejavu
out="$here/banner.jpg"

convert -size 350x70 xc:white \
    -fill '#e8eef8' -draw 'rectangle 0,0 349,69' \
    -fill '#00005a' -draw 'rectangle 0,66 349,69' \
    \
    -fill '#3a3a3a' -stroke '#101010' -strokewidth 1 -draw 'roundrectangle 12,8 58,62 4,4' \
    -fill '#5a5a5a' -stroke '#202020' -draw 'rectangle 17,13 53,38' \
    -fill '#9fd8a0' -stroke '#0d3d0d' -draw 'rectangle 21,17 49,27' \
    -stroke none \
    -fill '#00c000' -draw 'circle 23,33 25,33' \
    -fill '#f0c000' -draw 'circle 31,33 33,33' \
    -fill '#e00000' -draw 'circle 39,33 41,33' \
    -fill '#202020' -draw 'rectangle 17,44 53,46' \
    -fill '#202020' -draw 'rectangle 17,50 53,52' \
    -fill '#202020' -draw 'rectangle 17,56 53,58' \
    \
    -font "$fonts/DejaVuSans-Bold.ttf" -pointsize 34 -fill '#00005a' \
    -annotate +72+40 'Kestrel' \
    -font "$fonts/DejaVuSans.ttf" -pointsize 12 -fill '#800000' \
    -annotate +74+58 'ремонт • настройка • калибровка' \
    -quality 92 "$out"

echo "$out"
