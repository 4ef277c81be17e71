#!/usr/bin/env bash
# Makes the TGA and BMP benchmark pictures: ImageMagick's wizard drawing
# stretched to 1920x1080, as a 24-bit BMP and a run-length TGA.
# Usage: bench/make_tga_bmp_inputs.sh OUTDIR   (the build's BENCH_INPUTS_DIR;
# pictures already there are kept)
set -euo pipefail
out=${1:?usage: make_tga_bmp_inputs.sh OUTDIR}
mkdir -p "$out"
[ -f "$out/wizard_1920x1080_24.bmp" ] && [ -f "$out/wizard_1920x1080_rle.tga" ] && exit 0
im=/usr/bin/convert
$im wizard: -resize '1920x1080!' -type TrueColor "bmp3:$out/wizard_1920x1080_24.bmp"
$im wizard: -resize '1920x1080!' -type TrueColor -compress RLE "$out/wizard_1920x1080_rle.tga"
