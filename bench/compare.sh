#!/usr/bin/env bash
# A whole ribbonwright run beside its peers, libvips (the baseline: the
# fastest peer, which streams) and ImageMagick, and beside the floor probe
# and the static release executable, on the folders bench/make_folders.sh
# makes. bench/interleave.py runs the commands in interleaved rounds and
# gives, for each, its median wall time, the median and range of its
# round-by-round ratio to libvips, and its peak memory. The floor probe
# times, as CPU, the work any maker of the strip must do (the bare decodes
# on every core, the checksums, the page-cache write of a file of the
# strip's size) and spreads it over the cores; each folder's table ends with
# the ribbonwright runs' median wall time over the median floor.
# ImageMagick is left out on the folders of forty and more phone photos,
# where it needs more memory and minutes than a run is worth. After the tables, the phone folder once more
# under a 1 GiB address-space limit (ulimit -v), which a design that holds
# the pictures or the canvas whole cannot meet.
#
#   bash bench/compare.sh [ROUNDS]
#   FOLDERS="photos phone" bash bench/compare.sh   # only some of the folders
#   SIMD=0 bash bench/compare.sh                    # skip the callgrind check
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
"$root/scripts/install-deps.sh" bench
source "$root/scripts/strip-name.sh"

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

for folder in ${FOLDERS:-sprites photos large phone web interlaced6 mixed}; do
  dir="$work/folders/$folder"
  cp "$build/driver/ribbonwright" "$dir/"
  cp "$static" "$dir/ribbonwright-static"
  out="$work/out-$folder"
  mkdir -p "$out"
  inputs=$(cd "$dir" && ls -U | grep -E '\.(jpg|png|bmp)$' | grep -v "$strip_name" | sort | sed "s|^|$dir/|" | tr '\n' ' ')
  echo
  echo "=== $folder: $(echo $inputs | wc -w) pictures, $rounds interleaved rounds"
  python3 - "$out/plan.json" "$rounds" "$dir" "$out" "$build" "$folder" "$inputs" "$strip_name" <<'PY'
import json, sys
plan_file, rounds, d, out, build, folder, inputs, strip = sys.argv[1:]
commands = {
    "ribbonwright": f"'{d}/ribbonwright'",
    "ribbonwright-static": f"'{d}/ribbonwright-static'",
    "floor-probe": f"'{build}/bench/floor_probe' '{d}' '{out}/floor.png' '{out}/floor.txt'",
    "libvips": f"'{build}/bench/vips_strip' '{out}/vips.png' {inputs}",
}
if folder in ("sprites", "photos", "large"):
    commands["imagemagick"] = (f"/usr/bin/convert {inputs} -background none +append "
                               f"-define png:compression-level=0 '{out}/magick.png'")
json.dump({"rounds": int(rounds), "baseline": "libvips", "commands": commands,
           "cleanup": f"rm -f '{d}/{strip}' '{out}/floor.png' '{out}/vips.png' '{out}/magick.png'"},
          open(plan_file, "w"))
PY
  rm -f "$out/floor.txt"
  python3 "$root/bench/interleave.py" "$out/plan.json" | tee "$out/table.txt"
  python3 - "$out/table.txt" "$out/floor.txt" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]).read().splitlines()[1:] if line.strip()]
walls = {row[0]: float(row[1]) for row in rows}
cpus = {row[0]: float(row[7]) for row in rows}
runs = [dict(zip(l.split()[::2], map(float, l.split()[1::2]))) for l in open(sys.argv[2]) if l.startswith("floor ")]
floor = statistics.median(r["floor"] for r in runs)
parts = ", ".join(f"{k} {statistics.median(r[k] for r in runs):.3f}" for k in ("decode", "checksums", "write"))
print(f"floor {floor:.3f} s = ({parts} s of CPU) / {int(runs[0]['cores'])} cores, median of {len(runs)} runs")
floor_cpu = statistics.median(r["decode"] + r["checksums"] + r["write"] for r in runs)
for name in ("ribbonwright", "ribbonwright-static"):
    if name in walls:
        print(f"{name} / floor: {walls[name] / floor:.2f} (CPU {cpus[name]:.2f} s, the floor's {floor_cpu:.2f} s)")
PY
  rm -f "$dir/$strip_name" "$out"/*.png
done

if [[ " ${FOLDERS:-phone} " == *" phone "* ]]; then
  dir="$work/folders/phone"
  out="$work/out-phone"
  echo
  echo "=== phone under ulimit -v 1048576 (1 GiB of address space)"
  inputs=$(cd "$dir" && ls | grep -E '\.jpg$' | sed "s|^|$dir/|" | tr '\n' ' ')
  for name in ribbonwright libvips; do
    case $name in
      ribbonwright) command="'$dir/ribbonwright'" ;;
      libvips) command="'$build/bench/vips_strip' '$out/vips.png' $inputs" ;;
    esac
    status=0
    /usr/bin/time -f "%e s, peak %M KiB" -o "$out/limited.txt" \
      bash -c "ulimit -v 1048576; exec $command" >/dev/null 2>"$out/limited.err" || status=$?
    printf '%-14s exit %s, %s %s\n' "$name" "$status" "$(tail -1 "$out/limited.txt")" \
      "$(head -c 200 "$out/limited.err")"
    rm -f "$dir/$strip_name" "$out/vips.png"
  done
fi

[ "${SIMD:-1}" = 1 ] || exit 0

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
rm -f "$simd/$strip_name"
JSIMD_FORCENONE=1 valgrind --tool=callgrind --callgrind-out-file="$simd/none.out" "$simd/ribbonwright" 2>/dev/null
rm -f "$simd/$strip_name"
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
