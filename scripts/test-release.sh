#!/usr/bin/env bash
# Proves the release executables in dist/ (built here by scripts/release.sh)
# self-contained and right, each of them:
#   - `file` says statically linked and stripped, with no program interpreter
#     and no dynamic section, and libjpeg-turbo's SIMD code is linked in;
#   - it runs in an empty root (a chroot holding only it, the pictures, a
#     mounted /proc and, for another architecture, the static emulator) and
#     writes there byte for byte the strip the ordinary build writes in the
#     same folder, on examples/ and on a folder of every input kind;
#   - with no /proc at all it still finds its own folder (from the name it
#     was started by, relative to the starting directory) and writes the
#     same strip there;
#   - the end-to-end tests pass against it (the ARM64 one under
#     qemu-aarch64-static, where the memory-measuring tests are skipped).
# And the release folder as a whole (counted as checks):
#   - dist/ holds the release's files and no other; SHA256SUMS verifies
#     and names each of them; VERSION is the project's, CHANGELOG.md has it
#     and every executable carries "ribbonwright VERSION";
#   - THIRD-PARTY-NOTICES.txt has a section for each library every
#     executable must hold (C and C++ runtimes, libpng, libjpeg-turbo,
#     zlib; MinGW-w64 and winpthreads for Windows), naming the executable,
#     with its terms, and the licence texts they refer to;
#   - each relink kit links its executable again byte for byte, also with
#     the C library taken from another folder;
#   - a second clone of HEAD at another, longer path builds a release whose
#     every file is byte for byte this one's (the Windows libraries built
#     again there from the sources already fetched).
# Needs root (chroot, mount). Called by scripts/test.sh; runs alone too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
[ "$(id -u)" -eq 0 ] || { echo "test-release: needs root (chroot and mount)" >&2; exit 1; }
"$root/scripts/install-deps.sh" test fixtures release release-check

echo "== release executables"
# The commit this release is built from: the second clone below is made of it.
head=$(git -C "$root" rev-parse HEAD)
bash "$root/scripts/release.sh"
# The ordinary build and its test binary (scripts/test.sh has made them).
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs" >/dev/null
ordinary="$root/build/driver/ribbonwright"
strip_name='#####__REEEEESSSSSSUUUULLLLTTTT__#####.png'

work=$(mktemp -d "${TMPDIR:-/tmp}/ribbonwright-release-XXXXXX")
mounted=()
cleanup() {
  local status=0 point
  for point in "${mounted[@]}"; do
    mountpoint -q "$point" && { umount "$point" || umount -l "$point" || status=1; }
  done
  # Never across a mount that is still there.
  rm -rf --one-file-system "$work"
  return $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # through the EXIT trap, so /proc is unmounted

folders=("$work/examples" "$work/every-kind")
mkdir -p "$work/examples"
cp "$root"/examples/* "$work/examples/"
"$root/tests/release/make_every_kind.sh" "$work/every-kind"

fail() { echo "test-release: $*" >&2; exit 1; }

# The words that start an executable of this architecture on this machine.
launcher_for() {
  [ "$1" = "$(uname -m)" ] && return 0
  command -v "qemu-$1-static" || fail "no qemu-$1-static to run $1 executables"
}

# A folder made into a root of its own: the pictures of $1 copied in the
# order they are listed, nothing else. Prints its path.
new_root() {
  local dir
  dir=$(mktemp -d "$work/root-XXXXXX")
  ls -U "$1" | while IFS= read -r name; do cp "$1/$name" "$dir/"; done
  echo "$dir"
}

# Runs the ordinary build as $1/ribbonwright (natively, outside any chroot)
# and keeps its strip as $2; the folder is left as it was.
reference_strip() {
  cp "$ordinary" "$1/ribbonwright"
  "$1/ribbonwright" || fail "the ordinary build failed in $1"
  mv "$1/$strip_name" "$2"
}

checked=0
failed_suites=()
for arch in x86_64 aarch64; do
  exe="$root/dist/ribbonwright-$arch-linux"
  unstripped="$root/build-static-$arch/driver/ribbonwright"
  echo "== $(basename "$exe"): $(stat -c %s "$exe") bytes"
  description=$(file -b "$exe")
  echo "   $description"
  for word in "statically linked" "stripped"; do
    [[ $description == *"$word"* ]] || fail "file does not say '$word' of $exe"
  done
  readelf -l "$exe" | grep -q INTERP && fail "$exe asks for a program interpreter"
  readelf -d "$exe" | grep -q "no dynamic section" || fail "$exe has a dynamic section"

  # libjpeg-turbo's SIMD is in the static archive: its entry points and the
  # kernels they pick among are linked in.
  case $arch in
    x86_64) kernels=(jsimd_idct_islow_avx2 jsimd_ycc_rgb_convert_avx2 jsimd_h2v2_fancy_upsample_avx2 jsimd_huff_encode_one_block_sse2) ;;
    aarch64) kernels=(jsimd_idct_islow_neon jsimd_ycc_rgb_convert_neon jsimd_h2v2_fancy_upsample_neon) ;;
  esac
  symbols=$(nm "$unstripped")
  for kernel in jsimd_can_idct_islow jsimd_idct_islow "${kernels[@]}"; do
    grep -qw "$kernel" <<<"$symbols" || fail "$kernel is not linked into $unstripped"
  done
  echo "   libjpeg-turbo SIMD linked in: $(grep -cE ' T jsimd_' <<<"$symbols") jsimd_ functions (${kernels[*]} ...)"

  launcher=$(launcher_for "$arch")
  in_root=()
  [ -n "$launcher" ] && in_root=(/"$(basename "$launcher")")

  for folder in "${folders[@]}"; do
    # In an empty root with /proc: the strip is the ordinary build's.
    dir=$(new_root "$folder")
    reference_strip "$dir" "$work/reference"
    cp "$exe" "$dir/ribbonwright"
    [ -n "$launcher" ] && cp "$launcher" "$dir/"
    mkdir "$dir/proc"
    mount -t proc proc "$dir/proc"
    mounted+=("$dir/proc")
    chroot "$dir" "${in_root[@]}" /ribbonwright || fail "$(basename "$exe") failed in a chroot on $(basename "$folder")"
    umount "$dir/proc"
    cmp "$work/reference" "$dir/$strip_name" ||
      fail "$(basename "$exe") wrote another strip than the ordinary build on $(basename "$folder")"
    echo "   chroot with only /proc, $(basename "$folder"): the ordinary build's strip, $(stat -c %s "$dir/$strip_name") bytes"

    # With no /proc, started as ./pics/ribbonwright from the root: it
    # finds pics/ by the name it was started by, and writes nothing in /.
    # (Under qemu the emulator answers /proc/self/exe itself.)
    dir=$(mktemp -d "$work/root-XXXXXX")
    pics=$(new_root "$folder")
    mv "$pics" "$dir/pics"
    reference_strip "$dir/pics" "$work/reference"
    cp "$exe" "$dir/pics/ribbonwright"
    [ -n "$launcher" ] && cp "$launcher" "$dir/"
    chroot "$dir" "${in_root[@]}" ./pics/ribbonwright ||
      fail "$(basename "$exe") failed in a chroot with no /proc on $(basename "$folder")"
    cmp "$work/reference" "$dir/pics/$strip_name" ||
      fail "$(basename "$exe") wrote another strip than the ordinary build with no /proc on $(basename "$folder")"
    [ ! -e "$dir/$strip_name" ] || fail "$(basename "$exe") with no /proc wrote in the root folder"
    echo "   chroot with no /proc, $(basename "$folder"): the same strip in its own folder"
    checked=$((checked + 2))
  done

  echo "   end-to-end tests${launcher:+ under $(basename "$launcher")}:"
  # A failure here is reported once both executables have been tried.
  if ! RIBBONWRIGHT_UNDER_TEST="$exe" RIBBONWRIGHT_LAUNCHER="$launcher" \
    "$root/build/tests/ribbonwright_tests" --gtest_filter='*EndToEnd*' --gtest_brief=1 | sed 's/^/   /'; then
    failed_suites+=("$(basename "$exe")")
  fi
done

echo
[ ${#failed_suites[@]} -eq 0 ] || fail "end-to-end tests failed against ${failed_suites[*]}"
echo "release: ${checked} chroot runs, each the ordinary build's strip; end-to-end tests passed for both executables"

# shellcheck source=../tests/release/checks.sh
source "$root/tests/release/checks.sh"
dist="$root/dist"
version=$(bash "$root/scripts/version.sh")
executables=(ribbonwright-x86_64-linux ribbonwright-aarch64-linux ribbonwright-x86_64-windows.exe)

echo
echo "== the release folder, ribbonwright $version"
listing() { ls -A "$1" | LC_ALL=C sort; }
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
# The section of package $1 names executable $2 and has terms: its own
# text, or a reference to an earlier section that has one. A section starts
# with "N. PACKAGE VERSION" right after a rule; its text follows "terms:".
section_holds() {
  awk -v package="$1" -v exe="$2" -v rule="$(printf '%78s' '' | tr ' ' -)" '
    $0 == rule { current = 0; in_text = 0; after_rule = 1; next }
    after_rule && /^[0-9]+\. / { current = $1 + 0; if (!mine && $2 == package) mine = current }
    { after_rule = 0 }
    current && current == mine && /^   in: / {
      n = split(substr($0, 8), names, ", "); for (i = 1; i <= n; i++) if (names[i] == exe) named = 1 }
    current && current == mine && /^   terms: .*, the same text as in section [0-9]+$/ { refers = $NF + 0 }
    in_text && NF > 0 { text[current]++ }
    current && /^   terms: / { in_text = 1 }
    END { exit !(mine && named && (text[mine] > 0 || text[refers] > 0)) }' "$notices"
}
for exe in "${executables[@]}"; do
  for pattern in ${required[$exe]}; do
    package=$(cut -f1 "$root/build-release/linked/$exe.tsv" | grep -xE "$pattern" || true)
    check "$exe holds code of ${package:-a package matching $pattern}, and the notices' section of it names $exe and has its terms" \
      section_holds "${package:-none}" "$exe"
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

echo "== relink kits"
for arch in x86_64 aarch64; do
  name=ribbonwright-$arch-linux
  kit="$work/relink-$arch"
  mkdir -p "$kit"
  tar -xzf "$dist/$name-relink.tar.gz" -C "$kit"
  check "$name-relink.tar.gz: sh relink.sh links $name again, byte for byte" \
    bash -c 'sh "$1/$2-relink/relink.sh" >/dev/null && cmp "$1/$2-relink/$2" "$3"' _ "$kit" "$name" "$dist/$name"
  # Another C library: here Debian's own files, copied to a folder of their
  # own; the link map shows they were taken from there.
  compiler=$(sed -n 's/^"${CXX:-\([^}]*\)}".*/\1/p' "$kit/$name-relink/relink.sh")
  libc_dir="$kit/other-libc"
  mkdir -p "$libc_dir"
  for file in crt1.o crti.o crtn.o libc.a; do cp "$("$compiler" -print-file-name="$file")" "$libc_dir/"; done
  relink_other_libc() {
    sh "$1/$2-relink/relink.sh" -B "$3/" -L "$3" >/dev/null &&
      grep -qx "LOAD $3/libc.a" "$1/$2-relink/ribbonwright.map" &&
      grep -qx "LOAD $3/crt1.o" "$1/$2-relink/ribbonwright.map"
  }
  check "$name-relink.tar.gz: sh relink.sh -B DIR/ -L DIR takes crt1.o and libc.a from DIR" \
    relink_other_libc "$kit" "$name" "$libc_dir"
done

echo "== a second clone at another path builds the same release"
second="$work/a-second-clone-of-ribbonwright-at-another-and-longer-path/ribbonwright"
git clone -q "$root" "$second"
git -C "$second" checkout -q --detach "$head"
# What is not committed goes along, so that both build one tree.
if [ -n "$(git -C "$root" status --porcelain --untracked-files=all)" ] || [ "$(git -C "$root" rev-parse HEAD)" != "$head" ]; then
  echo "   (the work tree differs from $head: the second clone gets its changes)"
  git -C "$root" diff --binary "$head" | git -C "$second" apply --allow-empty
  (cd "$root" && git ls-files -z --others --exclude-standard | tar --null -T - -cf -) | tar -C "$second" -xf -
fi
# The Windows libraries' sources as fetched: they are built again there.
if [ -f "$root/build-windows/src/.complete" ]; then
  mkdir -p "$second/build-windows"
  cp -a "$root/build-windows/src" "$second/build-windows/"
fi
if ! env -u SOURCE_DATE_EPOCH bash "$second/scripts/release.sh" > "$work/second-release.log" 2>&1; then
  tail -n 20 "$work/second-release.log" >&2
  fail "the release build of the second clone failed"
fi
check "the second clone's dist/ holds the same files" diff <(listing "$dist") <(listing "$second/dist")
for file in $(listing "$dist"); do
  check "second clone: $file is byte for byte the same" cmp "$dist/$file" "$second/dist/$file"
done

echo
checks_summary release
