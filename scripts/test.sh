#!/usr/bin/env bash
# Builds everything and runs every test through CTest, twice: an ordinary
# build, then (after proving the static release executables with
# scripts/test-release.sh and the Windows program under Wine with
# scripts/test-windows.sh) a clang build under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer that also replays every fuzz corpus and runs each
# fuzz target for a short, bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)

echo "== ordinary build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== release executables (static, x86-64 and ARM64)"
bash "$root/scripts/test-release.sh"

echo "== Windows program under Wine"
bash "$root/scripts/test-windows.sh"

echo "== sanitizer build (ASan + UBSan, clang)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIBBONWRIGHT_FUZZ=ON -DRIBBONWRIGHT_SANITIZE=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$jobs"

echo "== thread sanitizer build (clang): the strip's bands are decoded on several threads"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIBBONWRIGHT_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" \
  -R "EndToEnd|Composition|Differential"

echo "== fuzz targets, briefly"
"$root/fuzz/run" --seconds "${FUZZ_SECONDS:-10}"

echo "== real-world pictures"
corpus="$root/../shared/realworld"
if [ -f "$corpus/check.py" ]; then
  python3 "$corpus/check.py" "$root/build/driver/ribbonwright" --jobs "$jobs"
else
  echo "no real-world corpus beside this clone ($corpus): skipped"
fi

# Every stage above stops the script on a failure, so reaching here means
# every test of both builds passed.
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
echo
echo "tests: $(($(count "$root/build") + $(count "$root/build-fuzz"))) passed, 0 failed"
