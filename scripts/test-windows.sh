#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh) and runs the
# end-to-end suite against it under Wine, then checks that it writes the
# same strip bytes as the Linux build for every kind of input picture
# (tests/release/make_every_kind.sh, each picture alone in a folder), and
# reads back what Windows shows of it (tests/release/pe_resources.py): no
# link time in its header, the version resource's numbers and strings, the
# icon's four sizes, the manifest (Windows 7 to 11, asInvoker,
# longPathAware); and that the icon is what packaging/windows/make_icon.py
# draws.
# Needs the Linux test build (build/, made by scripts/test.sh or
# `cmake --build build`): its test binary drives the Windows program, and
# its ribbonwright is the reference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test wine fixtures
# shellcheck source=strip-name.sh
source "$root/scripts/strip-name.sh"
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
"$root/tests/release/make_every_kind.sh" "$pictures"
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
  if ! cmp -s "$work/linux/$name/$strip_name" "$work/windows/$name/$strip_name"; then
    echo "$name: the Windows build's strip differs from the Linux build's" >&2
    exit 1
  fi
  compared=$((compared + 1))
done
echo "$compared pictures: the same strip bytes from both builds"

echo "== what Windows shows of $(basename "$exe")"
# shellcheck source=../tests/release/checks.sh
source "$root/tests/release/checks.sh"
version=$(bash "$root/scripts/version.sh")
resources="$work/resources.txt"
/usr/bin/python3 "$root/tests/release/pe_resources.py" "$exe" > "$resources"
sed -n '/^manifest:$/q;s/^/   /p' "$resources"
expected=(
  "pe_time: 0"
  "fixed_file_version: $version.0"
  "fixed_product_version: $version.0"
  "string ProductName: Ribbonwright"
  "string FileVersion: $version"
  "string ProductVersion: $version"
  "string FileDescription: Ribbonwright: joins the pictures of its folder into one strip"
  "string LegalCopyright: Copyright (c) 2026 The Ribbonwright authors. MIT License."
  "string OriginalFilename: ribbonwright-x86_64-windows.exe"
  "var Translation: 0x0409 0x04b0"
  "icon: 16x16 32bpp png 16x16"
  "icon: 32x32 32bpp png 32x32"
  "icon: 48x48 32bpp png 48x48"
  "icon: 256x256 32bpp png 256x256"
  "manifests: 1"
)
for line in "${expected[@]}"; do
  check "it reads '$line'" grep -qxF "$line" "$resources"
done
check "its icon has those four images and no other" test "$(grep -c '^icon: ' "$resources")" -eq 4
check "its manifest is XML declaring Windows 7, 8, 8.1 and 10/11, asInvoker, longPathAware and version $version.0" \
  /usr/bin/python3 "$root/tests/release/pe_resources.py" --check-manifest "$version" "$exe"
/usr/bin/python3 "$root/packaging/windows/make_icon.py" "$work/drawn.ico"
check "packaging/windows/ribbonwright.ico is what make_icon.py draws" cmp "$root/packaging/windows/ribbonwright.ico" "$work/drawn.ico"
checks_summary windows
