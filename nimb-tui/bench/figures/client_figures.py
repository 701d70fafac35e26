#!/usr/bin/env python3
"""What the client costs while a person uses it, against the scripted backend in tmux:

- start-up: from launch to the first drawn frame, against the backend's own time from launch to its
  handshake answer, in the same run;
- idle cost: CPU time and thread wake-ups (context switches of all its threads, from /proc) over a
  quiet stretch (no run, no spinner), the CPU time as a fraction of one core, beside
  the same while a run streams 2,000 deltas a second, with the frames drawn per second and the
  bytes written to the terminal per frame;
- key-to-screen latency: from `send-keys` of a printable key until the pane has received it, for
  the client and for `cat` in another window of the same tmux server (the floor tmux allows), idle
  and while the run streams.

The pane's raw output is watched through pipe-pane, so no screen scrape sits in the timing.

Usage: client_figures.py NIMB_TUI [--idle-seconds 30] [--stream-seconds 10] [--keys 20]
"""

import argparse
import os
import re
import shutil
import statistics
import tempfile
import time

import e2e_path  # noqa: F401  (before the modules of tests/e2e/)
from tmux_driver import Session, read_bytes, wait_until, write_script

SYNC_BEGIN = b"\x1b[?2026h"
# The version in the welcome screen's title: in the first frame's bytes.
WELCOME_TITLE = b"0.2.0va7"
STREAM_RATE = 2000
STREAM_DELTA = "Streamed sentence {n} of ordinary words.\n\n"
# Typed keys: letters the streamed text never holds.
KEYS = "QXJKZVWY"


def load():
    with open("/proc/loadavg", encoding="utf-8") as stream:
        return stream.read().strip()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid, encoding="utf-8") as stream:
        fields = stream.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """Context switches of every thread of the process so far: each is a wake-up."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task), encoding="utf-8") as stream:
            for line in stream:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
    return total


def last_sentence(screen):
    """The number of the last streamed sentence on the screen, 0 if none."""
    numbers = re.findall(r"Streamed sentence (\d+) of", screen)
    return max(map(int, numbers), default=0)


def stream_steps(seconds):
    """The answer to the first prompt, streamed at the rate; the prompt stays running, so typed
    text goes to the composer as a draft."""
    turn = {"turn": 1, "timestamp": "2026-11-03T09:15:01.000Z"}
    return [{"wait_for": "prompt"},
            {"event": "agent.started"}, {"event": "turn.started", "set": turn},
            {"event": "message.started", "set": dict(turn, role="assistant")},
            {"event": "message.delta",
             "set": dict(turn, content_kind="text", content_index=0, role="assistant",
                         delta=STREAM_DELTA),
             "count": int(STREAM_RATE * seconds), "rate": STREAM_RATE, "numbered": True,
             "until": "cancel"},
            {"finish_prompt": True}]


class Watched:
    """A raw output file and a pane to type into."""

    def __init__(self, session, pane, path):
        self.session = session
        self.pane = pane
        self.path = path

    def size(self):
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0

    def latency(self, key):
        """Seconds from sending `key` until the raw output after that moment holds it."""
        offset = self.size()
        start = time.monotonic()
        self.session.tmux("send-keys", "-t", self.pane, "-l", key)

        def arrived():
            with open(self.path, "rb") as stream:
                stream.seek(offset)
                return key.encode() in stream.read()

        wait_until("%r in the pane's output" % key, arrived, timeout=10, interval=0.0005)
        return time.monotonic() - start


def latencies(client, cat, keys):
    client_times, cat_times = [], []
    for index in range(keys):
        key = KEYS[index % len(KEYS)]
        client_times.append(client.latency(key))
        cat_times.append(cat.latency(key))
        time.sleep(0.05)
    return statistics.median(client_times), statistics.median(cat_times)


def open_cat(session, scratch):
    pane = session.tmux("new-window", "-d", "-P", "-F", "#{pane_id}", "cat").strip()
    path = os.path.join(scratch, "cat-raw")
    session.tmux("pipe-pane", "-t", pane, "-o", "cat >> " + path)
    return Watched(session, pane, path)


def typed_keys_reach_composer(session):
    session.send_text("Q")
    try:
        session.wait_for_screen("Q", timeout=5)
    except AssertionError:
        return False
    session.send_keys("BSpace")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client")
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--stream-seconds", type=float, default=10)
    parser.add_argument("--keys", type=int, default=20)
    options = parser.parse_args()
    client = os.path.abspath(options.client)
    scratch = tempfile.mkdtemp(prefix="nimb-figures-")
    try:
        # Start-up and idle, on the demo backend.
        stamp = os.path.join(scratch, "handshake")
        session = Session(client, os.path.join(scratch, "idle"),
                          backend_args=["--demo", "--stamp-handshake", stamp])
        try:
            watched = Watched(session, session.tmux("display", "-p", "#{pane_id}").strip(),
                              session.paths["raw"])
            wait_until("the first frame", lambda: WELCOME_TITLE in session.raw_output(),
                       interval=0.0005)
            drawn = time.monotonic()
            launched = session.launched
            answered = float(wait_until("the handshake stamp", lambda: read_bytes(stamp)))
            print("load: " + load())
            print("start-up: first frame %.3f s after launch, backend's handshake answer %.3f s;"
                  " ratio %.2f" % (drawn - launched, answered - launched,
                                   (drawn - launched) / (answered - launched)))
            session.wait_running()
            pid = session.client_pid()
            time.sleep(2)
            before = cpu_seconds(pid)
            woken = wakeups(pid)
            time.sleep(options.idle_seconds)
            idle = (cpu_seconds(pid) - before) / options.idle_seconds
            woken = (wakeups(pid) - woken) / options.idle_seconds
            print("load: " + load())
            print("idle: %.3f%% of a core over %.0f s" % (100 * idle, options.idle_seconds))
            print("idle: %.2f wake-ups per second over %.0f s" % (woken, options.idle_seconds))
            if typed_keys_reach_composer(session):
                cat = open_cat(session, scratch)
                mine, floor = latencies(watched, cat, options.keys)
                print("load: " + load())
                print("key to screen, idle: client %.1f ms, cat %.1f ms, ratio %.2f"
                      % (1000 * mine, 1000 * floor, mine / floor))
            else:
                print("key to screen: typed keys do not reach the composer in this build")
            session.interrupt()
            session.finish()
        finally:
            session.close()

        # Streaming.
        seconds = options.stream_seconds + 20
        script = write_script(os.path.join(scratch, "stream.jsonl"), stream_steps(seconds))
        session = Session(client, os.path.join(scratch, "stream"),
                          backend_args=["--demo", "--hold-prompts", "--script", script,
                                        "--script-until-eof"])
        try:
            session.wait_running()
            pid = session.client_pid()
            session.wait_for_screen("idle · build")
            session.send_text("stream")
            session.wait_for_screen("stream")
            session.send_keys("Enter")
            session.wait_for_screen("of ordinary words")
            time.sleep(1)
            first_drawn = last_sentence(session.screen())
            raw_before = len(session.raw_output())
            before = cpu_seconds(pid)
            time.sleep(options.stream_seconds)
            busy = (cpu_seconds(pid) - before) / options.stream_seconds
            drawn_rate = (last_sentence(session.screen()) - first_drawn) / options.stream_seconds
            raw = session.raw_output()[raw_before:]
            frames = raw.count(SYNC_BEGIN)
            print("load: " + load())
            print("streaming %d deltas/s: %.1f%% of a core, %d bytes/s to the terminal"
                  % (STREAM_RATE, 100 * busy, len(raw) / options.stream_seconds))
            print("  deltas drawn: %.0f a second" % drawn_rate)
            if frames:
                print("  %.1f frames/s, %.0f bytes/frame"
                      % (frames / options.stream_seconds, len(raw) / frames))
            else:
                print("  frames are not bracketed by synchronized updates in this build")
            if typed_keys_reach_composer(session):
                watched = Watched(session, session.tmux("display", "-p", "#{pane_id}").strip(),
                                  session.paths["raw"])
                cat = open_cat(session, scratch)
                mine, floor = latencies(watched, cat, options.keys)
                print("load: " + load())
                print("key to screen, streaming: client %.1f ms, cat %.1f ms, ratio %.2f"
                      % (1000 * mine, 1000 * floor, mine / floor))
            else:
                print("key to screen, streaming: typed keys do not reach the composer")
            # The first interrupt cancels the run, the second quits.
            session.interrupt()
            wait_until("the run's end", lambda: "idle" in session.screen().rstrip("\n")
                       .split("\n")[-1])
            session.interrupt()
            session.finish()
        finally:
            session.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
