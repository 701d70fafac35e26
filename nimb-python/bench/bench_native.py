#!/usr/bin/env python3
"""`scan_literal_fd` on a large file next to Python's own `in` loop over the same file, and the
per-call overhead on a tiny file.

    PYTHONPATH=BUILD_DIR/nimb-python/python bench_native.py [--size-mib N]

The file is generated under $NIMB_BENCH_DIR (default BUILD_DIR/bench-data) on first use.
"""
import argparse
import os
import pathlib
import random
import time
import timeit

from nimb import _native
from nimb._native import GrepCancellation, scan_literal_fd

UNLIMITED = 2 ** 64 - 1


def make_file(size_mib):
    # The module lives in BUILD_DIR/nimb-python/python/nimb/.
    build_dir = pathlib.Path(_native.__file__).resolve().parents[3]
    directory = os.environ.get("NIMB_BENCH_DIR", str(build_dir / "bench-data"))
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, f"python_words_{size_mib}m.txt")
    if os.path.exists(path):
        return path
    rng = random.Random(7)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvw") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
    target = size_mib << 20
    with open(path + ".part", "w", encoding="utf-8") as out:
        written = 0
        while written < target:
            lines = []
            for _ in range(10000):
                line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
                if rng.randrange(1000) == 0:
                    line += " needle_hit"
                lines.append(line)
            chunk = "\n".join(lines) + "\n"
            out.write(chunk)
            written += len(chunk)
    os.replace(path + ".part", path)
    return path


def best(runs, fn):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def native_count(path, pattern):
    fd = os.open(path, os.O_RDONLY)
    try:
        result = scan_literal_fd(
            fd, pattern, "f", context_lines=0, remaining_matches=UNLIMITED, prior_lines=0, prior_bytes=0,
            prefix_separator=False, max_output_lines=UNLIMITED, max_output_bytes=UNLIMITED,
            max_line_chars=4096, cancellation=GrepCancellation())
        return result.match_count
    finally:
        os.close(fd)


def python_bytes_count(path, pattern):
    needle = pattern.encode()
    with open(path, "rb") as f:
        return sum(1 for line in f if needle in line)


def python_text_count(path, pattern):
    with open(path, encoding="utf-8") as f:
        return sum(1 for line in f if pattern in line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=128)
    args = parser.parse_args()
    path = make_file(args.size_mib)
    size = os.path.getsize(path)
    print(f"file: {path} ({size / 1e6:.0f} MB); best of several runs; MB/s = 10^6 bytes of file per second")
    for pattern in ("needle_hit", "missing_word"):
        for name, fn, runs in (("scan_literal_fd", native_count, 5), ("for line in binary file: in", python_bytes_count, 3),
                               ("for line in text file: in", python_text_count, 3)):
            seconds, matches = best(runs, lambda: fn(path, pattern))
            print(f"{pattern:<13} {name:<30} {size / seconds / 1e6:>8.0f} MB/s  ({matches} matching lines)")

    tiny = os.path.join(os.path.dirname(path), "python_tiny.txt")
    with open(tiny, "w") as out:
        out.write("one hit\n")
    fd = os.open(tiny, os.O_RDONLY)
    token = GrepCancellation()
    call = lambda: scan_literal_fd(
        fd, "hit", "f", context_lines=0, remaining_matches=10, prior_lines=0, prior_bytes=0, prefix_separator=False,
        max_output_lines=10, max_output_bytes=1000, max_line_chars=100, cancellation=token)
    number = 20000
    per_call = min(timeit.repeat(call, number=number, repeat=5)) / number
    open_read = min(timeit.repeat(lambda: os.close(os.open(tiny, os.O_RDONLY)), number=number, repeat=5)) / number
    os.close(fd)
    print(f"tiny file (8 bytes): {per_call * 1e6:.2f} us per scan_literal_fd call "
          f"(for scale: os.open + os.close of the same file takes {open_read * 1e6:.2f} us)")


if __name__ == "__main__":
    main()
