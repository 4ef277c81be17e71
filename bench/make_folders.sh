#!/usr/bin/env bash
# Makes the four benchmark folders with real encoders (ImageMagick, Pillow):
#   photos/   24 JPEG photos 1920x1080 at quality 90, 3 PNG screenshots, 3 BMPs
#   sprites/  400 PNG sprites of 64x64: RGB, RGBA, palette and grey
#   large/    6 JPEG of 6000x4000 at quality 90
#   phone/    40 JPEG of 4000x3000 at quality 88 by cjpeg: a 160000x3000 strip
#   web10/, web/, web160/   10, 40 and 160 of the phone photos made progressive
#             by jpegtran (160: the forty four times over), as saved for the web
#   interlaced6/, interlaced24/   6 and 24 of them as interlaced PNG (ImageMagick)
#   mixed/    10 progressive, 6 interlaced and 10 baseline of them side by side
# Usage: bench/make_folders.sh OUTDIR   (folders already there are kept)
set -euo pipefail
out=${1:?usage: make_folders.sh OUTDIR}
mkdir -p "$out"
im=/usr/bin/convert

if [ ! -f "$out/photos/.done" ]; then
  rm -rf "$out/photos" && mkdir -p "$out/photos"
  for i in $(seq 1 24); do
    case $((i % 3)) in
      0) $im -size 1920x1080 -seed "$i" plasma:fractal -blur 0x2 -quality 90 "$out/photos/photo-$i.jpg" ;;
      1) $im wizard: -resize 1920x1080^ -gravity center -extent 1920x1080 -modulate 100,$((70 + i * 3)),$((90 + i)) -quality 90 "$out/photos/photo-$i.jpg" ;;
      2) $im -size 1920x1080 -seed "$i" plasma:green-blue -swirl $((i * 10)) -quality 90 "$out/photos/photo-$i.jpg" ;;
    esac
  done
  for i in 1 2 3; do
    $im logo: -resize 1280x720! -modulate 100,100,$((80 + i * 10)) "$out/photos/screen-$i.png"
    $im granite: -resize 1024x768! -type truecolor "BMP3:$out/photos/scan-$i.bmp"
  done
  touch "$out/photos/.done"
fi

if [ ! -f "$out/sprites/.done" ]; then
  rm -rf "$out/sprites" && mkdir -p "$out/sprites"
  $im wizard: -resize 1280x1280 "$out/sprites-sheet.png"
  /usr/bin/python3 - "$out/sprites-sheet.png" "$out/sprites" <<'PY'
import sys
from PIL import Image
sheet = Image.open(sys.argv[1]).convert("RGBA")
for i in range(400):
    x, y = (i % 20) * 64, (i // 20) * 64
    tile = sheet.crop((x, y, x + 64, y + 64))
    kind = i % 4
    name = f"{sys.argv[2]}/sprite-{i:03d}.png"
    if kind == 0:
        tile.convert("RGB").save(name)
    elif kind == 1:
        alpha = tile.split()[0].point(lambda v: 255 if v < 250 else 0)
        tile.putalpha(alpha)
        tile.save(name)
    elif kind == 2:
        tile.convert("RGB").quantize(64).save(name)
    else:
        tile.convert("L").save(name)
PY
  rm -f "$out/sprites-sheet.png"
  touch "$out/sprites/.done"
fi

if [ ! -f "$out/large/.done" ]; then
  rm -rf "$out/large" && mkdir -p "$out/large"
  for i in $(seq 1 6); do
    $im -size 6000x4000 -seed "$((100 + i))" plasma:fractal -blur 0x3 -quality 90 "$out/large/large-$i.jpg"
  done
  touch "$out/large/.done"
fi

if [ ! -f "$out/phone/.done" ]; then
  rm -rf "$out/phone" && mkdir -p "$out/phone"
  $im -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 "$out/phone-base.ppm"
  for i in $(seq 1 40); do
    $im "$out/phone-base.ppm" -roll +$((i * 97))+$((i * 53)) -modulate 100,$((80 + i)),100 ppm:- |
      cjpeg -quality 88 > "$out/phone/phone-$i.jpg"
  done
  rm -f "$out/phone-base.ppm"
  touch "$out/phone/.done"
fi

# Pictures that cannot give their rows in order, from the phone photos.
if [ ! -f "$out/web160/.done" ]; then
  rm -rf "$out/web10" "$out/web" "$out/web160" && mkdir -p "$out/web10" "$out/web" "$out/web160"
  for i in $(seq 1 40); do
    jpegtran -progressive -copy none "$out/phone/phone-$i.jpg" > "$out/web/web-$i.jpg"
    [ "$i" -gt 10 ] || cp "$out/web/web-$i.jpg" "$out/web10/"
    for copy in 1 2 3 4; do cp "$out/web/web-$i.jpg" "$out/web160/web-$i-$copy.jpg"; done
  done
  touch "$out/web10/.done" "$out/web/.done" "$out/web160/.done"
fi

if [ ! -f "$out/interlaced24/.done" ]; then
  rm -rf "$out/interlaced6" "$out/interlaced24" && mkdir -p "$out/interlaced6" "$out/interlaced24"
  for i in $(seq 1 24); do
    $im "$out/phone/phone-$i.jpg" -interlace PNG "$out/interlaced24/interlaced-$i.png"
    [ "$i" -gt 6 ] || cp "$out/interlaced24/interlaced-$i.png" "$out/interlaced6/"
  done
  touch "$out/interlaced6/.done" "$out/interlaced24/.done"
fi

if [ ! -f "$out/mixed/.done" ]; then
  rm -rf "$out/mixed" && mkdir -p "$out/mixed"
  for i in $(seq 1 10); do
    cp "$out/web/web-$i.jpg" "$out/phone/phone-$((i + 20)).jpg" "$out/mixed/"
    [ "$i" -gt 6 ] || cp "$out/interlaced24/interlaced-$i.png" "$out/mixed/"
  done
  touch "$out/mixed/.done"
fi
