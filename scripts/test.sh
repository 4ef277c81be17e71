#!/usr/bin/env bash
# Builds everything and runs every test through CTest, twice: an ordinary
# build, then (after proving the static release executables with
# scripts/test-release.sh and the Windows program under Wine with
# scripts/test-windows.sh) a clang build under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer that also replays every fuzz corpus and runs each
# fuzz target for a short, bounded time. The ordinary and sanitizer builds
# treat compiler warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test fuzz
jobs=$(nproc)

# The tests that ran, counted from what each runner says at its end: ctest's
# "... tests failed out of N" less the tests it lists as not run, where
# a stage runs the test binary itself, GoogleTest's "[  PASSED  ] N tests."
# (which leaves skipped tests out already), and the release stages' own
# checks ("release checks: N passed, 0 failed", tests/release/checks.sh).
logs=$(mktemp -d "${TMPDIR:-/tmp}/ribbonwright-test-XXXXXX")
trap 'rm -rf "$logs"' EXIT
ran_total=0
skipped_total=0
ran_by_stage=()
counted() {  # counted STAGE COMMAND...: runs COMMAND and counts the tests it ran
  local stage=$1 log="$logs/$1.log" counts ran skipped
  shift
  "$@" | tee "$log"
  counts=$(awk '
    /tests failed out of [0-9]+$/ { ran += $NF }
    /^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled|Not Run)\)$/ { ran--; skipped++ }
    /^[[:space:]]*\[  PASSED  \] [0-9]+ tests?\.$/ { ran += $4 }
    /^[[:space:]]*\[  SKIPPED \] [0-9]+ tests?(\.|, listed below:)$/ { skipped += $4 }
    /^[a-z]+ checks: [0-9]+ passed, [0-9]+ failed$/ { ran += $3 }
    END { print ran + 0, skipped + 0 }' "$log")
  read -r ran skipped <<<"$counts"
  [ "$ran" -gt 0 ] || { echo "test: the $stage stage ran no tests" >&2; exit 1; }
  ran_total=$((ran_total + ran))
  skipped_total=$((skipped_total + skipped))
  ran_by_stage+=("$stage $ran")
}

echo "== ordinary build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIBBONWRIGHT_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
counted ordinary ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== release executables (static, x86-64 and ARM64)"
counted release bash "$root/scripts/test-release.sh"

echo "== Windows program under Wine"
counted windows bash "$root/scripts/test-windows.sh"

echo "== sanitizer build (ASan + UBSan, clang)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIBBONWRIGHT_FUZZ=ON -DRIBBONWRIGHT_SANITIZE=ON -DRIBBONWRIGHT_WERROR=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs"
counted sanitizer env ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$jobs"

echo "== thread sanitizer build (clang): the strip's bands are decoded on several threads"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIBBONWRIGHT_TSAN=ON -DRIBBONWRIGHT_WERROR=ON >/dev/null
cmake --build "$root/build-tsan" -j "$jobs"
counted tsan env TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" \
  -R "EndToEnd|Composition|Differential|BandPipeline|Workers"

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
# every test that ran passed.
echo
printf 'tests run: %s\n' "$(IFS=,; echo "${ran_by_stage[*]}" | sed 's/,/, /g')"
skipped_note=""
[ "$skipped_total" -eq 0 ] || skipped_note=" ($skipped_total skipped)"
echo "tests: $ran_total passed, 0 failed$skipped_note"
