#!/usr/bin/env bash
# Prints the version, read from its one place: project() in CMakeLists.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(ribbonwright VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "version: no 'project(ribbonwright VERSION X.Y.Z ...)' in CMakeLists.txt" >&2; exit 1; }
echo "$version"
