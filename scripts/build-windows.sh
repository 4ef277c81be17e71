#!/usr/bin/env bash
# Builds dist/ribbonwright-x86_64-windows.exe: one static 64-bit Windows
# program (windowing subsystem, so a double-click opens no console), with
# its version resource, icon and manifest (packaging/windows/). The same
# bytes from any clone of the same commit: no link time, no path of the
# tree, and libraries built the same way wherever build-windows/ is.
#
# Debian packages zlib for MinGW but not libpng, libjpeg-turbo or
# libdeflate, so their Debian source packages (the same versions and
# patches as the Linux build uses) are fetched with apt-get source into build-windows/ and
# cross-compiled there as static libraries, once: later runs reuse them.
# The machine's own apt sources are left as they are.
#
#   bash scripts/build-windows.sh [OUTPUT]   # default dist/ribbonwright-x86_64-windows.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" windows

work="$root/build-windows"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
prefix="$work/prefix"
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
mkdir -p "$work" "$root/dist"

# Fetches Debian source packages into $work/src: a deb-src list of this
# Debian release, used for these apt-get calls only, through state and
# cache folders of their own in APT_DIR.
fetch_debian_sources() {  # fetch_debian_sources APT_DIR PACKAGE...
  local apt=$1 codename package
  shift
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  rm -rf "$apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/src"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat > "$apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o "APT::Sandbox::User=root")  # _apt may not reach a private build folder
  apt-get "${options[@]}" update -qq
  # The newest version first (a security update, say); where the mirror
  # lacks its source, the release's own.
  for package in "$@"; do
    (cd "$work/src" && { apt-get "${options[@]}" source -qq "$package" ||
                         apt-get "${options[@]}" source -qq "$package/$codename"; } >"$apt/$package.log" 2>&1) || {
      echo "build-windows: apt-get source $package failed:" >&2
      tail -n 5 "$apt/$package.log" >&2
      exit 1
    }
  done
}

# The row of sources.tsv for ARCHIVE, built from the Debian source package
# unpacked in SRC: which package and version it came from, and where its
# copyright and licence terms are (scripts/linked-packages.sh).
sources_row() {  # sources_row ARCHIVE SRC
  local package version
  package=$(dpkg-parsechangelog -l "$2/debian/changelog" -SSource)
  version=$(dpkg-parsechangelog -l "$2/debian/changelog" -SVersion)
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$package" "$version" "$2/debian/copyright" \
    "debian/copyright of Debian's source package $package $version"
}

# The Debian source packages of the libraries built here, fetched together
# into $work/src.
packages=(libpng1.6 libjpeg-turbo libdeflate)
fetch_sources() {
  rm -rf "$work/src"
  fetch_debian_sources "$work/apt" "${packages[@]}"
  touch "$work/src/.complete"
}
# The unpacked source of PACKAGE in $work/src (none if it is not there).
source_dir() {  # source_dir PACKAGE
  find "$work/src" -maxdepth 1 -type d -name "$1-*" 2>/dev/null | head -n 1
}
sources_complete() {
  local package
  [ -f "$work/src/.complete" ] || return 1
  for package in "${packages[@]}"; do
    [ -n "$(source_dir "$package")" ] || return 1
  done
}

# libjpeg-turbo (libjpeg API 62, SIMD by nasm), libpng and libdeflate (the
# strip's CRC-32 and Adler-32), static, into a fresh $prefix, with
# sources.tsv.
build_libraries() {
  local jpeg_src png_src deflate_src
  jpeg_src=$(source_dir libjpeg-turbo)
  png_src=$(source_dir libpng1.6)
  deflate_src=$(source_dir libdeflate)
  [ -n "$jpeg_src" ] && [ -n "$png_src" ] && [ -n "$deflate_src" ] ||
    { echo "build-windows: sources missing in $work/src" >&2; exit 1; }
  rm -rf "$prefix" "$work/jpeg" "$work/png" "$work/deflate"

  # The same bytes wherever the clone is and whenever it is built: no path
  # of this folder kept in the objects, and the build date libjpeg-turbo
  # writes into its version string is its source's (the Debian changelog's).
  local reproducible=(-DCMAKE_C_FLAGS="-ffile-prefix-map=$work/=")
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$jpeg_src/debian/changelog" -STimestamp) \
    cmake -S "$jpeg_src" -B "$work/jpeg" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${reproducible[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    >/dev/null
  cmake --build "$work/jpeg" -j "$jobs" >/dev/null
  cmake --install "$work/jpeg" >/dev/null

  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$png_src/debian/changelog" -STimestamp) \
    cmake -S "$png_src" -B "$work/png" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${reproducible[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON >/dev/null
  cmake --build "$work/png" -j "$jobs" >/dev/null
  cmake --install "$work/png" >/dev/null

  # libdeflate's Makefile builds in the tree: a copy, so the sources stay as
  # fetched. It names the static library of a MinGW build libdeflatestatic.lib.
  cp -a "$deflate_src" "$work/deflate"
  make -C "$work/deflate" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    CFLAGS="-ffile-prefix-map=$work/=" libdeflatestatic.lib >/dev/null
  install -D -m 644 "$work/deflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -D -m 644 "$work/deflate/libdeflate.h" "$prefix/include/libdeflate.h"

  # Which source package each installed archive was built from.
  local build src file
  {
    for build in jpeg png; do
      src=$jpeg_src; [ "$build" = png ] && src=$png_src
      grep '\.a$' "$work/$build/install_manifest.txt" | while IFS= read -r file; do
        sources_row "$(basename "$file")" "$src"
      done
    done
    sources_row libdeflate.a "$deflate_src"
  } > "$prefix/sources.tsv"
}

# The sources are fetched once and the libraries built once, as one recipe:
# a prefix marked with this recipe is used as it is, and any other (an older
# recipe, or one left half built) is built again whole, from the sources
# already here where they are all here (a clone's reproducibility check
# copies them in, so that it builds without fetching). Removing
# build-windows/ starts afresh.
recipe="recipe 4: libjpeg-turbo, libpng and libdeflate; -ffile-prefix-map, SOURCE_DATE_EPOCH of each source, sources.tsv"
if [ "$(cat "$prefix/.complete" 2>/dev/null)" != "$recipe" ]; then
  if ! sources_complete; then
    echo "build-windows: fetching the sources of ${packages[*]} into $work/src" >&2
    fetch_sources
  fi
  echo "build-windows: cross-building ${packages[*]} into $prefix" >&2
  build_libraries
  echo "$recipe" > "$prefix/.complete"
fi

# Stripped as it is linked (-s): strip would write the time of stripping
# into the PE header, which the link leaves out.
cmake -S "$root" -B "$work/ribbonwright" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DRIBBONWRIGHT_TESTS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s >/dev/null
cmake --build "$work/ribbonwright" -j "$jobs" --target ribbonwright >/dev/null

exe=${1:-"$root/dist/ribbonwright-x86_64-windows.exe"}
cp "$work/ribbonwright/driver/ribbonwright.exe" "$exe"
# The packages linked into it, for the notices (scripts/notices.sh).
mkdir -p "$root/build-release/linked"
bash "$root/scripts/linked-packages.sh" "$work/ribbonwright/driver/ribbonwright.map" "$prefix" \
  > "$root/build-release/linked/$(basename "$exe").tsv"

# One file to drop into a folder: whatever DLL it imports must come with
# Windows itself.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case "$dll" in
    kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | ws2_32.dll | shell32.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    *) echo "build-windows: $exe imports $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done
echo "$exe"
