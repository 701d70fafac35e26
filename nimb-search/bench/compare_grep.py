#!/usr/bin/env python3
"""Runs bench_search and times `grep -F -c` on the same generated files, in the same run.

    compare_grep.py BUILD_DIR/nimb-search/bench_search [--reps N]

Each case is timed alternately (scanner, then grep) and the best of N runs of each is kept, which
is the fairest figure on a machine shared with other work. The files live under $NIMB_BENCH_DIR
(default BUILD_DIR/bench-data) and are made by bench_search on first use.
"""
import argparse
import json
import os
import subprocess
import sys
import time


def best_scanner_rate(bench, case, reps):
    out = subprocess.run(
        [bench, f"--benchmark_filter=^{case}(/|$)", f"--benchmark_repetitions={reps}",
         "--benchmark_min_time=0.3", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return max(b["bytes_per_second"] for b in runs) / 1e6


def best_grep_rate(path, pattern, reps, locale):
    size = os.path.getsize(path)
    env = dict(os.environ, LC_ALL=locale)
    best = float("inf")
    for _ in range(reps):
        start = time.perf_counter()
        subprocess.run(["grep", "-F", "-c", "--", pattern, path], env=env, stdout=subprocess.PIPE)  # grep stops at the first match when writing to /dev/null
        best = min(best, time.perf_counter() - start)
    return size / best / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("--reps", type=int, default=7)
    args = parser.parse_args()
    listing = subprocess.run([args.bench, "--list-cases"], check=True, capture_output=True,
                             text=True).stdout
    version = subprocess.run(["grep", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    print(f"{version}; best of {args.reps} runs each; MB/s = 10^6 bytes per second of file read")
    header = f"{'case':<18}{'scanner':>10}{'grep C.UTF-8':>14}{'grep C':>10}{'vs UTF-8':>10}{'vs C':>8}"
    print(header)
    for line in listing.splitlines():
        case, path, pattern = line.split("\t")
        ours = best_scanner_rate(args.bench, case, args.reps)
        grep_utf8 = best_grep_rate(path, pattern, args.reps, "C.UTF-8")
        grep_c = best_grep_rate(path, pattern, args.reps, "C")
        print(f"{case:<18}{ours:>10.0f}{grep_utf8:>14.0f}{grep_c:>10.0f}"
              f"{ours / grep_utf8:>10.2f}{ours / grep_c:>8.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
