#!/usr/bin/env bash
# Builds the release executables into dist/: each one file that runs where it
# is copied, with nothing to install beside it.
#
#   bash scripts/release.sh [NAME...]   # every target, or only those named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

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
mkdir -p "$root/dist"
for target in "${targets[@]}"; do
  read -r name command <<<"$target"
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  echo "== release: $name" >&2
  # shellcheck disable=SC2086  # the command's words
  (cd "$root" && bash $command "$root/dist/$name")
  echo "dist/$name: $(stat -c %s "$root/dist/$name") bytes" >&2
done
