#!/usr/bin/env python3
"""A flood: the scripted backend streams an answer of message deltas and tool output as fast as the
pipe takes it, with bursts of 4 MiB tool-output frames, while the client draws.

Runs the full flood (1 GiB by default; its script is tests/e2e/flood.py's) against the given client
and reports how long the client took, its exit status, the peak resident memory (VmHWM) and its
growth from the first frame against the answer's text, and the load; the test under CTest
(client_test.py's FloodTest) runs a smaller one through the same steps.

  --deltas-only  an answer of 64 KiB deltas alone, no tool output
  --less         also feeds the very same frames, from the same backend and script, to `less +G`
                 in a pane of the same size, and reports its time to the end and its peak RSS
                 growth beside the client's
  --times N      runs the client's flood N times (each line its own run)

Usage: flood_figures.py NIMB_TUI [--mib N] [--deltas-only] [--less] [--times N]
  e.g. flood_figures.py build/release/nimb-tui/nimb-tui --mib 512 --deltas-only --less
       flood_figures.py build/release/nimb-tui/nimb-tui --mib 1024 --deltas-only --times 3
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

import e2e_path  # noqa: F401  (before the modules of tests/e2e/)
from client_figures import load
from flood import END_MARK, MIB, flood_steps
from tmux_driver import FAKE, Session, read_bytes, wait_until, write_script


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid, encoding="utf-8") as stream:
        for line in stream:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def text_bytes(steps):
    """The bytes of the answer's text: every delta's and every tool output's."""
    return sum(len(step["set"].get("delta", step["set"].get("output", "")).encode())
               * step.get("count", 1) for step in steps if "event" in step
               and step["event"] in ("message.delta", "tool.execution.ended"))


class Run:
    def __init__(self, seconds, baseline_kib, peak_kib, status):
        self.seconds = seconds
        self.baseline_kib = baseline_kib
        self.peak_kib = peak_kib
        self.status = status

    def growth_mib(self):
        return (self.peak_kib - self.baseline_kib) / 1024


def client_flood(client, scratch, script):
    session = Session(client, scratch, backend_args=["--script", script])
    try:
        session.wait_running()
        pid = session.client_pid()
        baseline = peak_rss_kib(pid)
        session.wait_for_screen(END_MARK, timeout=3600)
        # From the launch, as for less: the start-up is a small part of a flood's time.
        elapsed = time.monotonic() - session.launched
        peak = peak_rss_kib(pid)
        session.interrupt()
        return Run(elapsed, baseline, peak, session.finish().status)
    finally:
        session.close()


# Plays the flood script as the client's backend would, with the client's start-up commands on its
# input, into `less +G` (which reads to the end before it shows the last page); writes less's
# process id first.
LESS_FEEDER = """import os, subprocess, sys
fake, script, pid_path, backend_in = sys.argv[1:5]
with open(backend_in, "rb") as commands:
    backend = subprocess.Popen([sys.executable, fake, "--script", script], stdin=commands,
                               stdout=subprocess.PIPE)
less = subprocess.Popen(["less", "+G"], stdin=backend.stdout)
backend.stdout.close()
with open(pid_path, "w", encoding="utf-8") as stream:
    stream.write(str(less.pid))
sys.exit(less.wait())
"""
LESS_INPUT = (b'{"frontend_name":"nimb-zarn-tui","frontend_version":"0.2.0va7",'
              b'"required_capabilities":[],"supported_capabilities":[],'
              b'"type":"rpc.handshake.request"}\n{"id":"get_skills-1","type":"get_skills"}\n')


def less_flood(scratch, script):
    os.makedirs(scratch)
    paths = {name: os.path.join(scratch, name) for name in ("feeder.py", "less-pid", "input")}
    with open(paths["feeder.py"], "w", encoding="utf-8") as stream:
        stream.write(LESS_FEEDER)
    with open(paths["input"], "wb") as stream:
        stream.write(LESS_INPUT)
    session = Session(sys.executable, scratch, client_args=[
        paths["feeder.py"], FAKE, script, paths["less-pid"], paths["input"]], backend=[])
    try:
        start = session.launched
        pid = int(wait_until("less's process id",
                             lambda: (read_bytes(paths["less-pid"]) or b"").strip()))
        baseline = peak_rss_kib(pid)
        session.wait_for_screen(END_MARK, timeout=3600)
        elapsed = time.monotonic() - start
        peak = peak_rss_kib(pid)
        session.send_text("q")
        return Run(elapsed, baseline, peak, session.finish().status)
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--deltas-only", action="store_true")
    parser.add_argument("--less", action="store_true")
    parser.add_argument("--times", type=int, default=1)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="nimb-flood-")
    try:
        steps, tools, _ = flood_steps(options.mib * MIB, tools=not options.deltas_only)
        script = write_script(os.path.join(scratch, "flood.jsonl"), steps)
        text_mib = text_bytes(steps) / MIB
        print("flood of %d MiB%s: %.1f MiB of text in the frames, %d tool outputs of 4 MiB"
              % (options.mib, ", deltas only" if options.deltas_only else "", text_mib, tools))
        print("%-8s %6s %8s %10s %13s %13s %8s  %s" % ("program", "status", "seconds", "MiB/s",
                                                      "peak RSS MiB", "growth MiB",
                                                      "vs text", "load"))
        runs = []
        for index in range(options.times):
            runs.append(("client", client_flood(os.path.abspath(options.client),
                                                os.path.join(scratch, "client-%d" % index),
                                                script)))
            if options.less and index == 0:
                runs.append(("less", less_flood(os.path.join(scratch, "less"), script)))
            for name, run in runs[-2 if options.less and index == 0 else -1:]:
                print("%-8s %6d %8.1f %10.1f %13.1f %13.1f %7.2fx  %s"
                      % (name, run.status, run.seconds, options.mib / run.seconds,
                         run.peak_kib / 1024, run.growth_mib(), run.growth_mib() / text_mib,
                         load()))
        if options.less:
            client, less = runs[0][1], runs[1][1]
            print("client against less: throughput %.2fx (target at least 1), peak growth %.2fx"
                  " the text (target at most 1.1)" % (less.seconds / client.seconds,
                                                     client.growth_mib() / text_mib))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
