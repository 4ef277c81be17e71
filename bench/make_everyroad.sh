#!/usr/bin/env bash
# Makes OUTDIR/everyroad: one picture for each way the program reads one,
# with real encoders (ImageMagick, jpegtran):
#   small.png         32x32 PNG (small enough to be decoded whole at intake)
#   baseline.jpg      800x600 baseline JPEG
#   progressive.jpg   1200x900 progressive JPEG (jpegtran -progressive of a baseline one)
#   interlaced.png    640x480 interlaced (Adam7) PNG
#   bmp24.bmp         300x200 24-bit BMP
#   tga_pic.png       200x150 TGA file under a .png name (pictures are read by content)
#   big-progressive.jpg  4000x3000 progressive JPEG
# Needs: scripts/install-deps.sh fixtures (the real ImageMagick is /usr/bin/convert).
# Usage: bench/make_everyroad.sh OUTDIR   (a finished folder is kept)
set -euo pipefail
out=${1:?usage: make_everyroad.sh OUTDIR}
dir=$out/everyroad
im=/usr/bin/convert
[ -f "$dir/.done" ] && exit 0

rm -rf "$dir" && mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$im -size 32x32 gradient:red-blue -depth 8 "$dir/small.png"
$im -size 800x600 -seed 3 plasma:fractal -blur 0x1 -interlace none -quality 90 "$dir/baseline.jpg"
$im -size 1200x900 -seed 4 plasma:green-blue -blur 0x1 -interlace none -quality 90 "$tmp/progressive-base.jpg"
jpegtran -progressive -copy none "$tmp/progressive-base.jpg" > "$dir/progressive.jpg"
$im -size 640x480 -seed 5 plasma:fractal -depth 8 -interlace PNG "$dir/interlaced.png"
$im -size 300x200 -seed 6 plasma:fractal -type truecolor "BMP3:$dir/bmp24.bmp"
$im -size 200x150 -seed 7 plasma:fractal -type truecolor "TGA:$tmp/tga_pic.tga"
mv "$tmp/tga_pic.tga" "$dir/tga_pic.png"
$im -size 4000x3000 -seed 8 plasma:fractal -blur 0x1 -interlace none -quality 88 "$tmp/big-base.jpg"
jpegtran -progressive -copy none "$tmp/big-base.jpg" > "$dir/big-progressive.jpg"
touch "$dir/.done"
