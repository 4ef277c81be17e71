#!/usr/bin/env bash
# Runs ribbonwright under resource limits and tells what each limit gives.
#
# For each FOLDER and each kind of limit it starts the program again and
# again, each time in a fresh copy of the folder: the folder's pictures (its
# files not starting with a dot) plus an earlier strip, the same small PNG
# made once, under the strip's name (it is a .png, so it is one of the
# pictures too, as it would be for a user). BINARY is copied into the copy
# and started there with no arguments. Kinds and the limits tried by default:
#   v  address space, ulimit -v (KiB): 8 MiB up in 8 MiB steps to 512 MiB,
#      stopping once MARGIN limits in a row gave a whole strip in every run
#   u  processes and threads, ulimit -u: 1..8
#   f  file size, ulimit -f (1024-byte blocks): 0, 1, and half, one block
#      under, exactly and one block over the strip's size (in blocks)
#   n  open files, ulimit -n: 3..40
# Every run, the unlimited ones included, is made as a dedicated unprivileged
# user (root is not held to ulimit -u), created if missing with useradd
# --system. Its only process is the program: setpriv drops to the user, bash
# sets the limit and execs the program. Core dumps are off.
#
# For each run it records the exit status (128+N: killed by signal N), the
# standard error text, whether the strip is byte for byte the one an
# unlimited run of the same folder makes, whether the earlier strip is
# unchanged, and the files left besides the pictures, the strip and the
# program. Per folder and kind it then prints limit -> outcome, with
# consecutive limits of one outcome merged, the least limit that gave a whole
# strip, and flags for: runs at one limit that disagreed, signals and
# aborts, statuses other than 0 and 255, messages not in the README's list
# (its "Exit status" paragraph), strips that are not whole after status 0,
# earlier strips changed by a failed run, leftover files, and failures at a
# limit above one that gave a whole strip.
#
# Needs: bash, coreutils (timeout), util-linux (setpriv), passwd (useradd),
# python3; run as root. Running it under nice is kind to others:
#   nice -n 10 bench/limits.sh build-rel/driver/ribbonwright FOLDER...
# Options:
#   -k KINDS     kinds to try, e.g. v,n (default v,u,f,n)
#   -r RUNS      runs per limit (default 3)
#   -v|-u|-f|-n LIMITS   limits to try instead of the default range: a list
#                of numbers and ranges, e.g. 3-40 or 8192-524288/8192,1000
#   -m MARGIN    -v only: stop after MARGIN limits in a row gave whole strips
#                in every run (default 8; 0 tries every limit)
#   -t SECONDS   a run still going after this is killed (default 300)
#   -U USER      the user the program runs as (default ribbonbench)
#   -w DIR       working folder (default a new one under /tmp); the records
#                (records.tsv, stderr texts) and report.txt are kept there
#   -R README    the README whose "Exit status" list is checked (default the
#                one beside bench/)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
strip_name='#####__REEEEESSSSSSUUUULLLLTTTT__#####.png'
kinds=v,u,f,n runs=3 margin=8 timeout_s=300 user=ribbonbench work="" readme=$script_dir/../README.md
declare -A limits_opt=()

usage() { sed -n '/^# Needs:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while getopts 'k:r:v:u:f:n:m:t:U:w:R:h' opt; do
  case $opt in
    k) kinds=$OPTARG ;;
    r) runs=$OPTARG ;;
    v | u | f | n) limits_opt[$opt]=$OPTARG ;;
    m) margin=$OPTARG ;;
    t) timeout_s=$OPTARG ;;
    U) user=$OPTARG ;;
    w) work=$OPTARG ;;
    R) readme=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || usage
binary=$(realpath "$1"); shift
folders=("$@")
[ "$(id -u)" -eq 0 ] || { echo "limits.sh: run as root (it runs the program as $user)" >&2; exit 2; }
[ -x "$binary" ] || { echo "limits.sh: $binary is not an executable" >&2; exit 2; }
for folder in "${folders[@]}"; do [ -d "$folder" ] || { echo "limits.sh: no folder $folder" >&2; exit 2; }; done

# The user, with no process of its own.
id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
uid=$(id -u "$user") gid=$(id -g "$user")
if pgrep -u "$uid" >/dev/null; then
  echo "limits.sh: user $user has processes running; ulimit -u would count them" >&2; exit 2
fi

[ -n "$work" ] || work=$(mktemp -d /tmp/limits.XXXXXX)
mkdir -p "$work/results"
chmod 755 "$work"
records=$work/records.tsv
: > "$records"
: > "$work/folders.tsv"

# The earlier strip: a 16x8 RGB PNG, the same bytes every time.
python3 - "$work/earlier.png" <<'PY'
import struct, sys, zlib
w, h = 16, 8
raw = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 16, y * 32, 128)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

# expand LIST: "3-6,10,8192-24576/8192" -> one number a line
expand() {
  local part IFS=,
  for part in $1; do
    if [[ $part =~ ^([0-9]+)-([0-9]+)(/([0-9]+))?$ ]]; then
      seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]:-1}" "${BASH_REMATCH[2]}"
    elif [[ $part =~ ^[0-9]+$ ]]; then
      echo "$part"
    else
      echo "limits.sh: bad limit list '$1'" >&2; exit 2
    fi
  done
}

# run_once BASE KIND LIMIT OUT: one run in a fresh copy of BASE (KIND - is no
# limit). Sets status, strip_state (ref, earlier, missing or other) and
# leftovers; the standard error text goes to OUT.err, a strip that is
# neither the unlimited one nor the earlier one to OUT.png.
run_once() {
  local base=$1 kind=$2 limit=$3 out=$4 dir=$work/run set_limit=: name
  rm -rf "$dir"
  cp -a "$base" "$dir"
  cp "$binary" "$dir/ribbonwright"
  chown -R "$uid:$gid" "$dir"
  [ "$kind" = - ] || set_limit="ulimit -$kind $limit"
  set +e
  {   # (the braces keep bash's own "Aborted" notes off the terminal)
    (cd "$dir" && exec timeout -k 5 "$timeout_s" setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i PATH=/usr/bin:/bin bash -c "ulimit -c 0; $set_limit || exit 97; exec ./ribbonwright") \
      2>&1 >/dev/null </dev/null | cat > "$out.err"
    status=${PIPESTATUS[0]}
  } 2>/dev/null
  set -e
  if [ ! -e "$dir/$strip_name" ]; then strip_state=missing
  elif [ -e "$work/ref.png" ] && cmp -s "$dir/$strip_name" "$work/ref.png"; then strip_state=ref
  elif cmp -s "$dir/$strip_name" "$work/earlier.png"; then strip_state=earlier
  else strip_state=other
  fi
  [ "$strip_state" != other ] || cp "$dir/$strip_name" "$out.png"   # kept: neither strip
  leftovers=""
  while IFS= read -r name; do
    [ "$name" = ribbonwright ] || [ -e "$base/$name" ] ||
      leftovers+="${leftovers:+ | }$name ($(stat -c %s "$dir/$name") bytes)"
  done < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  rm -rf "$dir"
}

for index in "${!folders[@]}"; do
  folder=${folders[$index]}
  label=$(basename "$(realpath "$folder")")
  grep -q "^$label	" "$work/folders.tsv" && label="$label-$index"
  base=$work/base-$label
  rm -rf "$base" && mkdir -p "$base" "$work/results/$label"
  find "$folder" -maxdepth 1 -type f ! -name '.*' -exec cp -p -t "$base" {} +
  cp "$work/earlier.png" "$base/$strip_name"
  chmod -R a+rX "$base"
  pictures=$(find "$base" -maxdepth 1 -type f | wc -l)

  # Two unlimited runs: the strip every limited run is held to.
  rm -f "$work/ref.png"
  run_once "$base" - - "$work/results/$label/unlimited-1"
  ref_status=$status ref_err=$(cat "$work/results/$label/unlimited-1.err")
  if [ "$ref_status" -ne 0 ] || [ "$strip_state" = missing ]; then
    echo "limits.sh: $label: the unlimited run failed ($ref_status: $ref_err); folder skipped" >&2
    printf '%s\t%s\t%s\t%s\t%s\n' "$label" "$folder" "$pictures" "-" "unlimited run failed: status $ref_status: $ref_err" >> "$work/folders.tsv"
    continue
  fi
  mv "$work/results/$label/unlimited-1.png" "$work/ref.png"
  run_once "$base" - - "$work/results/$label/unlimited-2"
  note=""
  [ "$status" -eq 0 ] && [ "$strip_state" = ref ] || note="second unlimited run: status $status, strip $strip_state"
  ref_size=$(stat -c %s "$work/ref.png")
  printf '%s\t%s\t%s\t%s\t%s\n' "$label" "$folder" "$pictures" "$ref_size" "$note" >> "$work/folders.tsv"
  echo "== $label: $pictures pictures, strip of $ref_size bytes" >&2

  for kind in ${kinds//,/ }; do
    if [ -n "${limits_opt[$kind]:-}" ]; then list=$(expand "${limits_opt[$kind]}")
    else
      case $kind in
        v) list=$(seq 8192 8192 524288) ;;
        u) list=$(seq 1 8) ;;
        n) list=$(seq 3 40) ;;
        f) blocks=$(((ref_size + 1023) / 1024))
           list=$(printf '%s\n' 0 1 $((blocks / 2)) $((blocks - 1)) "$blocks" $((blocks + 1)) | sort -nu) ;;
        *) echo "limits.sh: unknown kind $kind" >&2; exit 2 ;;
      esac
    fi
    whole_in_a_row=0
    for limit in $list; do
      all_whole=1 line=""
      for run in $(seq 1 "$runs"); do
        out=$work/results/$label/$kind-$limit-$run
        run_once "$base" "$kind" "$limit" "$out"
        [ "$status" -eq 0 ] && [ "$strip_state" = ref ] || all_whole=0
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$kind" "$limit" "$run" "$status" "$strip_state" "$out.err" "$leftovers" >> "$records"
        line+=" $status"
      done
      echo "$label -$kind $limit:$line" >&2
      if [ "$all_whole" -eq 1 ]; then whole_in_a_row=$((whole_in_a_row + 1)); else whole_in_a_row=0; fi
      if [ "$kind" = v ] && [ "$margin" -gt 0 ] && [ "$whole_in_a_row" -ge "$margin" ]; then break; fi
    done
  done
  rm -rf "$base"
done

python3 - "$records" "$work/folders.tsv" "$readme" "$runs" "$kinds" <<'PY' | tee "$work/report.txt"
import collections, json, os, re, sys

records_path, folders_path, readme_path, runs, kinds = sys.argv[1:6]
names = {"v": "address space (ulimit -v, KiB)", "u": "processes/threads (ulimit -u)",
         "f": "file size (ulimit -f, 1024-byte blocks)", "n": "open files (ulimit -n)"}
signals = {1: "SIGHUP", 2: "SIGINT", 4: "SIGILL", 6: "SIGABRT", 7: "SIGBUS", 8: "SIGFPE", 9: "SIGKILL",
           11: "SIGSEGV", 13: "SIGPIPE", 15: "SIGTERM", 24: "SIGXCPU", 25: "SIGXFSZ", 31: "SIGSYS"}

# The messages the README lists, as patterns: NAME, W x H and … stand for anything.
patterns = []
try:
    text = open(readme_path, encoding="utf-8").read()
    section = text.split("**Exit status.**", 1)[1].split("\n\n**", 1)[0]
    for span in re.findall(r"`([^`]+)`", section):
        parts = re.split(r"(NAME|W x H|…)", re.sub(r"\s+", " ", span))
        stand = {"NAME": ".+", "W x H": "[0-9]+ x [0-9]+", "…": ".*"}
        patterns.append(re.compile("".join(stand.get(p, re.escape(p)) for p in parts)))
except (OSError, IndexError):
    print(f"(no message list read from {readme_path}: messages not checked)")

def listed(err):   # one line, with or without its line end
    line = err[:-1] if err.endswith("\n") else err
    return bool(patterns) and "\n" not in line and any(p.fullmatch(line) for p in patterns)

def describe(status):
    if status == 124:
        return "124 (timed out)"
    if 128 < status < 160 and status != 255:
        return f"{status} ({signals.get(status - 128, 'signal %d' % (status - 128))})"
    return str(status)

rows = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(records_path, encoding="utf-8"):
    label, kind, limit, run, status, strip, errfile, leftovers = line.rstrip("\n").split("\t")
    err = open(errfile, encoding="utf-8", errors="replace").read()
    rows[(label, kind)][int(limit)].append(dict(status=int(status), strip=strip, err=err, left=leftovers))

def outcome(r):
    whole = r["status"] == 0 and r["strip"] == "ref"
    text = "whole strip" if whole else f"status {describe(r['status'])}: {json.dumps(r['err'], ensure_ascii=False)}"
    if r["status"] == 0 and not whole:
        text += {"missing": " [no strip]", "earlier": " [strip is the earlier one]", "other": " [strip differs]"}.get(r["strip"], "")
    if r["status"] != 0 and r["strip"] != "earlier":
        text += {"missing": " [earlier strip gone]", "ref": " [strip replaced]", "other": " [earlier strip changed]"}[r["strip"]]
    if r["left"]:
        text += f" [left: {r['left']}]"
    return text, whole

print(f"{runs} runs per limit; every run in a fresh copy of the folder with an earlier strip\n")
for line in open(folders_path, encoding="utf-8"):
    label, folder, pictures, size, note = line.rstrip("\n").split("\t")
    print(f"=== {label} ({folder}): {pictures} pictures with the earlier strip; unlimited strip {size} bytes")
    if note:
        print(f"    NOTE: {note}")
    for kind in kinds.split(","):
        table = rows.get((label, kind))
        if not table:
            continue
        print(f"--- {label}: {names[kind]}")
        flags = collections.defaultdict(list)
        merged = []   # [limits, outcome text]
        whole_any, whole_all, failed = [], [], []
        for limit in sorted(table):
            results = table[limit]
            counted = collections.Counter(outcome(r)[0] for r in results)
            n = len(results)
            text = "; ".join(t if c == n else f"{t} ({c} of {n})" for t, c in counted.items())
            if merged and merged[-1][1] == text:
                merged[-1][0].append(limit)
            else:
                merged.append([[limit], text])
            wholes = [outcome(r)[1] for r in results]
            if any(wholes): whole_any.append(limit)
            if all(wholes): whole_all.append(limit)
            if not all(wholes): failed.append(limit)
            if len(counted) > 1:
                flags["runs disagreed"].append(str(limit))
            for r in results:
                s = r["status"]
                if s not in (0, 255):
                    flags["signal, abort or odd status"].append(f"{limit}: {describe(s)}")
                if (s == 0 and r["err"]) or (s != 0 and not listed(r["err"])):
                    flags["message not in the README"].append(f"{limit}: {json.dumps(r['err'], ensure_ascii=False)}")
                if s == 0 and r["strip"] != "ref":
                    flags["status 0 without a whole strip"].append(f"{limit}: strip {r['strip']}")
                if s != 0 and r["strip"] != "earlier":
                    flags["earlier strip changed by a failed run"].append(f"{limit}: strip {r['strip']}")
                if r["left"]:
                    flags["files left behind"].append(f"{limit}: {r['left']}")
        def span(ls):   # a-b when the limits between were all tried, else a list
            steps = {b - a for a, b in zip(ls, ls[1:])}
            return str(ls[0]) if len(ls) == 1 else f"{ls[0]}-{ls[-1]}" if len(steps) == 1 else ",".join(map(str, ls))
        width = max(len(span(ls)) for ls, _ in merged)
        for ls, text in merged:
            print(f"  {span(ls):>{width}}  {text}")
        if whole_any:
            least = whole_any[0]
            print(f"  least limit giving a whole strip: {least}" +
                  (f" (every run: {whole_all[0]})" if whole_all and whole_all[0] != least else "") +
                  ("" if whole_all else " (never in every run)"))
            above = [l for l in failed if l > least]
            if above:
                flags["non-monotonic: a failure above a limit that gave a whole strip"].extend(map(str, above))
        else:
            print("  no limit tried gave a whole strip")
        for what, where in flags.items():
            seen = list(dict.fromkeys(where))
            print(f"  FLAG {what}: " + ", ".join(seen))
    print()
PY
rm -rf "$work/run" "$work/ref.png"
echo "limits.sh: records, stderr texts and report.txt in $work" >&2
