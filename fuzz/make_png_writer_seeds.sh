#!/usr/bin/env bash
# Regenerates fuzz/corpus/png_writer: one seed per format code and for each
# refusal. Bytes: width, height, format code, zlib level, alignment - 1,
# sink, then pixel bytes (see png_writer_fuzz.cpp).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/png_writer"
rm -rf "$out"
mkdir -p "$out"
seed() { printf "$2" >"$out/$1"; }
pixels='\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xff\x7f'
seed grey_3x2_level0        "\x03\x02\x01\x00\x03\x00$pixels"
seed alpha_5x3              "\x05\x03\x02\x00\x03\x00$pixels"
seed bgr_3x2_unaligned      "\x03\x02\x03\x00\x00\x00$pixels"
seed rgb_3x2_level9         "\x03\x02\x04\x09\x03\x00$pixels"
seed bgra_2x2_align16       "\x02\x02\x05\x01\x0f\x00$pixels"
seed rgba_64x64_level_neg3  "\x40\x40\x06\xfd\x03\x00$pixels"
seed rgba_64x64_level12     "\x40\x40\x06\x0c\x03\x00$pixels"
seed code0_names_no_format  "\x02\x02\x00\x00\x03\x00$pixels"
seed code_minus1            "\x02\x02\xff\x00\x03\x00$pixels"
seed zero_width             "\x00\x05\x06\x00\x03\x00"
seed sink_full_after_1k     "\x40\x40\x06\x00\x03\x88$pixels"
seed sink_full_at_once      "\x03\x02\x06\x00\x03\x80$pixels"
