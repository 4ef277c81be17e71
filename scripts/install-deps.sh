#!/usr/bin/env bash
# Installs the Debian packages the project needs and the machine lacks.
# Usage: scripts/install-deps.sh [build|test|demo|bench|fuzz|fuzz-libraries|fixtures|release|release-check|windows|wine]...
# Each need lists only what the scripts, CMake files and tests that ask for
# it call. Packages named PACKAGE:ARCH are of another architecture
# (multiarch): it is added to dpkg before they are installed.
set -euo pipefail

# Every build: the compiler, CMake and the libraries ribbonwright links
# (their -dev packages hold the static archives the release build links too).
packages=(cmake make g++ libpng-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev)
for need in "$@"; do
  case "$need" in
    build | demo) ;;
    # The GoogleTest suite; exFAT through FUSE on a loop device, a file
    # system without anonymous files, for the strip's temporary file.
    test) packages+=(libgtest-dev exfatprogs exfat-fuse) ;;
    # bench/compare.sh and its folders: the peers, /usr/bin/time, Pillow and cjpeg, callgrind.
    bench) packages+=(libbenchmark-dev imagemagick libvips-dev time python3-pil libjpeg-turbo-progs valgrind) ;;
    # The sanitizer builds and libFuzzer (the runtimes are only recommended by clang).
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # fuzz/build-libraries: apt-get source unpacks with dpkg-dev and checks
    # against Debian's keyring.
    fuzz-libraries) packages+=(dpkg-dev debian-archive-keyring) ;;
    # Test pictures made by real encoders: convert, Pillow, cjpeg and djpeg, pnmtopng.
    fixtures) packages+=(imagemagick python3-pil libjpeg-turbo-progs netpbm) ;;
    # Static release executables: for ARM64 the cross compilers and the
    # arm64 -dev packages; binutils strips them.
    release) packages+=(binutils crossbuild-essential-arm64 libpng-dev:arm64 libjpeg62-turbo-dev:arm64
                        zlib1g-dev:arm64 libdeflate-dev:arm64) ;;
    # Proving them (scripts/test-release.sh): file, readelf and nm look into
    # them, the emulator runs the ARM64 one.
    release-check) packages+=(file binutils qemu-user-static) ;;
    # The Windows cross build; dpkg-dev unpacks the library sources it fetches.
    windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev) ;;
    wine) packages+=(wine64) ;;
    *) echo "install-deps: unknown need '$need'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
for package in "${missing[@]}"; do
  case "$package" in
    *:*)
      arch=${package##*:}
      [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
        $sudo dpkg --add-architecture "$arch"
      ;;
  esac
done
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
