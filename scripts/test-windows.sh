#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh) and runs the
# end-to-end suite against it under Wine, then checks that it writes the
# same strip bytes as the Linux build for every kind of input picture.
# Needs the Linux test build (build/, made by scripts/test.sh or
# `cmake --build build`): its test binary drives the Windows program, and
# its ribbonwright is the reference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test wine fixtures
exe=$("$root/scripts/build-windows.sh" | tail -n 1)

build="$root/build"
if [ ! -x "$build/tests/ribbonwright_tests" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target ribbonwright_tests ribbonwright >/dev/null
fi

wine=/usr/lib/wine/wine64
export WINEPREFIX="$root/build-windows/wine-prefix" WINEDEBUG=-all
# No Mono or Gecko: the program needs neither, and fetching them fails here.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made once, before any test, so that its set-up messages
# never mix with what the program says.
wineserver=/usr/lib/wine/wineserver
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w  # the registry is on disk once the server has gone
fi
# One Wine server for the whole suite instead of one a run.
"$wineserver" -p
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

echo "== end-to-end suite against $exe under Wine"
RIBBONWRIGHT_UNDER_TEST="$exe" RIBBONWRIGHT_LAUNCHER="$wine" RIBBONWRIGHT_INSTALLED_NAME=ribbonwright.exe \
  RIBBONWRIGHT_TARGET=windows "$build/tests/ribbonwright_tests" --gtest_filter='*EndToEnd*' --gtest_brief=1

echo "== strips of the Windows and Linux builds, byte for byte"
work=$(mktemp -d)
trap 'rm -rf "$work"; "$wineserver" -k >/dev/null 2>&1 || true' EXIT
pictures="$work/pictures"
mkdir -p "$pictures"
source_picture="$root/examples/rose.jpg"
(
  cd "$pictures"
  convert "$source_picture" -resize 57x41! base.ppm
  cjpeg -quality 85 base.ppm > cjpeg-baseline.jpg
  cjpeg -quality 70 -progressive base.ppm > cjpeg-progressive.jpg
  cjpeg -grayscale base.ppm > cjpeg-grey.jpg
  cjpeg -sample 1x1 -optimize base.ppm > cjpeg-444.jpg
  head -c 700 cjpeg-baseline.jpg > cjpeg-cut-short.jpg
  convert base.ppm -quality 90 convert.jpg
  convert base.ppm PNG24:convert-rgb8.png
  convert base.ppm -depth 16 PNG48:convert-rgb16.png
  convert base.ppm -alpha set -channel A -fx 'i/w' PNG32:convert-rgba8.png
  convert base.ppm -colorspace Gray -type Grayscale convert-grey.png
  convert base.ppm -colors 16 PNG8:convert-palette.png
  convert base.ppm -interlace PNG PNG24:convert-interlaced.png
  convert base.ppm BMP3:convert-bmp24.bmp
  convert base.ppm -alpha set BMP:convert-bmp32.bmp
  convert base.ppm -colors 200 -type Palette -compress None BMP3:convert-bmp8.bmp
  convert base.ppm -colors 12 -type Palette -compress None BMP3:convert-bmp4.bmp
  convert base.ppm -monochrome BMP3:convert-bmp1.bmp
  # TGA files under a picture extension: the content decides.
  convert base.ppm -compress None TGA:tga-named.png
  convert base.ppm -alpha set -compress RLE TGA:tga-rle-named.bmp
  /usr/bin/python3 - <<'PY'
from PIL import Image
base = Image.open("base.ppm")
base.save("pil.jpg", quality=92, subsampling=2)
base.convert("LA").save("pil-grey-alpha.png")
base.convert("RGBA").save("pil-rgba.bmp")
base.convert("P", palette=Image.ADAPTIVE, colors=64).save("pil-palette.png", transparency=3)
PY
  rm base.ppm
)
strip='#####__REEEEESSSSSSUUUULLLLTTTT__#####.png'
compared=0
for picture in "$pictures"/*; do
  name=$(basename "$picture")
  for side in linux windows; do
    mkdir -p "$work/$side/$name"
    cp "$picture" "$work/$side/$name/"
  done
  cp "$build/driver/ribbonwright" "$work/linux/$name/"
  cp "$exe" "$work/windows/$name/ribbonwright.exe"
  "$work/linux/$name/ribbonwright" 2> "$work/linux/$name.err" && linux_status=0 || linux_status=$?
  "$wine" "$work/windows/$name/ribbonwright.exe" 2> "$work/windows/$name.err" && windows_status=0 || windows_status=$?
  if [ "$linux_status" -ne 0 ] || [ "$windows_status" -ne 0 ]; then
    echo "$name: Linux build ended with $linux_status ($(cat "$work/linux/$name.err")), Windows build with $windows_status ($(cat "$work/windows/$name.err"))" >&2
    exit 1
  fi
  if ! cmp -s "$work/linux/$name/$strip" "$work/windows/$name/$strip"; then
    echo "$name: the Windows build's strip differs from the Linux build's" >&2
    exit 1
  fi
  compared=$((compared + 1))
done
echo "$compared pictures: the same strip bytes from both builds"
