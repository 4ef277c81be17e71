#!/usr/bin/env bash
# Builds the release into dist/: the executables, each one file that runs
# where it is copied with nothing to install beside it; beside each static
# Linux one, its relink kit (NAME-relink.tar.gz); and for all of them
# LICENSE.txt, THIRD-PARTY-NOTICES.txt (the terms of every library linked
# in), VERSION and SHA256SUMS. Every file is the same bytes from any clone
# of the same commit, at any path, on the same Debian packages
# (scripts/test-release.sh builds a second clone and compares).
#
#   bash scripts/release.sh [NAME...]   # every target (dist/ made anew), or only those named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The time archives record: the commit's, the same in every clone of it.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)} ||
  { echo "release: not a git clone; set SOURCE_DATE_EPOCH" >&2; exit 1; }
export SOURCE_DATE_EPOCH

# One line a target: the file it makes in dist/, then the command (run from
# the project's root) that makes it. The command gets that file's path as
# its last argument and installs whatever it needs beyond the `release`
# packages of scripts/install-deps.sh.
targets=(
  "ribbonwright-x86_64-linux   scripts/release-linux.sh x86_64"
  "ribbonwright-aarch64-linux  scripts/release-linux.sh aarch64"
  "ribbonwright-x86_64-windows.exe  scripts/build-windows.sh"
)

names=("${targets[@]%% *}")
for wanted in "$@"; do
  [[ " ${names[*]} " == *" $wanted "* ]] || { echo "release: no target '$wanted' (targets: ${names[*]})" >&2; exit 2; }
done

"$root/scripts/install-deps.sh" release
version=$(bash "$root/scripts/version.sh")
# A whole release starts from an empty dist/: nothing of an older one stays.
[ $# -gt 0 ] || rm -rf "$root/dist"
mkdir -p "$root/dist"
for target in "${targets[@]}"; do
  read -r name command <<<"$target"
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  echo "== release: $name" >&2
  # shellcheck disable=SC2086  # the command's words
  (cd "$root" && bash $command "$root/dist/$name")
  echo "dist/$name: $(stat -c %s "$root/dist/$name") bytes" >&2
done

cd "$root/dist"
echo "$version" > VERSION
cp "$root/LICENSE" LICENSE.txt
bash "$root/scripts/notices.sh" "$root/dist" "$version"
find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum > SHA256SUMS
echo "dist/: ribbonwright $version, $(wc -l < SHA256SUMS) files in SHA256SUMS" >&2
