#!/usr/bin/env bash
# Builds one fully static, stripped Linux executable of ribbonwright: the
# Release build with the project's compiler flags, linked with -static
# against Debian's archives of libpng, libjpeg-turbo, zlib, libstdc++ and the
# C library. Other architectures than the machine's are cross-built with the
# toolchain file cmake/ARCH-linux-gnu.cmake.
#
# Beside it, OUTPUT-relink.tar.gz: the program's own object code and the
# exact link command, so that a user can link it again with a changed C
# library (the GNU C library's licence, LGPL 2.1 section 6, asks that of a
# statically linked program). Both are the same bytes from any clone of
# the same commit on the same Debian packages.
#
#   bash scripts/release-linux.sh ARCH OUTPUT     # ARCH: x86_64 or aarch64
#
# The unstripped executable stays in build-static-ARCH/driver/ribbonwright;
# the packages linked into it are listed in build-release/linked/ for the
# notices (scripts/notices.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: release-linux.sh ARCH OUTPUT}
output=${2:?usage: release-linux.sh ARCH OUTPUT}
# The time the relink kit's archive records: the commit's (scripts/release.sh
# sets it so); outside a clone (the demo from an unpacked tree) the epoch.
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}"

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
strip=${strip:-strip}
mkdir -p "$(dirname "$output")"
"$strip" -o "$output.tmp" "$build/driver/ribbonwright"
mv "$output.tmp" "$output"

name=$(basename "$output")
linked="$root/build-release/linked/$name.tsv"
mkdir -p "$(dirname "$linked")"
bash "$root/scripts/linked-packages.sh" "$build/driver/ribbonwright.map" > "$linked"

# The relink kit: the link command CMake ran, word for word, with the
# project's objects and archives taken from the kit's own folder.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
kit="$name-relink"
stage="$build/relink"
rm -rf "$stage"
mkdir -p "$stage/$kit"
read -ra words < "$build/driver/CMakeFiles/ribbonwright.dir/link.txt"
command=()
for word in "${words[@]:1}"; do
  if [[ $word == *.[oa] && $word != /* ]]; then
    cp "$build/driver/$word" "$stage/$kit/"
    word=$(basename "$word")
  fi
  command+=("$word")
done
c_library=$(awk -F'\t' '$5 ~ /(^|, )libc\.a(,|$)/ { print $1 "=" $2 }' "$linked")
[ -n "$c_library" ] || { echo "release-linux: no C library among the packages linked into $name" >&2; exit 1; }
cat > "$stage/$kit/relink.sh" <<SCRIPT
#!/bin/sh
# Links $name $version again from the object code
# beside this script, with the command its release ran (see README.txt).
# Arguments go to the compiler driver before everything else:
# -B DIR/ -L DIR takes the C library from DIR.
set -eu
cd "\$(dirname "\$0")"
"\${CXX:-${words[0]}}" "\$@" ${command[*]}
"\${STRIP:-$strip}" -o $name ribbonwright
echo "\$(pwd)/$name"
SCRIPT
chmod 755 "$stage/$kit/relink.sh"
{
  cat <<TEXT
Relinking $name $version
$(printf '%*s' $((10 + ${#name} + ${#version})) '' | tr ' ' '=')

The executable $name
is linked statically with the GNU C library, which is under the GNU Lesser
General Public License, version 2.1 (its text is in THIRD-PARTY-NOTICES.txt
beside the executable). Section 6 of that licence
lets you link the program again with a changed version of the library.
This folder holds what that takes: the program's own object code
(main.cpp.o and the static archives librw_*.a, built from the sources of
Ribbonwright $version, which are under the MIT licence) and relink.sh, the
link command of the release.

It links with these files of Debian 12 (bookworm) packages, at the versions
the release used:

TEXT
  awk -F'\t' '{ printf "  %-24s %-26s %s\n", $1, $2, $5 }' "$linked"
  cat <<TEXT

With those packages installed (scripts/install-deps.sh release installs
them; the compiler is ${words[0]}):

  sh relink.sh                  # makes $name again, byte for byte the released one
  sh relink.sh -B DIR/ -L DIR   # the same, with the C library from DIR
                                # (your build of it: crt1.o, crti.o, crtn.o, libc.a, libm.a)

The C library's source as Debian built it: apt-get source $c_library
TEXT
} > "$stage/$kit/README.txt"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode='u=rwX,go=rX' --format=gnu -C "$stage" -cf - "$kit" | gzip -9n > "$output-relink.tar.gz.tmp"
mv "$output-relink.tar.gz.tmp" "$output-relink.tar.gz"
