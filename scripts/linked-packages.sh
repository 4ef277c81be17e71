#!/usr/bin/env bash
# Lists the packages whose code a release executable holds, read from its
# link map (-Map): each system archive that gave it a member and each
# system object file loaded, with the Debian package that installed it
# (dpkg -S); for the libraries scripts/build-windows.sh builds into PREFIX,
# the Debian source package they were built from (PREFIX/sources.tsv).
# The project's own objects and archives (relative paths) are left out.
#
#   scripts/linked-packages.sh MAP [PREFIX]
#
# Prints one line a package, sorted, tab-separated: the package (without
# its architecture), its version, the file holding its copyright and
# licence terms, how the notices name that file, and the linked files.
set -euo pipefail
map=${1:?usage: linked-packages.sh MAP [PREFIX]}
prefix=${2:-}
[ -s "$map" ] || { echo "linked-packages: no link map $map" >&2; exit 1; }

# Archives a member was taken from ("/path/libx.a(member.o)" starts a line
# of the map's first section) and object files loaded by absolute path.
files=$( { grep -oE '^/[^ (]+\.a\(' "$map" | sed 's/($//'
           sed -n 's|^LOAD \(/.*\.o\)$|\1|p' "$map"; } | sort -u)
[ -n "$files" ] || { echo "linked-packages: $map names no system file" >&2; exit 1; }

declare -A lines
while IFS= read -r file; do
  path=$(realpath -s "$file")
  if [ -n "$prefix" ] && [[ $path == "$prefix"/* ]]; then
    row=$(awk -F'\t' -v name="$(basename "$path")" '$1 == name' "$prefix/sources.tsv")
    [ -n "$row" ] || { echo "linked-packages: $path is in no row of $prefix/sources.tsv" >&2; exit 1; }
    IFS=$'\t' read -r _ package version copyright shown <<<"$row"
  else
    owner=$(dpkg -S "$path" 2>/dev/null | head -n 1) ||
      { echo "linked-packages: no package owns $path" >&2; exit 1; }
    qualified=${owner%%: *}
    package=${qualified%%:*}
    version=$(dpkg-query -W -f='${Version}' "$qualified")
    copyright=/usr/share/doc/$package/copyright
    shown=$copyright
  fi
  [ -s "$copyright" ] || { echo "linked-packages: $copyright (for $path) is missing or empty" >&2; exit 1; }
  key="$package"$'\t'"$version"$'\t'"$copyright"$'\t'"$shown"
  lines[$key]="${lines[$key]:+${lines[$key]}, }$(basename "$path")"
done <<<"$files"

for key in "${!lines[@]}"; do
  printf '%s\t%s\n' "$key" "${lines[$key]}"
done | LC_ALL=C sort
