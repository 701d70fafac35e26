#!/usr/bin/env python3
"""A flood: the scripted backend streams an answer of message deltas and tool output as fast as the
pipe takes it, with bursts of 4 MiB tool-output frames, while the client draws.

As a script it runs the full flood (1 GiB by default) against the given client and reports how long
the client took, the peak resident memory (VmHWM) and the load; the test under CTest
(client_test.py's FloodTest) runs a smaller one through the same steps.

Usage: flood.py NIMB_TUI [--mib N]
"""

import argparse
import os
import shutil
import tempfile
import time

from tmux_driver import Session, wait_until, write_script

MIB = 1024 * 1024
DELTA_BYTES = 64 * 1024
BURST_FRAME_BYTES = 4 * MIB
END_MARK = "flood-end"


def tool_tail(index):
    return "tool-tail-%d" % index


def text_chunk(size):
    """Whole lines of plain prose, at most `size` bytes."""
    line = "The flood goes on and every line of it is ordinary text %06d.\n"
    count = size // len(line % 0)
    return "".join(line % number for number in range(count))


def flood_steps(total_bytes, rounds=4):
    """An answer of about `total_bytes`: `rounds` times a burst of 4 MiB tool-output frames followed
    by a run of 64 KiB deltas of the same size, then a last delta with the end mark. Each tool's
    output ends with its own tail mark. Returns the steps, the number of tools and the text's last
    line."""
    turn = {"turn": 1, "timestamp": "2026-11-03T09:15:01.000Z"}
    share = max(total_bytes // (2 * rounds), BURST_FRAME_BYTES)
    deltas = max(1, share // DELTA_BYTES)
    frames = max(1, share // BURST_FRAME_BYTES)
    chunk = text_chunk(DELTA_BYTES - 200)
    # The frame's other members take a few hundred bytes: the output fills the rest.
    output = text_chunk(BURST_FRAME_BYTES - 4096)
    steps = [{"wait_for": "get_skills"},
             {"event": "agent.started"}, {"event": "turn.started", "set": turn},
             {"event": "message.started", "set": dict(turn, role="assistant")}]
    delta = dict(turn, content_kind="text", content_index=0, role="assistant")
    call = 0
    for _ in range(rounds):
        for _ in range(frames):
            call += 1
            call_id = "flood-call-%d" % call
            steps += [
                {"event": "tool.call", "set": {"call_id": call_id, "name": "bash",
                                               "arguments": {"command": "cat big"}}},
                {"event": "tool.execution.started",
                 "set": {"call_id": call_id, "name": "bash", "arguments": {"command": "cat big"}}},
                {"event": "tool.execution.ended",
                 "set": {"call_id": call_id, "name": "bash",
                         "output": output[:-len(tool_tail(call))] + tool_tail(call)}},
            ]
        steps.append({"event": "message.delta", "set": dict(delta, delta=chunk), "count": deltas})
    steps += [
        {"event": "message.delta", "set": dict(delta, delta="\n\n" + END_MARK + "\n")},
        {"event": "turn.completed", "set": turn},
        {"event": "agent.completed"},
    ]
    return steps, call, chunk.rstrip("\n").rsplit("\n", 1)[-1]


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid, encoding="utf-8") as stream:
        for line in stream:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client")
    parser.add_argument("--mib", type=int, default=1024)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="nimb-flood-")
    try:
        steps, tools, _ = flood_steps(options.mib * MIB)
        script = write_script(os.path.join(scratch, "flood.jsonl"), steps)
        session = Session(os.path.abspath(options.client), scratch,
                          backend_args=["--script", script])
        try:
            session.wait_running()
            pid = session.client_pid()
            baseline = peak_rss_kib(pid)
            start = time.monotonic()
            session.wait_for_screen(END_MARK, timeout=3600)
            elapsed = time.monotonic() - start
            peak = peak_rss_kib(pid)
            session.interrupt()
            ending = session.finish()
            print("load: " + open("/proc/loadavg", encoding="utf-8").read().strip())
            print("flood of %d MiB (%d tool outputs of 4 MiB): %.1f s, %.1f MiB/s"
                  % (options.mib, tools, elapsed, options.mib / elapsed))
            print("peak RSS %.1f MiB (%.1f MiB at the first frame); exit status %d"
                  % (peak / 1024, baseline / 1024, ending.status))
        finally:
            session.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
