# shellcheck shell=bash
# Stage of scripts/test-release.sh (sourced by it): the static release
# executables in dist/, each of them, self-contained and right:
#   - `file` says statically linked and stripped, with no program interpreter
#     and no dynamic section, and libjpeg-turbo's SIMD code is linked in;
#   - it runs in an empty root (a chroot holding only it, the pictures, a
#     mounted /proc and, for another architecture, the static emulator) and
#     writes there byte for byte the strip the ordinary build writes in the
#     same folder, on examples/ and on a folder of every input kind
#     (tests/release/make_every_kind.sh);
#   - with no /proc at all it still finds its own folder (from the name it
#     was started by, relative to the starting directory) and writes the
#     same strip there;
#   - the end-to-end tests pass against it (the ARM64 one under
#     qemu-aarch64-static, where the memory-measuring tests are skipped).
# Uses the driver's $root, $work, $ordinary (the ordinary build's
# executable), $strip_name, fail and the mounts list $mounted, whose
# points the driver unmounts on leaving.

folders=("$work/examples" "$work/every-kind")
mkdir -p "$work/examples"
cp "$root"/examples/* "$work/examples/"
"$root/tests/release/make_every_kind.sh" "$work/every-kind"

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
