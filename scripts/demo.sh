#!/usr/bin/env bash
# Builds the release executable of this machine (static, as
# scripts/release.sh builds it), drops it into a fresh folder with the
# sample pictures from examples/, runs it there and says where the strip is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" demo
source "$root/scripts/strip-name.sh"

executable="$root/dist/ribbonwright-$(uname -m)-linux"
bash "$root/scripts/release-linux.sh" "$(uname -m)" "$executable"

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$executable" "$demo/ribbonwright"
cp "$root"/examples/* "$demo/"
echo "Running $demo/ribbonwright on: $(cd "$demo" && ls --hide=ribbonwright | tr '\n' ' ')"
status=0
"$demo/ribbonwright" || status=$?
echo >&2
strip="$demo/$strip_name"
if [ "$status" -eq 0 ] && [ -f "$strip" ]; then
  echo "The strip is $strip"
else
  echo "ribbonwright ended with status $status; no strip was written." >&2
  exit "$status"
fi
