#!/usr/bin/env python3
"""Wall time of each way out of nimb-tui, set against the deadlines on its path.

Each way starts at a known instant (the interrupt sent to the client, or the scripted backend's own
clock just before it writes a frame the client must refuse) and ends when the client's process is
gone. The budget is the sum of the waits the way has to sit out:

  clean quit            the backend's exit delay after its input closes + one 100 ms poll
  SIGTERM               a fatal error; 100 ms for the exit, then SIGTERM + one 25 ms poll
  SIGKILL               the same with a backend that ignores SIGTERM: 100 ms + 2 s + one poll
  no acknowledgement    a quit the backend never confirms, SIGTERM ignored: the 2 s window + 100 ms
                        + 2 s + one poll

A fifth way, a fatal error with a backend that exits as soon as its input closes, has no wait to
sit out: its wall time is the client's own cost of ending (restoring the terminal, joining its
tasks, exiting), and the last column sets each way against its budget plus that floor.

Usage: ways_out_times.py NIMB_TUI [--runs N]
Prints one line per way: median wall time, budget, their ratio (target at most 1.15) and the
ratio over budget plus floor.
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time

import e2e_path  # noqa: F401  (before the modules of tests/e2e/)
from tmux_driver import Session, wait_until, write_script

EXIT_DELAY = 0.5
POLL = 0.1
CHILD_POLL = 0.025


def gone(pid):
    return not os.path.exists("/proc/%d" % pid)


def run_way(client, scratch, way):
    stamp = os.path.join(scratch, "stamp")
    fatal = write_script(os.path.join(scratch, "fatal.jsonl"),
                         [{"wait_for": "get_skills"}, {"sleep": 1.0}, {"stamp": stamp},
                          {"raw": "garbage\n"}])
    args = {
        "clean quit": ["--exit-delay", str(EXIT_DELAY)],
        "floor": ["--script", fatal],
        "SIGTERM": ["--ignore-stdin-eof", "--script", fatal],
        "SIGKILL": ["--ignore-stdin-eof", "--ignore-sigterm", "--script", fatal],
        "no acknowledgement": ["--shutdown", "ignored", "--ignore-stdin-eof", "--ignore-sigterm"],
    }[way]
    session = Session(client, scratch, backend_args=args)
    try:
        session.wait_running()
        pid = session.client_pid()
        if way in ("clean quit", "no acknowledgement"):
            time.sleep(0.5)
            start = time.monotonic()
            session.interrupt()
        else:
            start = float(wait_until("the backend's stamp", lambda: _read(stamp)))
        wait_until("the client to exit", lambda: gone(pid), interval=0.001)
        end = time.monotonic()
        ending = session.finish()
        expected = 0 if way == "clean quit" else 1
        if ending.status != expected:
            raise AssertionError("%s: status %d: %s" % (way, ending.status, ending.stderr))
        return end - start
    finally:
        session.close()


def _read(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read().strip()
    except OSError:
        return None


BUDGETS = {
    "floor": 0.0,
    "clean quit": EXIT_DELAY + POLL,
    "SIGTERM": 0.1 + CHILD_POLL,
    "SIGKILL": 0.1 + 2.0 + CHILD_POLL,
    "no acknowledgement": 2.0 + 0.1 + 2.0 + CHILD_POLL,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    client = os.path.abspath(options.client)
    print("load: " + open("/proc/loadavg", encoding="utf-8").read().strip())
    floor = 0.0
    for way, budget in BUDGETS.items():
        times = []
        for _ in range(options.runs):
            scratch = tempfile.mkdtemp(prefix="nimb-ways-")
            try:
                times.append(run_way(client, scratch, way))
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
        wall = statistics.median(times)
        runs = ", ".join("%.3f" % t for t in times)
        if way == "floor":
            floor = wall
            print("%-20s wall %6.3f s  (runs: %s)" % (way, wall, runs))
            continue
        print("%-20s wall %6.3f s  budget %6.3f s  ratio %.2f  over budget+floor %.2f  (runs: %s)"
              % (way, wall, budget, wall / budget, wall / (budget + floor), runs))


if __name__ == "__main__":
    main()
