#!/usr/bin/env python3
"""Runs whole commands in interleaved rounds and compares them pair by pair.

Each round runs every command once, in an order that rotates from round to
round, so that a slow spell of a shared machine falls on all of them alike.
Wall time is measured here; peak memory (maximum resident set) and CPU time
(user and system, all threads) by /usr/bin/time around each run. On a
machine others share, CPU time says what a run costs where wall time also
says how much of the cores it was given. Every command is compared with the baseline
within the same round, and the table gives the median of those ratios with
their range, beside median times and the largest peak seen.

    interleave.py PLAN.json

PLAN: {"rounds": 5, "baseline": "libvips", "cleanup": "shell command run
before every run", "commands": {"name": "shell command", ...}}. A command
that exits with a non-zero status is reported, and the table says so.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(command, cleanup):
    if cleanup:
        subprocess.run(cleanup, shell=True, check=True)
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", rss.name, "sh", "-c", command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
        lines = [line.split() for line in rss.read().split("\n") if len(line.split()) == 3]
    peak_kib, cpu = (int(lines[-1][0]), float(lines[-1][1]) + float(lines[-1][2])) if lines else (0, 0.0)
    return wall, peak_kib, status, cpu


def main():
    plan = json.load(open(sys.argv[1]))
    names = list(plan["commands"])
    baseline = plan["baseline"]
    rounds = int(plan.get("rounds", 5))
    results = {name: [] for name in names}
    # One run of each first, not counted: it fills the page cache.
    for name in names:
        run(plan["commands"][name], plan.get("cleanup"))
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            results[name].append(run(plan["commands"][name], plan.get("cleanup")))

    base = results[baseline]
    print(f"{'program':<22}{'median s':>10}{'min':>8}{'max':>8}{'peak MiB':>10}"
          f"{'/ ' + baseline + ' (range)':>30}{'CPU s':>8}")
    for name in names:
        runs = results[name]
        walls = [w for w, _, _, _ in runs]
        peak = max(p for _, p, _, _ in runs) / 1024
        ratios = [w / b for (w, _, _, _), (b, _, _, _) in zip(runs, base)]
        cpu = statistics.median(c for _, _, _, c in runs)
        failed = sum(1 for _, _, s, _ in runs if s != 0)
        note = f"   {failed} of {len(runs)} runs failed" if failed else ""
        print(f"{name:<22}{statistics.median(walls):>10.3f}{min(walls):>8.3f}{max(walls):>8.3f}"
              f"{peak:>10.1f}{statistics.median(ratios):>14.2f} ({min(ratios):.2f}-{max(ratios):.2f})"
              f"{cpu:>8.2f}{note}")


if __name__ == "__main__":
    main()
