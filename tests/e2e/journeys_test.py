#!/usr/bin/env python3
"""Journeys through the whole client on the demo backend: a file written by a tool and its detail,
decisions and messages sent while a run is going, the mouse and the clipboard, cancelling and
quitting; and the client under a flood or a backend that stops reading. Each step checks the screen
and what the backend received.

Usage: journeys_test.py NIMB_TUI [unittest arguments, e.g. a test class]
"""

import base64
import os
import signal

import client_test
import flood
from client_test import INITIAL, SHUTDOWN_INCOMPLETE, ClientTest
from tmux_driver import wait_until

def last_line(screen):
    return screen.rstrip("\n").split("\n")[-1]


class JourneyCase(ClientTest):
    def sent(self, session, command_type):
        return [c for c in session.commands() if isinstance(c, dict) and c["type"] == command_type]

    def quit_cleanly(self, session):
        session.interrupt()
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assert_restored(session, ending, entered=True)
        return ending


class WriteJourneyTest(JourneyCase):
    def test_diff_card_and_its_detail_scrolled(self):
        session = self.start_demo()
        screen = self.ask(session, "write the plan", "The plan is revised.")
        # The card: the file and its counts, then the diff's first and last rows with their marks.
        self.assertIn("✓ Wrote  notes/plan.md  +30 -30", screen)
        for row in ("3 │ - Step 3: as planned.", "32 │ + Step 32: revised.",
                    "33 │   Step 33: as planned."):
            self.assertIn(row, screen)
        # Browse, select the card, open its detail: the whole diff, scrolled a page at a time.
        session.press_until_shown("F6", "Browse: Tab select")
        session.send_keys("Tab")
        session.send_keys("Enter")
        detail = session.wait_for_screen("live retained detail")
        self.assertIn("M notes/plan.md  +30 -30", detail)
        self.assertIn("@@ -1,35 +1,35 @@", detail)
        self.assertNotIn("+ Step 20: revised.", detail)
        session.send_keys("PageDown")
        session.wait_for_screen_without("@@ -1,35 +1,35 @@")
        session.send_keys("End")
        end = session.wait_for_screen("35   Step 35: as planned.")
        self.assertIn("+ Step 20: revised.", end)
        self.assertNotIn("- Step 20: as planned.", end)
        session.send_keys("Home")
        session.wait_for_screen("@@ -1,35 +1,35 @@")
        session.send_keys("Escape")
        session.wait_for_screen_without("live retained detail")
        self.assertEqual([c["prompt"] for c in self.sent(session, "prompt")], ["write the plan"])
        self.quit_cleanly(session)


class RunningJourneyTest(JourneyCase):
    def test_trust_request_answered(self):
        session = self.start_demo()
        prompt = self.ask(session, "trust this", "Trust this project?")
        for text in ("y  Trust project", "n  Deny", "y trust · n deny"):
            self.assertIn(text, prompt)
        self.assertIn("trust · build", last_line(prompt))
        session.send_keys("y")
        session.wait_for_screen("The project is trusted.")
        wait_until("the finished state", lambda: "idle" in last_line(session.screen()))
        answers = self.sent(session, "trust")
        self.assertEqual([(a["request_id"], a["trusted"]) for a in answers],
                         [("demo-trust-1", True)])
        self.quit_cleanly(session)

    def test_follow_up_queued_and_a_steer_while_running(self):
        session = self.start_demo()
        running = self.ask(session, "wait for me", "Running  sleep 30")
        self.assertIn("Enter steer · Alt+Enter later", last_line(running))
        # Alt+Enter queues the text as a follow-up: sent as one, shown in the queue strip, and
        # held by the backend until the run's own work is done.
        session.send_text("then summarise")
        session.wait_for_screen("then summarise")
        session.send_keys("M-Enter")
        queued = session.wait_for_screen("later: then summarise")
        self.assertIn("s:0/l:1", last_line(queued))
        self.assertIn("Running  sleep 30", queued)
        self.assertEqual([c["content"] for c in self.sent(session, "follow_up")],
                         ["then summarise"])
        # Enter while running steers the run.
        session.send_text("use the fast path")
        session.wait_for_screen("use the fast path")
        session.send_keys("Enter")
        # The follow-up runs after the steered work, and then the run ends.
        session.wait_for_screen("Follow-up done: then summarise")
        wait_until("the finished state", lambda: "idle" in last_line(session.screen()))
        self.assertNotIn("later: then summarise", session.screen())
        self.assertEqual([c["content"] for c in self.sent(session, "steer")], ["use the fast path"])
        # Neither message became a prompt of its own.
        self.assertEqual([c["prompt"] for c in self.sent(session, "prompt")], ["wait for me"])
        types = session.command_types()
        self.assertLess(types.index("follow_up"), types.index("steer"))
        self.quit_cleanly(session)


class EndingJourneyTest(JourneyCase):
    def test_click_select_and_copy(self):
        session = self.start_demo()
        # A drag over the welcome text selects nothing: text is not selected with the mouse.
        welcome = session.wait_for_screen("Type a prompt").split("\n")
        row = next(i for i, line in enumerate(welcome) if "Type a prompt" in line)
        column = welcome[row].index("Type a prompt")
        for code, x, final in ((0, column, "M"), (32, column + 6, "M"), (32, column + 12, "M"),
                               (0, column + 12, "m")):
            session.send_text("\x1b[<%d;%d;%d%s" % (code, x + 1, row + 1, final))
        session.send_text("copy these words")
        screen = session.wait_for_screen("› copy these words")
        # A left click on the composer's text moves the cursor there (SGR reports, 1-based).
        lines = screen.split("\n")
        row = next(i for i, line in enumerate(lines) if "› copy these words" in line)
        column = lines[row].index("these")
        for final in ("M", "m"):
            session.send_text("\x1b[<0;%d;%d%s" % (column + 1, row + 1, final))
        # Shift+End selects from the click to the end; Ctrl+C copies the selection.
        session.send_keys("S-End")
        session.send_keys("C-c")
        session.wait_for_screen("Copied 11 chars to clipboard.")
        osc52 = b"\x1b]52;c;" + base64.b64encode(b"these words") + b"\x07"
        wait_until("the OSC 52 copy in the raw output", lambda: osc52 in session.raw_output())
        self.assertEqual(session.raw_output().count(b"\x1b]52;"), 1)
        # With text selected, Ctrl+C copied and did nothing else: the composer keeps its text and
        # nothing was sent.
        self.assertIn("› copy these words", session.screen())
        self.assertEqual(self.sent(session, "prompt"), [])
        self.quit_cleanly(session)

    def test_ctrl_c_cancels_a_run_then_quits(self):
        session = self.start_demo()
        self.ask(session, "wait for me", "Running  sleep 30")
        session.send_keys("C-c")
        cancelled = session.wait_for_screen("⊘ Cancelled running  sleep 30")
        self.assertIn("Working on it", cancelled)
        wait_until("the idle state", lambda: "idle" in last_line(session.screen()))
        prompts = self.sent(session, "prompt")
        self.assertEqual([c["target_id"] for c in self.sent(session, "cancel")],
                         [prompts[0]["id"]])
        # With nothing running and nothing selected, Ctrl+C quits.
        session.send_keys("C-c")
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assert_restored(session, ending, entered=True)
        self.assertEqual(session.command_types()[-2:], ["shutdown", "<end of input>"])


class FloodKeyTest(JourneyCase):
    def test_key_typed_during_the_flood_appears(self):
        # The prompt stays running while one 4 MiB tool output and then 64 MiB of 64 KiB deltas
        # flood the client as fast as the pipe takes them, and further deltas follow 50 a second
        # (a bound on the memory a fast client fills). The deltas go on until the run is
        # cancelled, which comes after the typed key was drawn: the key is typed and drawn while
        # the flood streams.
        steps, _, line = flood.flood_steps(8 * flood.MIB, rounds=1)
        *flood_part, end_delta, turn_done, agent_done = steps
        burst = flood_part[-1]
        self.assertEqual(burst["event"], "message.delta")
        burst.update(count=64 * flood.MIB // flood.DELTA_BYTES, until="cancel")
        paced = dict(burst, count=10 ** 6, rate=50)
        script = self.script("flood", [{"wait_for": "prompt"}, *flood_part[1:], paced, end_delta,
                                       turn_done, agent_done, {"finish_prompt": True}])
        session = self.start_demo(backend_args=["--demo", "--script", script, "--hold-prompts"])
        session.send_text("flood me")
        session.wait_for_screen("flood me")
        session.send_keys("Enter")
        session.wait_for_screen("ordinary text")
        session.send_text("Q")
        session.wait_for_screen("› Q")
        self.assertEqual(self.sent(session, "cancel"), [])
        # Esc asks to cancel the run: the backend stops the deltas and ends the answer.
        session.send_keys("Escape")
        session.wait_for_screen(flood.END_MARK)
        lines = [text.strip() for text in session.screen().split("\n") if text.strip()]
        end = next(i for i, text in enumerate(lines) if flood.END_MARK in text)
        self.assertIn(line, lines[end - 1])
        self.assertEqual([c["target_id"] for c in self.sent(session, "cancel")],
                         [self.sent(session, "prompt")[0]["id"]])
        # The composer shows its notice until the cancelled prompt has finished; then the key
        # typed during the flood is still there.
        wait_until("the finished state", lambda: "idle" in last_line(session.screen()))
        self.assertIn("› Q", session.screen())
        self.quit_cleanly(session)


class StopsReadingTest(JourneyCase):
    def test_backend_that_stops_reading_after_a_prompt(self):
        session = self.start_demo(backend_args=["--demo", "--stop-reading-after", "prompt"])
        session.send_text("hello")
        session.wait_for_screen("hello")
        session.send_keys("Enter")
        # The backend still answers the prompt it read; the interrupt then quits (while a run
        # goes on it would cancel the run instead).
        session.wait_for_screen("Quit with Ctrl-C.")
        wait_until("the finished state", lambda: "idle" in last_line(session.screen()))
        session.interrupt()
        self.assert_failed(session, SHUTDOWN_INCOMPLETE, entered=True)
        # Nothing after the prompt was read.
        self.assertEqual(session.command_types()[-1], "prompt")
        self.assertEqual(session.command_types()[:len(INITIAL)], INITIAL)


def child_pids(pid):
    """The processes `pid` started and has not reaped, whichever of its threads started them."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task), encoding="utf-8") as stream:
                found += [int(child) for child in stream.read().split()]
        except FileNotFoundError:
            pass
    return found


class HungCancelTest(JourneyCase):
    def test_ctrl_c_quits_while_the_cancel_is_unanswered(self):
        # The backend is stopped while the run goes on, so the cancel is never answered. The first
        # Ctrl-C sends it and says how to leave; the second (as a key, or as SIGINT from outside)
        # quits, and the shutdown ends a backend that answers nothing as it ends any other.
        rows = [("key", lambda session: session.send_keys("C-c")),
                ("signal", lambda session: session.interrupt())]
        sessions = [(name, second, self.start_demo()) for name, second in rows]
        stopped = []
        try:
            for name, second, session in sessions:
                with self.subTest(name):
                    self.ask(session, "wait for me", "Running  sleep 30")
                    backend = wait_until("the backend", lambda: child_pids(session.client_pid()))
                    self.assertEqual(len(backend), 1, backend)
                    os.kill(backend[0], signal.SIGSTOP)
                    stopped.append(backend[0])
                    session.send_keys("C-c")
                    session.wait_for_screen("Cancelling… Ctrl-C again quits.")
                    second(session)
            for name, _, session in sessions:
                with self.subTest(name):
                    self.assert_failed(session, SHUTDOWN_INCOMPLETE, entered=True)
        finally:
            for pid in stopped:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    client_test.main()
