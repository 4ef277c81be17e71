#!/bin/sh
# Makes the TGA and BMP benchmark pictures in the given folder (the build's
# BENCH_INPUTS_DIR, by default <build>/bench-inputs): ImageMagick's wizard
# drawing stretched to 1920x1080, as a 24-bit BMP and a run-length TGA.
set -eu
out=${1:?usage: $0 BENCH_INPUTS_DIR}
mkdir -p "$out"
im=/usr/bin/convert
$im wizard: -resize '1920x1080!' -type TrueColor "bmp3:$out/wizard_1920x1080_24.bmp"
$im wizard: -resize '1920x1080!' -type TrueColor -compress RLE "$out/wizard_1920x1080_rle.tga"
ls -l "$out"/wizard_1920x1080_*
