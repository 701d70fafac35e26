#!/usr/bin/env python3
"""What `less` writes to a tmux pane to page through a text, forward and back: the yardstick for the
bytes the client writes for a one-page scroll (`bench_draw`).

Runs `less -z WINDOW TEXT` in a pane WIDTH x HEIGHT of a tmux server of its own, watches the pane's
raw output through pipe-pane, and presses Space (a page forward) and b (a page back) in turn,
counting the bytes each press brings. For a fair figure give it the rows the client shows, as text
one row a line, in a pane as high as the client's transcript area plus less's prompt line, and a
window as many rows as the client's page moves.

Usage: pager_figures.py TEXT [--width 200] [--height 44] [--window 42] [--pages 4]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import e2e_path  # noqa: F401  (before the modules of tests/e2e/)
from tmux_driver import wait_until


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("text")
    parser.add_argument("--width", type=int, default=200)
    parser.add_argument("--height", type=int, default=44)
    parser.add_argument("--window", type=int, default=42)
    parser.add_argument("--pages", type=int, default=4)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="nimb-pager-")
    socket = os.path.join(scratch, "tmux")
    raw = os.path.join(scratch, "raw")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, "-f", "/dev/null", *args], check=True,
                              capture_output=True, text=True).stdout

    def size():
        try:
            return os.path.getsize(raw)
        except OSError:
            return 0

    def settled():
        """The output's size once it has not grown for 0.3 s."""
        last = -1
        while True:
            now = size()
            if now == last:
                return now
            last = now
            time.sleep(0.3)

    try:
        env = "LESSHISTFILE=- LESS= "
        tmux("new-session", "-d", "-x", str(options.width), "-y", str(options.height),
             env + "less -z%d %s" % (options.window, os.path.abspath(options.text)))
        tmux("set", "-g", "status", "off")
        tmux("resize-window", "-x", str(options.width), "-y", str(options.height))
        wait_until("less to show the text", lambda: tmux("capture-pane", "-p").strip())
        tmux("pipe-pane", "-o", "cat >> " + raw)
        time.sleep(0.3)
        forward, back = [], []
        for page in range(options.pages):
            before = settled()
            tmux("send-keys", "Space" if page % 2 == 0 else "b")
            wait_until("the page's output", lambda: size() > before)
            (forward if page % 2 == 0 else back).append(settled() - before)
        print("less %dx%d, window %d: forward %s B, back %s B, mean %.0f B a page"
              % (options.width, options.height, options.window, forward, back,
                 statistics.mean(forward + back)))
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
