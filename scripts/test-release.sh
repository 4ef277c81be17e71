#!/usr/bin/env bash
# Proves the release that scripts/release.sh builds here into dist/, stage by
# stage, each a script of tests/release/ that says what it proves:
#   executables.sh     each static executable self-contained and right: in
#                      an empty root, with and without /proc, it writes the
#                      ordinary build's strip; the end-to-end tests pass
#   release_folder.sh  dist/ as a whole: its files, SHA256SUMS, the version,
#                      the notices of every library linked in
#   relink_kits.sh     each relink kit links its executable again
#   second_clone.sh    a second clone at another path builds the same bytes
# The stages are sourced, in that order, and share what is set here. Their
# named checks (tests/release/checks.sh) are counted together in the last
# line, "release checks: N passed, M failed", which scripts/test.sh counts.
# Needs root (chroot, mount). Called by scripts/test.sh; runs alone too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
[ "$(id -u)" -eq 0 ] || { echo "test-release: needs root (chroot and mount)" >&2; exit 1; }
"$root/scripts/install-deps.sh" test fixtures release release-check
# shellcheck source=strip-name.sh
source "$root/scripts/strip-name.sh"
# shellcheck source=../tests/release/checks.sh
source "$root/tests/release/checks.sh"

echo "== release executables"
# The commit this release is built from: the second clone is made of it.
head=$(git -C "$root" rev-parse HEAD)
bash "$root/scripts/release.sh"
dist="$root/dist"
version=$(bash "$root/scripts/version.sh")
executables=(ribbonwright-x86_64-linux ribbonwright-aarch64-linux ribbonwright-x86_64-windows.exe)
# The ordinary build and its test binary (scripts/test.sh has made them).
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs" >/dev/null
ordinary="$root/build/driver/ribbonwright"

work=$(mktemp -d "${TMPDIR:-/tmp}/ribbonwright-release-XXXXXX")
mounted=()  # mount points the stages made, unmounted on leaving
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

fail() { echo "test-release: $*" >&2; exit 1; }
listing() { ls -A "$1" | LC_ALL=C sort; }

for stage in executables release_folder relink_kits second_clone; do
  # shellcheck source=/dev/null
  source "$root/tests/release/$stage.sh"
done

echo
checks_summary release
