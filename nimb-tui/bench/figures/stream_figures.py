#!/usr/bin/env python3
"""What streaming costs the client as a user meets it, against `cat` writing the same text at the
same rate into a pane of the same size (100x30):

- CPU: the client's own process (all its threads, from /proc's schedstat; not the backend, not
  tmux) over a window of steady streaming, against `cat`'s; pinned (the client and `cat` each on a
  CPU of their own, their producers on another) and unpinned;
- key-to-screen: from a printable key sent into the pane until the pane's output holds it, while
  the text streams and once it has stopped, against the same key typed into `cat`'s pane (where the
  terminal's own echo draws it). Every key is sent and watched through one tmux control-mode
  connection (`tmux -C`: the key goes in as a command, the pane's output comes back as %output),
  so no tmux client is spawned per key.

The stream is Markdown as an answer brings it (headings, paragraphs with emphasis and code, lists,
a fenced block, a table), cut into deltas of a few words, at --rate deltas a second. Answers of
about --answer-bytes follow each other in one run (each message started, streamed and completed),
so every answer stays under the client's 64 KiB Markdown limit for the whole measured window.
`cat` is fed the deltas' text, in the same order at the same rate.

Runs are interleaved (client, cat, client, cat ...; pinned and unpinned alternating) and each
figure is the median over the runs; a run's key latency is the median of its keys, and the p90
over every key of every run is shown beside it. The CPU is also shown as /proc/PID/stat's utime
and stime count it (clock ticks), for comparison with figures taken that way.

Usage: stream_figures.py NIMB_TUI [--runs 5] [--rate 2000] [--seconds 10] [--keys 15]
                         [--cpus 2,3,4]
  --cpus: the client's CPU, cat's CPU, and the one the backend and cat's feeder share when pinned.
"""

import argparse
import io
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import e2e_path  # noqa: F401  (before the modules of tests/e2e/)
from client_figures import KEYS, cpu_seconds, load, typed_keys_reach_composer
from tmux_driver import FAKE, VERSION, Session, read_bytes, wait_until, write_script

MARKDOWN_LIMIT = 65536
TIMESTAMP = "2026-11-03T09:15:01.000Z"

# Feeds the deltas to `cat` at the rate: starts `cat` on the pane (pinned when a CPU is given),
# writes its process id, and once the text is written stamps the file "done" and keeps the pipe
# open, so that `cat` stays to echo keys.
FEEDER = """import json, os, subprocess, sys, time
chunks_path, rate, cpu, pid_path, done_path = sys.argv[1:6]
with open(chunks_path, encoding="utf-8") as stream:
    chunks = [chunk.encode() for chunk in json.load(stream)]
command = ["cat"] if cpu == "-" else ["taskset", "-c", cpu, "cat"]
cat = subprocess.Popen(command, stdin=subprocess.PIPE, bufsize=0)
with open(pid_path, "w", encoding="utf-8") as stream:
    stream.write(str(cat.pid))
start = time.monotonic()
for index, chunk in enumerate(chunks):
    time.sleep(max(0.0, start + index / float(rate) - time.monotonic()))
    cat.stdin.write(chunk)
with open(done_path, "w", encoding="utf-8") as stream:
    stream.write(repr(time.monotonic()))
cat.wait()
"""

WORDS = ("the build graph links each target against the libraries it names and the reader keeps "
         "every frame whole while the writer drains its queue so that a slow terminal never stops "
         "the run the cache holds rows laid out once and a change marks only what moved").split()


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(8, 18))]
    words[rng.randrange(len(words))] = "**%s**" % rng.choice(WORDS)
    words[rng.randrange(len(words))] = "`%s()`" % rng.choice(WORDS)
    text = " ".join(words)
    # Capitals only where they are not a typed key.
    first = text[0].upper() if text[0].upper() not in KEYS else text[0]
    return first + text[1:] + "."


def answer(rng, number, size):
    """One Markdown answer of about `size` bytes."""
    parts = ["## Step %d: what changed\n\n" % number]
    while sum(map(len, parts)) < size:
        kind = rng.randrange(5)
        if kind == 0:
            parts.append(" ".join(sentence(rng) for _ in range(rng.randint(2, 5))) + "\n\n")
        elif kind == 1:
            parts.append("".join("- %s\n" % sentence(rng) for _ in range(rng.randint(2, 5)))
                         + "\n")
        elif kind == 2:
            parts.append("```cpp\n" + "".join(
                "int %s_%d = read(frame, %d);\n" % (rng.choice(WORDS), line, line)
                for line in range(rng.randint(3, 8))) + "```\n\n")
        elif kind == 3:
            parts.append("| name | rows | bytes |\n|---|---:|---:|\n" + "".join(
                "| %s | %d | %d |\n" % (rng.choice(WORDS), rng.randint(1, 99),
                                       rng.randint(100, 99999))
                for _ in range(rng.randint(2, 5))) + "\n")
        else:
            parts.append("### %s\n\n" % sentence(rng).rstrip("."))
    return "".join(parts)


def cut(text, rng):
    """Deltas of one to four words, as a model streams them."""
    pieces, start = [], 0
    while start < len(text):
        end = start
        for _ in range(rng.randint(1, 4)):
            found = text.find(" ", end + 1)
            end = len(text) if found < 0 else found
        pieces.append(text[start:end])
        start = end
    return pieces


def stream_plan(rate, seconds, answer_bytes):
    """The backend's paced events and the text of each, in order ("" for the events around the
    answers), for `seconds` at `rate` events a second."""
    rng = random.Random(65)
    events, texts = [], []
    number = 0
    while len(events) < rate * seconds:
        number += 1
        body = answer(rng, number, answer_bytes)
        if any(key in body for key in KEYS):
            raise AssertionError("the streamed text holds a typed key")
        if len(body.encode()) >= MARKDOWN_LIMIT:
            raise AssertionError("an answer passes the Markdown limit")
        turn = {"turn": number, "timestamp": TIMESTAMP}
        message = dict(turn, role="assistant")
        events += [{"event": "turn.started", "set": turn},
                   {"event": "message.started", "set": message}]
        texts += ["", ""]
        for piece in cut(body, rng):
            events.append({"event": "message.delta",
                           "set": dict(message, content_kind="text", content_index=0,
                                       delta=piece)})
            texts.append(piece)
        events += [{"event": "message.completed",
                    "set": dict(message, content=body, finish_reason="stop", tool_calls=[],
                                        message_entry_id="e-answer-%d" % number)},
                   {"event": "turn.completed",
                    "set": dict(turn, finish_reason="stop", outcome="completed")}]
        texts += ["", ""]
    return events, texts


class Control:
    """One tmux control-mode connection to a session's server: keys go in as commands, and a
    thread reads every %output line as it comes."""

    def __init__(self, session):
        self.session = session
        self.process = subprocess.Popen(["tmux", "-L", session.socket, "-C", "attach"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, bufsize=0)
        self.lock = threading.Condition()
        self.watch = None
        self.seen = None
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        # Buffered: the unbuffered pipe's readline asks the kernel for one byte at a time, which
        # would put a frame's size into every key's time (about 0.3 us a byte: a few ms a frame).
        for line in io.BufferedReader(self.process.stdout, 1 << 16):
            now = time.monotonic()
            if not line.startswith(b"%output "):
                continue
            pane, data = line[len(b"%output "):].split(b" ", 1)
            with self.lock:
                if self.watch and self.seen is None and pane == self.watch[0] \
                        and self.watch[1] in data:
                    self.seen = now
                    self.lock.notify_all()

    def command(self, text):
        self.process.stdin.write(text.encode() + b"\n")

    def latency(self, pane, key):
        """Seconds from sending `key` into the pane until the pane's output holds it."""
        with self.lock:
            self.watch = (pane.encode(), key.encode())
            self.seen = None
        start = time.monotonic()
        self.command("send-keys -t %s -l %s" % (pane, key))
        with self.lock:
            if not self.lock.wait_for(lambda: self.seen is not None, timeout=10):
                raise AssertionError("%r never reached the pane's output" % key)
            seen, self.watch = self.seen, None
        self.command("send-keys -t %s BSpace" % pane)
        return seen - start

    def latencies(self, pane, keys, rng):
        """The key latencies, each key sent at a random moment so that none keeps step with a
        frame clock."""
        times = []
        for index in range(keys):
            time.sleep(rng.uniform(0.03, 0.08))
            times.append(self.latency(pane, KEYS[index % len(KEYS)]))
        return times

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        self.process.wait(timeout=10)


def run_seconds(pid):
    """CPU time of every live thread of the process, to the nanosecond (the scheduler's own count:
    a process that runs in short bursts thousands of times a second is not sampled by ticks)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task), encoding="utf-8") as stream:
                total += int(stream.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def pinned(cpu, command):
    return command if cpu is None else ["taskset", "-c", str(cpu), *command]


class Measure:
    """One run's figures: CPU as a fraction of a core and key latencies."""

    def __init__(self, cpu, ticked, streaming, idle):
        self.cpu = cpu
        self.ticked = ticked
        self.streaming = streaming
        self.idle = idle


def measured(pid, control, pane, options, rng, stream_done):
    """CPU of `pid` over the window, then keys while streaming, then keys once `stream_done`."""
    time.sleep(1)
    before, ticked = run_seconds(pid), cpu_seconds(pid)
    time.sleep(options.seconds)
    cpu = (run_seconds(pid) - before) / options.seconds
    ticked = (cpu_seconds(pid) - ticked) / options.seconds
    if stream_done():
        raise AssertionError("the stream ended before the keys were timed: raise the margin")
    streaming = control.latencies(pane, options.keys, rng)
    if stream_done():
        raise AssertionError("the stream ended while the keys were timed: raise the margin")
    wait_until("the stream's end", stream_done, timeout=120)
    time.sleep(0.5)
    idle = control.latencies(pane, options.keys, rng)
    return Measure(cpu, ticked, streaming, idle)


def run_client(options, scratch, index, cpus, rng):
    directory = os.path.join(scratch, "client-" + index)
    os.makedirs(directory)
    done = os.path.join(directory, "stream-done")
    steps = [{"wait_for": "prompt"}, {"event": "agent.started"},
             {"stream": options.plan, "rate": options.rate, "until": "cancel"},
             {"stamp": done}, {"finish_prompt": True}]
    script = write_script(os.path.join(directory, "stream.jsonl"), steps)
    backend = pinned(cpus and cpus[2], [sys.executable, FAKE, "--demo", "--hold-prompts",
                                        "--script", script, "--script-until-eof"])
    client = pinned(cpus and cpus[0], [options.client])
    session = Session(client[0], directory,
                      client_args=[*client[1:], "--expected-backend-version", VERSION],
                      backend=backend)
    control = None
    try:
        session.wait_running()
        pid = session.client_pid()
        pane = session.tmux("display", "-p", "#{pane_id}").strip()
        control = Control(session)
        if session.size() != (100, 30):
            raise AssertionError("the control connection resized the pane")
        session.wait_for_screen("idle")
        # The prompt stays running while the answers stream, so typed keys go to the composer.
        session.send_text("stream")
        session.wait_for_screen("stream")
        # Sending waits for the start-up's metadata refresh: press again while it is refused.
        session.press_until_shown("Enter", "Step 1")
        if not typed_keys_reach_composer(session):
            raise AssertionError("typed keys do not reach the composer while a run streams")
        return measured(pid, control, pane, options, rng, lambda: read_bytes(done))
    finally:
        if control is not None:
            control.close()
        session.close()


def run_cat(options, scratch, index, cpus, rng):
    directory = os.path.join(scratch, "cat-" + index)
    os.makedirs(directory)
    paths = {name: os.path.join(directory, name) for name in ("chunks", "pid", "done", "feeder")}
    with open(paths["chunks"], "w", encoding="utf-8") as stream:
        json.dump(options.texts, stream)
    with open(paths["feeder"], "w", encoding="utf-8") as stream:
        stream.write(FEEDER)
    feeder = pinned(cpus and cpus[2], [sys.executable, paths["feeder"], paths["chunks"],
                                       str(options.rate), str(cpus[1]) if cpus else "-",
                                       paths["pid"], paths["done"]])
    session = Session(feeder[0], directory, client_args=feeder[1:], backend=[])
    control = None
    try:
        pid = int(wait_until("cat's process id", lambda: (read_bytes(paths["pid"]) or b"").strip()))
        pane = session.tmux("display", "-p", "#{pane_id}").strip()
        control = Control(session)
        if session.size() != (100, 30):
            raise AssertionError("the control connection resized the pane")
        wait_until("the text in cat's pane", lambda: "Step 1" in session.screen())
        return measured(pid, control, pane, options, rng, lambda: read_bytes(paths["done"]))
    finally:
        if control is not None:
            control.close()
        session.close()


def p90(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rate", type=int, default=2000, help="deltas a second")
    parser.add_argument("--seconds", type=float, default=10, help="the CPU window")
    parser.add_argument("--keys", type=int, default=15, help="keys timed per run and state")
    parser.add_argument("--answer-bytes", type=int, default=12000)
    parser.add_argument("--cpus", default="2,3,4")
    options = parser.parse_args()
    options.client = os.path.abspath(options.client)
    cpus = [int(cpu) for cpu in options.cpus.split(",")]
    # The stream outlasts the settling second, the CPU window and the keys timed while it runs.
    margin = 1 + options.seconds + options.keys * 0.15 + 8
    options.plan, options.texts = stream_plan(options.rate, margin, options.answer_bytes)
    largest = max(len(step["set"]["content"].encode()) for step in options.plan
                  if step["event"] == "message.completed")
    scratch = tempfile.mkdtemp(prefix="nimb-stream-figures-")
    results = {}
    rng = random.Random(66)
    try:
        print("load: " + load())
        for index in range(options.runs):
            for mode in ("pinned", "unpinned"):
                chosen = cpus if mode == "pinned" else None
                # Who goes first alternates from run to run.
                order = [("client", run_client), ("cat", run_cat)]
                if index % 2:
                    order.reverse()
                for name, run in order:
                    results.setdefault((mode, name), []).append(
                        run(options, scratch, "%s-%d" % (mode, index), chosen, rng))
        print("load: " + load())
        print("%d deltas/s of Markdown, answers of at most %d bytes back to back, 100x30 pane, "
              "medians of %d interleaved runs; pinned: client/cat on CPU %d/%d, producers on %d"
              % (options.rate, largest, options.runs, *cpus))
        print("%-34s %12s %12s %7s  %s" % ("measure", "client", "cat", "ratio", "target"))
        for mode in ("pinned", "unpinned"):
            client, cat = results[(mode, "client")], results[(mode, "cat")]
            mine = statistics.median(m.cpu for m in client)
            floor = statistics.median(m.cpu for m in cat)
            print("%-34s %11.1f%% %11.1f%% %6.1fx  <= 2x"
                  % ("CPU while streaming, " + mode, 100 * mine, 100 * floor,
                     mine / floor if floor else float("inf")))
            print("%-34s %9.1f us %9.1f us"
                  % ("  CPU per delta", 1e6 * mine / options.rate, 1e6 * floor / options.rate))
            mine = statistics.median(m.ticked for m in client)
            floor = statistics.median(m.ticked for m in cat)
            print("%-34s %11.1f%% %11.1f%% %6.1fx"
                  % ("  the same from utime+stime", 100 * mine, 100 * floor,
                     mine / floor if floor else float("inf")))
            for state in ("streaming", "idle"):
                mine = statistics.median(statistics.median(getattr(m, state)) for m in client)
                floor = statistics.median(statistics.median(getattr(m, state)) for m in cat)
                every_mine = [t for m in client for t in getattr(m, state)]
                every_floor = [t for m in cat for t in getattr(m, state)]
                print("%-34s %9.2f ms %9.2f ms %6.1fx  <= 2x"
                      % ("key to screen, %s, %s" % (state, mode), 1000 * mine, 1000 * floor,
                         mine / floor))
                print("%-34s %9.2f ms %9.2f ms"
                      % ("  p90 over every key", 1000 * p90(every_mine), 1000 * p90(every_floor)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
