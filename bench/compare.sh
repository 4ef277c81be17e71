#!/usr/bin/env bash
# Times a whole ribbonwright run against the floor probe (bare library work)
# and two peers, ImageMagick and libvips, on three folders made by
# bench/make_folders.sh, with hyperfine; then peak memory by /usr/bin/time.
# Prints one table per folder with times as ratios to ribbonwright.
#
#   bash bench/compare.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
"$root/scripts/install-deps.sh" bench

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIBBONWRIGHT_TESTS=OFF -DRIBBONWRIGHT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target ribbonwright floor_probe vips_strip >/dev/null
work="$build/compare"
"$root/bench/make_folders.sh" "$work/folders"

# Debian's ImageMagick policy refuses wide pictures and caps memory; measure
# it with limits of our own instead.
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="32GiB"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH="$work/magick"

strip='#####__REEEEESSSSSSUUUULLLLTTTT__#####.png'
for folder in photos sprites large; do
  dir="$work/folders/$folder"
  cp "$build/driver/ribbonwright" "$dir/"
  out="$work/out-$folder"
  mkdir -p "$out"
  inputs=$(cd "$dir" && ls -U | grep -E '\.(jpg|png|bmp)$' | grep -v "$strip" | sed "s|^|$dir/|" | tr '\n' ' ')
  echo
  echo "=== $folder: $(echo $inputs | wc -w) pictures"
  hyperfine --runs "$runs" --warmup 1 --export-json "$out/times.json" \
    --prepare "rm -f '$dir/$strip'; sync" \
    -n ribbonwright "'$dir/ribbonwright'" \
    -n floor-probe "'$build/bench/floor_probe' '$dir' '$out/floor.png'" \
    -n imagemagick "/usr/bin/convert $inputs -background none +append -define png:compression-level=0 '$out/magick.png'" \
    -n libvips "'$build/bench/vips_strip' '$out/vips.png' $inputs" >"$out/hyperfine.txt"
  rm -f "$dir/$strip"
  for name in ribbonwright floor-probe imagemagick libvips; do
    case $name in
      ribbonwright) command=("$dir/ribbonwright") ;;
      floor-probe) command=("$build/bench/floor_probe" "$dir" "$out/floor.png") ;;
      imagemagick) command=(/usr/bin/convert $inputs -background none +append -define png:compression-level=0 "$out/magick.png") ;;
      libvips) command=("$build/bench/vips_strip" "$out/vips.png" $inputs) ;;
    esac
    /usr/bin/time -f "%M" -o "$out/$name.rss" "${command[@]}" >/dev/null 2>&1
    rm -f "$dir/$strip"
  done
  python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
results = {r["command"]: r for r in json.load(open(f"{out}/times.json"))["results"]}
# Medians: on a shared virtual machine a run now and then stalls on fresh
# memory, and one stall moves a mean a long way.
base = results["ribbonwright"]["median"]
print(f"{'program':<14}{'median / ribbonwright':>24}{'peak MiB':>12}")
for name in ["ribbonwright", "floor-probe", "imagemagick", "libvips"]:
    rss = int(open(f"{out}/{name}.rss").read().split()[-1]) / 1024
    r = results[name]
    print(f"{name:<14}{r['median'] / base:>24.2f}{rss:>12.0f}   (median {r['median']:.3f} s, min {r['min']:.3f}, max {r['max']:.3f})")
PY
done
