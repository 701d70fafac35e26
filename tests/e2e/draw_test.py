#!/usr/bin/env python3
"""What the whole client draws and how it takes the mouse, in a tmux pane: every frame inside a
synchronized-update bracket in the raw output, a press outside an open overlay, and the wheel over
the transcript. Mouse input is sent as the terminal sends it, SGR-encoded bytes.

Usage: draw_test.py NIMB_TUI [unittest arguments, e.g. a test class]
"""

import re
import time

import client_test
from client_test import ClientTest
from tmux_driver import RESTORE, wait_until

BEGIN = b"\x1b[?2026h"
END = b"\x1b[?2026l"
# Mode switches the client sets before its first frame and clears before the restore sequence:
# private modes and the modified-keys level.
MODES = rb"(?:\x1b\[\?\d+[hl]|\x1b\[>4;[01]m)*"
# One frame: the begin sequence, bytes with neither sequence in them, the end sequence.
FRAME = rb"\x1b\[\?2026h(?:(?!\x1b\[\?2026[hl]).)*\x1b\[\?2026l"


def press(column, row):
    """A left-button press and its release at a 1-based cell."""
    return "\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (column, row, column, row)


def wheel(up, column, row):
    return "\x1b[<%d;%d;%dM" % (64 if up else 65, column, row)


def coloured_screen(session):
    return session.coloured_screen()


def settled(capture, pause=0.3):
    """`capture()` once two results a pause apart agree."""
    results = [capture()]

    def still():
        time.sleep(pause)
        results.append(capture())
        return results[-1] == results[-2]

    wait_until("a settled screen", still)
    return results[-1]


class FrameBracketTest(ClientTest):
    def test_every_frame_is_bracketed(self):
        """Start-up, a streamed answer and a resize (a full repaint): after the mode switches, the
        raw output is nothing but bracketed frames up to the restore sequence."""
        session = self.start_demo(pace="0.02", width=80, height=20)
        self.ask(session, "explain the build", "Quit with Ctrl-C.")
        session.resize(60, 16)
        wait_until("the smaller screen", lambda: session.size() == (60, 16)
                   and "idle · build" in session.screen())
        session.interrupt()
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        raw = ending.raw
        first = raw.index(BEGIN)
        self.assertRegex(raw[:first], b"^" + MODES + b"$")
        self.assertTrue(raw.endswith(RESTORE), raw[-80:])
        body = raw[first:len(raw) - len(RESTORE)]
        match = re.fullmatch(b"((?:" + FRAME + b")+)(" + MODES + b")", body, re.DOTALL)
        self.assertIsNotNone(match, self.first_stray(body))
        # At least the frames awaited above: the first, the typed prompt, the answer, the resize.
        self.assertGreaterEqual(match.group(1).count(BEGIN), 4)

    @staticmethod
    def first_stray(body):
        """Where the bytes stop being bracketed frames, for the failure message."""
        at = 0
        for frame in re.finditer(FRAME, body, re.DOTALL):
            if frame.start() != at:
                break
            at = frame.end()
        return "stray bytes at %d: %r" % (at, body[max(0, at - 40):at + 80])


class MouseTest(ClientTest):
    def open_theme_picker(self, session):
        session.send_text("/theme")
        session.wait_for_screen("Preview or choose")
        session.send_keys("Enter")
        session.wait_for_screen("Themes")
        # A preview of the next theme, which closing as Esc does takes back.
        session.send_keys("Down")
        session.wait_for_screen("› Glass")

    def test_press_outside_an_open_overlay(self):
        rows = [("mouse on", "on"), ("mouse off", "off")]
        sessions = [(name, mouse, self.start(backend_args=["--demo"],
                                             preferences=self.DEMO_PREFERENCES, width=80,
                                             height=16, env={"NIMB_TUI_MOUSE": mouse}))
                    for name, mouse in rows]
        for name, mouse, session in sessions:
            with self.subTest(name):
                session.wait_running()
                session.wait_for_screen("idle · build · ctx ~100/200.0k 0%")
                before = settled(lambda: coloured_screen(session))
                self.open_theme_picker(session)
                # The top left cell lies outside the centred picker.
                session.send_text(press(2, 2))
                if mouse == "on":
                    # Closed as Esc closes it: the preview undone, nothing saved.
                    wait_until("the screen before the picker",
                               lambda: coloured_screen(session) == before)
                else:
                    # The press is no key either: the picker stays and takes the next one.
                    session.send_keys("Down")
                    session.wait_for_screen("› Orchid")
                with open(session.preferences_path, encoding="utf-8") as stream:
                    self.assertEqual(stream.read(), '{"startup_logo": "classic"}')
                session.interrupt()
                self.assertEqual(session.finish().status, 0)

    def test_wheel_over_the_transcript(self):
        # An answer taller than the pane, so that there is something above the tail.
        session = self.start_demo(width=80, height=16)
        self.ask(session, "explain the build", "Quit with Ctrl-C.")
        wait_until("the finished state",
                   lambda: "idle" in session.screen().rstrip("\n").split("\n")[-1])
        tail = settled(session.screen)
        self.assertNotIn("Demo answer", tail)
        session.send_text(wheel(True, 10, 4))
        session.wait_for_screen_without("Quit with Ctrl-C.")
        scrolled = session.screen()
        # Only the transcript moved: the composer and the status line are as they were.
        self.assertEqual(scrolled.split("\n")[-5:], tail.split("\n")[-5:], scrolled)
        session.send_text(wheel(False, 10, 4))
        wait_until("the tail again", lambda: session.screen() == tail)
        session.interrupt()
        self.assertEqual(session.finish().status, 0)


class RedrawTest(ClientTest):
    """The screen after frames that changed only what moved or what an overlay covered is the one
    a full repaint of the same state draws: a picker closed by a mouse press, then scrolls by a
    page and by a line each way."""

    def repainted(self, session, width, height):
        """The settled screen, and the one drawn after a resize there and back, which repaints
        every cell."""
        shown = settled(lambda: coloured_screen(session))
        session.resize(width, height + 1)
        wait_until("the taller screen", lambda: session.size() == (width, height + 1))
        settled(session.screen)
        session.resize(width, height)
        wait_until("the screen at its size", lambda: session.size() == (width, height))
        return shown, settled(lambda: coloured_screen(session))

    def test_what_moved_is_drawn_as_a_full_repaint_draws_it(self):
        width, height = 80, 16
        session = self.start_demo(width=width, height=height)
        # Two answers, for a transcript several pages tall.
        for _ in range(2):
            self.ask(session, "explain the build", "Quit with Ctrl-C.")
            wait_until("the finished state",
                       lambda: "idle" in session.screen().rstrip("\n").split("\n")[-1])
        MouseTest.open_theme_picker(self, session)
        session.send_text(press(2, 2))
        session.wait_for_screen_without("Themes")
        # A resize keeps the view where it was at the tail and from the top down; from elsewhere
        # it may move the view, which would be no fault of the drawing.
        steps = [("picker closed by a press", None), ("to the top", "C-Home"),
                 ("down a page", "PageDown"), ("up a page", "PageUp"), ("down a line", "C-Down"),
                 ("up a line", "C-Up")]
        for name, key in steps:
            with self.subTest(name):
                if key is not None:
                    before = settled(session.screen)
                    session.send_keys(key)
                    wait_until("the view to move", lambda: session.screen() != before)
                shown, repainted = self.repainted(session, width, height)
                self.assertEqual(shown, repainted)
        session.interrupt()
        self.assertEqual(session.finish().status, 0)


if __name__ == "__main__":
    client_test.main()
