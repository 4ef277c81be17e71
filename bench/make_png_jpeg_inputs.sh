#!/usr/bin/env bash
# Makes the 1920 x 1080 pictures the PNG and JPEG benchmarks decode: a plasma
# fractal with ImageMagick's wizard and logo pasted on, as a JPEG of quality
# 90 (4:2:0 chroma, as cameras write), an RGB PNG and an RGBA PNG whose alpha
# is a radial gradient.
# Usage: bench/make_png_jpeg_inputs.sh OUTDIR   (the build's BENCH_INPUTS_DIR;
# pictures already there are kept)
set -euo pipefail
out=${1:?usage: make_png_jpeg_inputs.sh OUTDIR}
mkdir -p "$out"
[ -f "$out/photo_q90.jpg" ] && [ -f "$out/photo_rgb.png" ] && [ -f "$out/photo_rgba.png" ] && exit 0
picture=(-seed 7 -size 1920x1080 plasma:fractal
         '(' wizard: -resize 560x700 ')' -gravity center -composite
         '(' logo: -resize 480x360 ')' -gravity southeast -geometry +60+40 -composite)
/usr/bin/convert "${picture[@]}" -sampling-factor 2x2 -quality 90 "$out/photo_q90.jpg"
/usr/bin/convert "${picture[@]}" PNG24:"$out/photo_rgb.png"
/usr/bin/convert "${picture[@]}" '(' -size 1920x1080 radial-gradient:white-black ')' \
  -alpha off -compose CopyOpacity -composite PNG32:"$out/photo_rgba.png"
