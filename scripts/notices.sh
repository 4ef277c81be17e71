#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt for the executables in a release folder:
# for each package whose code they hold (build-release/linked/NAME.tsv,
# written by scripts/linked-packages.sh when each was built), its copyright
# and licence file as Debian ships it, copied byte for byte, then every
# licence text those files refer to in /usr/share/common-licenses.
#
#   bash scripts/notices.sh DIST VERSION   # writes DIST/THIRD-PARTY-NOTICES.txt
set -euo pipefail
export LC_ALL=C  # the order of sections and names, whatever the locale
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${1:?usage: notices.sh DIST VERSION}
version=${2:?usage: notices.sh DIST VERSION}

declare -A holders linked terms shown
keys=()
executables=()
for exe in "$dist"/ribbonwright-*; do
  name=$(basename "$exe")
  [[ $name == *.tar.gz ]] && continue
  list="$root/build-release/linked/$name.tsv"
  [ -s "$list" ] || { echo "notices: no list of what is linked into $name ($list)" >&2; exit 1; }
  executables+=("$name")
  while IFS=$'\t' read -r package package_version copyright copyright_shown files; do
    key="$package $package_version"
    [ -n "${holders[$key]:-}" ] || keys+=("$key")
    holders[$key]="${holders[$key]:+${holders[$key]}, }$name"
    linked[$key]="${linked[$key]:+${linked[$key]}, }$files"
    terms[$key]=$copyright
    shown[$key]=$copyright_shown
  done < "$list"
done
[ ${#keys[@]} -gt 0 ] || { echo "notices: no executable in $dist" >&2; exit 1; }
mapfile -t keys < <(printf '%s\n' "${keys[@]}" | LC_ALL=C sort)
unique() { tr ',' '\n' | sed 's/^ *//' | LC_ALL=C sort -u | paste -sd, | sed 's/,/, /g'; }

rule=$(printf '%*s' 78 '' | tr ' ' '-')
title="Ribbonwright $version: third-party notices"
{
  echo "$title"
  printf '%*s\n' ${#title} '' | tr ' ' '='
  cat <<TEXT

The release executables are linked statically. Besides Ribbonwright's own
code (MIT licence, LICENSE.txt) each holds code of the packages below.
Each section names a package and its version, the executables that hold
its code and the files linked from it, then its copyright and licence terms
as Debian ships them: the package's /usr/share/doc/PACKAGE/copyright or,
for the libraries built for Windows from Debian's sources, the source
package's debian/copyright. The licence texts those refer to in
/usr/share/common-licenses follow at the end.

This software is based in part on the work of the Independent JPEG Group
(libjpeg-turbo, whose terms ask the documentation of an executable to say so).

Executables: ${executables[*]}

TEXT
  number=0
  for key in "${keys[@]}"; do
    number=$((number + 1))
    echo "  $number. $key"
  done

  declare -A printed
  referenced=()
  number=0
  for key in "${keys[@]}"; do
    number=$((number + 1))
    file=${terms[$key]}
    sum=$(sha256sum < "$file" | cut -d' ' -f1)
    printf '\n%s\n%s. %s\n' "$rule" "$number" "$key"
    echo "   in: $(unique <<<"${holders[$key]}")"
    echo "   linked: $(unique <<<"${linked[$key]}")"
    if [ -n "${printed[$sum]:-}" ]; then
      echo "   terms: ${shown[$key]}, the same text as in section ${printed[$sum]}"
      continue
    fi
    printed[$sum]=$number
    echo "   terms: ${shown[$key]}"
    echo
    cat "$file"
    mapfile -t -O ${#referenced[@]} referenced < <(grep -oE '/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9]' "$file")
  done

  declare -A seen
  for licence in $(printf '%s\n' "${referenced[@]}" | LC_ALL=C sort -u); do
    [ -f "$licence" ] || continue
    real=$(realpath "$licence")
    if [ -n "${seen[$real]:-}" ]; then
      printf '\n%s\n%s: the same text as %s\n' "$rule" "$licence" "${seen[$real]}"
      continue
    fi
    seen[$real]=$licence
    printf '\n%s\n%s\n\n' "$rule" "$licence"
    cat "$licence"
  done
} > "$dist/THIRD-PARTY-NOTICES.txt.tmp"
mv "$dist/THIRD-PARTY-NOTICES.txt.tmp" "$dist/THIRD-PARTY-NOTICES.txt"
