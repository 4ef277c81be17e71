#!/usr/bin/env bash
# Makes a folder holding a picture of every kind ribbonwright reads, each from
# a real encoder (ImageMagick, Pillow, cjpeg): JPEG baseline at three chroma
# samplings, with optimized Huffman tables, progressive, grey and grey
# progressive, and one cut short (read as far as it goes); PNG grey 1 and 8
# bits, grey with alpha, RGB, RGBA, 4-bit palette, palette with transparency,
# 16-bit, and interlaced RGB and RGBA; BMP 1, 4, 8, 24 and 32 bits (with and
# without bit fields); TGA raw and run-length under .png and .bmp names. Odd
# sizes, so that rows carry padding and chroma blocks are cut at the edges.
# The release tests run the folder whole (scripts/test-release.sh) and each
# picture alone (scripts/test-windows.sh).
#
#   tests/release/make_every_kind.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_every_kind.sh OUTDIR}
im=/usr/bin/convert
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$im rose: -resize '141x93!' -type TrueColor "PNG24:$tmp/photo.png"
$im wizard: -resize '97x121!' -type TrueColorAlpha "PNG32:$tmp/alpha.png"
$im "$tmp/photo.png" "$tmp/photo.ppm"
$im logo: -resize '203x151!' -type TrueColor "$tmp/logo.ppm"

# JPEG
$im "$tmp/photo.png" -quality 85 -sampling-factor 2x2 "$out/jpeg-baseline-420.jpg"
$im "$tmp/logo.ppm" -quality 90 -sampling-factor 2x1 "$out/jpeg-baseline-422.jpg"
$im "$tmp/photo.png" -quality 95 -sampling-factor 1x1 "$out/jpeg-baseline-444.jpg"
cjpeg -quality 80 -progressive -outfile "$out/jpeg-progressive.jpg" "$tmp/logo.ppm"
cjpeg -quality 80 -grayscale -outfile "$out/jpeg-grey.jpg" "$tmp/photo.ppm"
cjpeg -quality 80 -grayscale -progressive -outfile "$out/jpeg-grey-progressive.jpg" "$tmp/logo.ppm"
cjpeg -quality 85 -sample 1x1 -optimize -outfile "$out/jpeg-optimized.jpg" "$tmp/photo.ppm"
cjpeg -quality 85 -outfile "$tmp/whole.jpg" "$tmp/logo.ppm"
head -c 700 "$tmp/whole.jpg" > "$out/jpeg-cut-short.jpg"

# PNG
$im "$tmp/alpha.png" -interlace PNG "PNG32:$out/png-rgba-interlaced.png"
$im "$tmp/photo.png" -depth 16 "PNG48:$out/png-rgb16.png"
$im "$tmp/photo.png" -interlace PNG "PNG24:$out/png-rgb-interlaced.png"
$im "$tmp/logo.ppm" -colors 16 -define png:bit-depth=4 "PNG8:$out/png-palette4.png"
# BMP
$im "$tmp/photo.png" -monochrome -compress none "bmp3:$out/bmp-1bit.bmp"
$im "$tmp/photo.png" -colors 16 -type Palette -compress none "bmp3:$out/bmp-4bit.bmp"
$im "$tmp/logo.ppm" -type Palette -compress none "bmp3:$out/bmp-8bit.bmp"
$im "$tmp/photo.png" -type TrueColor "bmp3:$out/bmp-24bit.bmp"
$im "$tmp/alpha.png" -type TrueColorAlpha "$out/bmp-32bit-bitfields.bmp"
# TGA (more below) under a .bmp name: read by its content.
$im "$tmp/alpha.png" -compress RLE "TGA:$out/tga-rle-named.bmp"

/usr/bin/python3 - "$tmp" "$out" <<'PY'
import sys
from PIL import Image

tmp, out = sys.argv[1], sys.argv[2]
photo = Image.open(f"{tmp}/photo.png").convert("RGB")
alpha = Image.open(f"{tmp}/alpha.png").convert("RGBA")

photo.convert("1").save(f"{out}/png-grey1.png")
photo.convert("L").save(f"{out}/png-grey8.png")
alpha.convert("LA").save(f"{out}/png-grey-alpha.png")
photo.save(f"{out}/png-rgb8.png")
alpha.save(f"{out}/png-rgba8.png")
palette = alpha.convert("RGB").quantize(64)
palette.info["transparency"] = 0
palette.save(f"{out}/png-palette-trns.png", transparency=0)
alpha.save(f"{out}/bmp-32bit-pillow.bmp")
# TGA under a picture extension: read by its content.
photo.save(f"{out}/tga-raw-named.png", format="TGA")
alpha.save(f"{out}/tga-rle-named.png", format="TGA", rle=True)
PY

# Each is the kind its name says (a wrong encoder option would go unnoticed).
file "$out"/* >"$tmp/kinds"
expect() { grep -F "$1" "$tmp/kinds" | grep -qF "$2" || { echo "make_every_kind: $1 is not $2" >&2; exit 1; }; }
expect jpeg-progressive.jpg progressive
expect jpeg-grey.jpg "components 1"
expect jpeg-baseline-444.jpg baseline
expect png-grey1.png "1-bit grayscale"
expect png-rgb16.png "16-bit/color RGB"
expect png-rgba-interlaced.png interlaced
expect png-rgb-interlaced.png "8-bit/color RGB, interlaced"
expect png-palette4.png "4-bit colormap"
expect png-palette-trns.png colormap
expect bmp-1bit.bmp "x 1,"
expect bmp-4bit.bmp "x 4,"
expect bmp-8bit.bmp "x 8,"
expect bmp-24bit.bmp "x 24,"
expect bmp-32bit-bitfields.bmp "x 32,"
expect tga-raw-named.png Targa
expect tga-rle-named.png "RLE"
expect tga-rle-named.bmp "RLE"
