#!/usr/bin/env python3
"""Exec to the first frame, and the client's own share of it, against the scripted demo backend in
tmux.

Each launch goes through a small stamper that writes the monotonic clock and then execs the client,
so the clock starts at the client's own exec rather than at tmux's. The backend stamps the moment
its handshake answer is written: that is the backend's own start, which the client can only wait
for. The first frame is the first raw pane output that holds the welcome title. The client's own
share is the first frame minus the backend's start: what the client adds after the backend has
answered (reading the answer, the start-up requests, the welcome frame), plus whatever of its own
start did not overlap the backend's. The backend also stamps each reply it writes: the welcome
frame's delay is the first frame minus the last reply written before it.

Usage: startup_figures.py NIMB_TUI [--runs 15]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import e2e_path  # noqa: F401  (before the modules of tests/e2e/)
from tmux_driver import VERSION, Session, read_bytes, wait_until

# The version in the welcome screen's title: in the first frame's bytes.
WELCOME_TITLE = b"0.2.0va7"

STAMPER = """import os, sys, time
with open(sys.argv[1], "w", encoding="utf-8") as stream:
    stream.write(repr(time.monotonic()))
os.execv(sys.argv[2], sys.argv[2:])
"""


def load():
    with open("/proc/loadavg", encoding="utf-8") as stream:
        return stream.read().strip()


def shared_objects(pid):
    """The paths of the shared objects mapped into the process."""
    with open("/proc/%d/maps" % pid, encoding="utf-8") as stream:
        return {line.split()[-1] for line in stream
                if ".so" in line.rsplit("/", 1)[-1] and "/" in line}


def one_launch(client, scratch, index):
    """Seconds from exec to the backend's handshake answer and to the first frame, and the shared
    objects the client has mapped once it runs."""
    directory = os.path.join(scratch, "run-%d" % index)
    os.makedirs(directory)
    stamper = os.path.join(scratch, "stamper.py")
    exec_stamp = os.path.join(directory, "exec")
    answer_stamp = os.path.join(directory, "handshake")
    replies_stamp = os.path.join(directory, "replies")
    session = Session(sys.executable, directory,
                      backend_args=["--demo", "--stamp-handshake", answer_stamp,
                                    "--stamp-replies", replies_stamp],
                      client_args=[stamper, exec_stamp, client,
                                   "--expected-backend-version", VERSION])
    try:
        wait_until("the first frame", lambda: WELCOME_TITLE in session.raw_output(),
                   interval=0.0002)
        drawn = time.monotonic()
        executed = float(wait_until("the exec stamp", lambda: read_bytes(exec_stamp)))
        answered = float(wait_until("the handshake stamp", lambda: read_bytes(answer_stamp)))
        session.wait_running()
        objects = shared_objects(session.client_pid())
        session.interrupt()
        session.finish()
        replied = [float(line.split()[0]) for line in
                   (read_bytes(replies_stamp) or b"").decode().splitlines()]
    finally:
        session.close()
    last_reply = max((moment for moment in replied if moment < drawn), default=None)
    if last_reply is None:
        raise AssertionError("the first frame came before any reply")
    return answered - executed, drawn - executed, drawn - last_reply, objects


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client")
    parser.add_argument("--runs", type=int, default=15)
    options = parser.parse_args()
    client = os.path.abspath(options.client)
    scratch = tempfile.mkdtemp(prefix="nimb-startup-")
    try:
        with open(os.path.join(scratch, "stamper.py"), "w", encoding="utf-8") as stream:
            stream.write(STAMPER)
        backend, frame, share, welcome = [], [], [], []
        for index in range(options.runs):
            answered, drawn, after_replies, objects = one_launch(client, scratch, index)
            backend.append(answered)
            frame.append(drawn)
            share.append(drawn - answered)
            welcome.append(after_replies)
        print("load: " + load())
        print("shared objects mapped once running: %d; libxcb among them: %s"
              % (len(objects), "yes" if any("libxcb" in path for path in objects) else "no"))
        for name, values in (("exec to first frame", frame),
                             ("backend's own start (exec to handshake answer)", backend),
                             ("client's own share (first frame minus backend's start)", share),
                             ("welcome frame after the last start-up reply before it", welcome)):
            print("%s: median %.1f ms, min %.1f ms, max %.1f ms over %d runs"
                  % (name, 1000 * statistics.median(values), 1000 * min(values),
                     1000 * max(values), len(values)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
