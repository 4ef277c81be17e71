#!/usr/bin/env bash
# Times a whole ribbonwright run against the floor probe (bare library work)
# and two peers, ImageMagick and libvips, on three folders made by
# bench/make_folders.sh, with hyperfine; then peak memory by /usr/bin/time.
# Prints one table per folder with times as ratios to ribbonwright. Beside
# the ordinary (dynamically linked) build runs the static release executable
# of this machine (scripts/release-linux.sh, the same Release flags), and
# callgrind shows which of libjpeg-turbo's SIMD functions it runs.
#
#   bash bench/compare.sh [RUNS]
#   FOLDERS="photos" bash bench/compare.sh   # only some of the folders
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
"$root/scripts/install-deps.sh" bench

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIBBONWRIGHT_TESTS=OFF -DRIBBONWRIGHT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target ribbonwright floor_probe vips_strip >/dev/null
work="$build/compare"
"$root/bench/make_folders.sh" "$work/folders"
static="$root/dist/ribbonwright-$(uname -m)-linux"
bash "$root/scripts/release-linux.sh" "$(uname -m)" "$static"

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
for folder in ${FOLDERS:-photos sprites large}; do
  dir="$work/folders/$folder"
  cp "$build/driver/ribbonwright" "$dir/"
  cp "$static" "$dir/ribbonwright-static"
  out="$work/out-$folder"
  mkdir -p "$out"
  inputs=$(cd "$dir" && ls -U | grep -E '\.(jpg|png|bmp)$' | grep -v "$strip" | sed "s|^|$dir/|" | tr '\n' ' ')
  echo
  echo "=== $folder: $(echo $inputs | wc -w) pictures"
  hyperfine --runs "$runs" --warmup 1 --export-json "$out/times.json" \
    --prepare "rm -f '$dir/$strip'; sync" \
    -n ribbonwright "'$dir/ribbonwright'" \
    -n ribbonwright-static "'$dir/ribbonwright-static'" \
    -n floor-probe "'$build/bench/floor_probe' '$dir' '$out/floor.png'" \
    -n imagemagick "/usr/bin/convert $inputs -background none +append -define png:compression-level=0 '$out/magick.png'" \
    -n libvips "'$build/bench/vips_strip' '$out/vips.png' $inputs" >"$out/hyperfine.txt"
  rm -f "$dir/$strip"
  for name in ribbonwright ribbonwright-static floor-probe imagemagick libvips; do
    case $name in
      ribbonwright) command=("$dir/ribbonwright") ;;
      ribbonwright-static) command=("$dir/ribbonwright-static") ;;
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
# CPU time (user + system, means) moves less than wall time when other
# work shares the machine.
cpu = lambda r: r["user"] + r["system"]
print(f"{'program':<21}{'median / ribbonwright':>22}{'cpu / ribbonwright':>20}{'peak MiB':>10}")
for name in ["ribbonwright", "ribbonwright-static", "floor-probe", "imagemagick", "libvips"]:
    rss = int(open(f"{out}/{name}.rss").read().split()[-1]) / 1024
    r = results[name]
    print(f"{name:<21}{r['median'] / base:>22.2f}{cpu(r) / cpu(results['ribbonwright']):>20.2f}{rss:>10.0f}"
          f"   (median {r['median']:.3f} s, min {r['min']:.3f}, max {r['max']:.3f}, cpu {cpu(r):.3f} s)")
PY
done

# libjpeg-turbo's SIMD in the static build: instructions executed on two of
# the photos (callgrind, on the unstripped executable the release one is
# stripped from), as it runs and with JSIMD_FORCENONE=1, which turns the SIMD
# off. Callgrind books the SIMD kernels (assembly without symbol sizes) to
# their jsimd_ entry points; with SIMD off the C functions take their place.
simd="$work/simd"
rm -rf "$simd" && mkdir -p "$simd"
cp "$work/folders/photos/photo-1.jpg" "$work/folders/photos/photo-2.jpg" "$simd/"
cp "$root/build-static-$(uname -m)/driver/ribbonwright" "$simd/"
valgrind --tool=callgrind --callgrind-out-file="$simd/simd.out" "$simd/ribbonwright" 2>/dev/null
rm -f "$simd/$strip"
JSIMD_FORCENONE=1 valgrind --tool=callgrind --callgrind-out-file="$simd/none.out" "$simd/ribbonwright" 2>/dev/null
rm -f "$simd/$strip"
# The same two photos through the ordinary build: instructions counted are
# steady where times on a shared machine are not.
cp "$build/driver/ribbonwright" "$simd/ribbonwright-dynamic"
valgrind --tool=callgrind --callgrind-out-file="$simd/dynamic.out" "$simd/ribbonwright-dynamic" 2>/dev/null
echo
echo "=== libjpeg-turbo SIMD in the static build (callgrind, 2 photos of 1920x1080)"
for mode in simd none dynamic; do callgrind_annotate --threshold=100 "$simd/$mode.out" >"$simd/$mode.txt"; done
python3 - "$simd" <<'PY'
import re, sys
def profile(path):
    functions, total = {}, 0
    for line in open(path):
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.+?)(?: \[.*\])?$", line)
        if not m: continue
        ir, name = int(m.group(1).replace(",", "")), m.group(2).split(":")[-1]
        if name == "PROGRAM TOTALS": total = ir
        else: functions[name] = functions.get(name, 0) + ir
    return total, functions
simd_total, simd = profile(f"{sys.argv[1]}/simd.txt")
none_total, none = profile(f"{sys.argv[1]}/none.txt")
ran = {n: ir for n, ir in simd.items() if n.startswith("jsimd_") and ir > 1000}
if not ran: sys.exit("no libjpeg-turbo SIMD function ran")
dynamic_total, _ = profile(f"{sys.argv[1]}/dynamic.txt")
print(f"all instructions: static {simd_total:,}, ordinary build {dynamic_total:,} (static / ordinary {simd_total / dynamic_total:.3f})")
print(f"{'':<34}{'as it runs':>16}{'JSIMD_FORCENONE=1':>20}")
print(f"{'all instructions':<34}{simd_total:>16,}{none_total:>20,}")
names = sorted(ran, key=lambda n: -ran[n]) + ["jpeg_idct_islow", "ycc_rgb_convert", "h2v1_merged_upsample", "h2v2_merged_upsample", "h2v1_fancy_upsample", "h2v2_fancy_upsample"]
for name in names:
    if simd.get(name, 0) or none.get(name, 0):
        print(f"{name:<34}{simd.get(name, 0):>16,}{none.get(name, 0):>20,}")
PY
