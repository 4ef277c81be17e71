# shellcheck shell=bash
# Stage of scripts/test-release.sh (sourced by it), as named checks
# (tests/release/checks.sh): each Linux executable's relink kit in dist/
# links it again byte for byte, and also with the C library taken from
# another folder.
# Uses the driver's $dist and $work.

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
