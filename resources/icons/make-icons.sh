#!/bin/sh
# Renders the 48 and 256 pixel PNG icons from kestrel.svg. Needs rsvg-convert (Debian package
# librsvg2-bin). Run from any directory after changing the drawing; the PNGs are kept in git so
# a build needs no image tools.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
for size in 48 256; do
    rsvg-convert --width "$size" --height "$size" --output "$here/kestrel-$size.png" "$here/kestrel.svg"
done
