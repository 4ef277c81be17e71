#!/usr/bin/env bash
# Builds one fully static, stripped Linux executable of ribbonwright: the
# Release build with the project's compiler flags, linked with -static
# against Debian's archives of libpng, libjpeg-turbo, zlib, libstdc++ and the
# C library. Other architectures than the machine's are cross-built with the
# toolchain file cmake/ARCH-linux-gnu.cmake.
#
#   bash scripts/release-linux.sh ARCH OUTPUT     # ARCH: x86_64 or aarch64
#
# The unstripped executable stays in build-static-ARCH/driver/ribbonwright.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: release-linux.sh ARCH OUTPUT}
output=${2:?usage: release-linux.sh ARCH OUTPUT}

build="$root/build-static-$arch"
options=(-DCMAKE_BUILD_TYPE=Release -DRIBBONWRIGHT_STATIC=ON -DRIBBONWRIGHT_TESTS=OFF)
if [ "$arch" != "$(uname -m)" ]; then
  toolchain="$root/cmake/$arch-linux-gnu.cmake"
  [ -f "$toolchain" ] || { echo "release-linux: no toolchain file for $arch on $(uname -m)" >&2; exit 2; }
  options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ribbonwright >/dev/null

# The strip tool CMake found for this compiler (aarch64-linux-gnu-strip, say).
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
mkdir -p "$(dirname "$output")"
"${strip:-strip}" -o "$output.tmp" "$build/driver/ribbonwright"
mv "$output.tmp" "$output"
