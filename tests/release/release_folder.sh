# shellcheck shell=bash
# Stage of scripts/test-release.sh (sourced by it): the release folder as a
# whole, as named checks (tests/release/checks.sh):
#   - dist/ holds the release's files and no other; SHA256SUMS verifies
#     and names each of them; VERSION is the project's, CHANGELOG.md has it
#     and every executable carries "ribbonwright VERSION";
#   - THIRD-PARTY-NOTICES.txt has a section for each library every
#     executable must hold (C and C++ runtimes, libpng, libjpeg-turbo,
#     zlib; MinGW-w64 and winpthreads for Windows), naming the executable,
#     with its terms (tests/release/notices_section.py), and the licence
#     texts they refer to.
# Uses the driver's $root, $dist, $version, $executables and listing.

echo
echo "== the release folder, ribbonwright $version"
check "dist/ holds the executables, the relink kits, LICENSE.txt, THIRD-PARTY-NOTICES.txt, VERSION and SHA256SUMS, nothing else" \
  diff <(printf '%s\n' "${executables[@]}" ribbonwright-{x86_64,aarch64}-linux-relink.tar.gz LICENSE.txt \
           THIRD-PARTY-NOTICES.txt VERSION SHA256SUMS | LC_ALL=C sort) <(listing "$dist")
sums_cover_all() {
  (cd "$dist" && sha256sum --strict --quiet -c SHA256SUMS) &&
    diff <(awk '{ print $2 }' "$dist/SHA256SUMS") <(listing "$dist" | grep -vx SHA256SUMS)
}
check "sha256sum -c SHA256SUMS passes and it names every other file of dist/ once" sums_cover_all
check "dist/VERSION says $version" test "$(cat "$dist/VERSION")" = "$version"
check "CHANGELOG.md has a section for $version" grep -qx "## $version" "$root/CHANGELOG.md"
check "dist/LICENSE.txt is the project's LICENSE" cmp "$root/LICENSE" "$dist/LICENSE.txt"
for exe in "${executables[@]}"; do
  check "strings finds 'ribbonwright $version' in $exe" grep -qx "ribbonwright $version" <(strings -a "$dist/$exe")
done

echo "== notices: each library linked in, with its terms"
notices="$dist/THIRD-PARTY-NOTICES.txt"
# The packages each executable must hold code of (as anchored patterns).
declare -A required=(
  [ribbonwright-x86_64-linux]='libc6-dev libstdc\+\+-12-dev libgcc-12-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev'
  [ribbonwright-aarch64-linux]='libc6-dev-arm64-cross libstdc\+\+-12-dev-arm64-cross libgcc-12-dev-arm64-cross libpng-dev libjpeg62-turbo-dev zlib1g-dev'
  [ribbonwright-x86_64-windows.exe]='g\+\+-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libpng1.6 libjpeg-turbo libz-mingw-w64-dev'
)
for exe in "${executables[@]}"; do
  for pattern in ${required[$exe]}; do
    package=$(cut -f1 "$root/build-release/linked/$exe.tsv" | grep -xE "$pattern" || true)
    check "$exe holds code of ${package:-a package matching $pattern}, and the notices' section of it names $exe and has its terms" \
      /usr/bin/python3 "$root/tests/release/notices_section.py" "$notices" "${package:-none}" "$exe"
  done
done
# Words of each licence, as its owners wrote them, that the notices must carry.
declare -A words=(
  [libpng]="The PNG Reference Library Authors"
  [libjpeg-turbo, IJG terms]="the Independent JPEG Group"
  [libjpeg-turbo, BSD terms]="Upstream-Name: libjpeg-turbo"
  [zlib]="Jean-loup Gailly and Mark Adler"
  [GCC runtime exception (libstdc++, libgcc)]="GCC RUNTIME LIBRARY EXCEPTION"
  [GNU C library]="This is the Debian prepackaged version of the GNU C Library"
  [LGPL 2.1 text]="Version 2.1, February 1999"
  [GPL 3 text, which the runtime exception amends]="Version 3, 29 June 2007"
  [MinGW-w64 runtime]="Upstream-Name: mingw-w64"
  [winpthreads]="Files: mingw-w64-libraries/winpthreads/*"
)
for what in "${!words[@]}"; do
  check "the notices carry the terms of $what (\"${words[$what]}\")" grep -qF "${words[$what]}" "$notices"
done
