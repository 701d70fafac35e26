#!/usr/bin/env python3
"""The overlays as a person uses them, in the whole client against the demo backend: the model
picker, the theme picker and the preferences file read back at the next start, command completion,
a local command, the session picker with a long history, the session tree, the queue view and the
key help. Each step waits for its text on the screen before the next key, and checks what the
backend received.

Usage: overlay_journeys_test.py NIMB_TUI [unittest arguments, e.g. a test class]
"""

import json

import client_test
from client_test import ClientTest
from tmux_driver import wait_until

# A row of the classic logo, and the first character of the braille ones.
CLASSIC_ROW = "█   █ ███ █    █ ████"
BRAILLE = "\u2800"


def status_line(session):
    return session.screen().rstrip("\n").split("\n")[-1]


def wait_for_status(session, text):
    return wait_until(repr(text) + " in the status line", lambda: text in status_line(session))


def of_type(session, command_type):
    return [c for c in session.commands() if isinstance(c, dict) and c["type"] == command_type]


def press_until_sent(session, key, command_type, tries=5):
    """Presses `key` until the backend has received a `command_type` command. A key that reaches
    an overlay before a frame has shown its latest contents is dropped, as it is for a person, and
    on a busy machine a reply can change the picker between two presses; once the command is sent
    a further press finds the picker busy or gone and does nothing."""
    for _ in range(tries - 1):
        session.send_keys(key)
        try:
            return wait_until("a %s command" % command_type,
                              lambda: of_type(session, command_type), timeout=5)
        except AssertionError:
            pass
    session.send_keys(key)
    return wait_until("a %s command" % command_type, lambda: of_type(session, command_type))


def read_preferences(session):
    with open(session.preferences_path, encoding="utf-8") as stream:
        return json.load(stream)


class OverlayTest(ClientTest):
    def settle_start(self, session):
        """Until the replies to the start-up requests have asked for the rest (queue, statistics);
        returns the number of commands sent so far."""
        wait_until("the start-up's follow-up requests",
                   lambda: {"get_queue_state", "get_session_stats"} <= set(session.command_types()))
        return len(session.commands())

    def quit(self, session, stderr=""):
        session.interrupt()
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, stderr))
        return ending


class ThemeAndModelJourneyTest(OverlayTest):
    # Wide enough for the status line to show the model after the session's path.
    WIDTH = 200

    def test_theme_logo_and_model_then_the_next_start(self):
        session = self.start_demo(width=self.WIDTH)
        sent = self.settle_start(session)

        # Completion: "/t" offers the backend's /tree and the built-in /theme; Tab takes the
        # highlighted one, and Enter on the whole word opens the theme picker.
        session.send_text("/t")
        session.wait_for_screen("› /tree  Show the session tree.")
        session.wait_for_screen("/theme  Preview or choose a Nimb color theme")
        session.send_keys("Down")
        session.wait_for_screen("› /theme  Preview or choose a Nimb color theme")
        session.send_keys("Tab")
        session.wait_for_screen_without("/tree  Show the session tree.")
        session.wait_for_screen("│› /theme ")
        session.send_keys("Enter")
        session.wait_for_screen("Preview only until Enter.")
        session.wait_for_screen("› Vapor")
        session.send_keys("Down")
        session.wait_for_screen("› Glass")
        session.send_keys("Enter")
        wait_for_status(session, "Theme: Glass")
        self.assertEqual(read_preferences(session),
                         {"last_dark_theme": "nimb-glass", "startup_logo": "classic",
                          "theme": "nimb-glass"})

        # A local command: the logo changes on the welcome screen and in the file.
        session.send_text("/logo mavo-braille")
        session.send_keys("Enter")
        wait_for_status(session, "Startup logo: Mavo Braille")
        screen = session.wait_for_screen(BRAILLE)
        self.assertNotIn(CLASSIC_ROW, screen)
        self.assertEqual(read_preferences(session)["startup_logo"], "mavo-braille")
        # Neither the theme nor the logo is the backend's business.
        self.assertEqual(len(session.commands()), sent, session.commands()[sent:])

        # The model picker: the catalog, then the second provider's model.
        session.send_text("/model")
        session.send_keys("Enter")
        session.wait_for_screen("Current: example / example-model · default effort")
        session.wait_for_screen("  quarry::quarry-7 (preview)")
        for text in ("Example", "  example::example-model", "  example::example-mini", "Quarry",
                     "Effort: Default  ←/→ change"):
            self.assertIn(text, session.screen())
        session.send_keys("Down")
        session.wait_for_screen("Effort: provider default")
        session.send_keys("Down")
        press_until_sent(session, "Enter", "configure")
        wait_for_status(session, "Model selection applied.")
        wait_for_status(session, "quarry/quarry-7")
        self.assertEqual([c["type"] for c in session.commands()[sent:sent + 2]],
                         ["get_model_catalog", "configure"])
        configure = of_type(session, "configure")
        self.assertEqual([{k: v for k, v in c.items() if k != "id"} for c in configure],
                         [{"type": "configure", "provider": "quarry", "model": "quarry-7",
                           "clear_effort": True, "persist_model_selection": True}])
        self.quit(session)

        # The next start reads the file back: each picker opens on the saved choice.
        again = self.start(backend_args=["--demo"], home=session.home, width=self.WIDTH)
        again.wait_running()
        again.wait_for_screen("idle · build")
        for command, title, current in (("/theme", "Themes", "› Glass"),
                                        ("/logo", "Startup logo", "› Mavo Braille")):
            again.send_text(command)
            again.send_keys("Enter")
            again.wait_for_screen("┌ %s " % title)
            again.wait_for_screen(current)
            again.send_keys("Escape")
            again.wait_for_screen_without("┌ %s " % title)
        self.quit(again)


class SessionJourneyTest(OverlayTest):
    def test_resume_a_long_session_its_tree_and_the_key_help(self):
        session = self.start_demo()
        sent = self.settle_start(session)

        # The picker lists the saved sessions with the current one highlighted.
        session.send_text("/resume")
        session.send_keys("Enter")
        session.wait_for_screen("resume session")
        screen = session.wait_for_screen("> [s-1] Build fixes · 0 entries · 2026-11-03T09:00:00Z")
        for row in ("  [s-2] Parser rewrite · 60 entries · 2026-11-02T10:30:00Z",
                    "  [s-3] Release notes · 2 entries · 2026-11-01T16:00:00Z"):
            self.assertIn(row, screen)
        session.send_keys("Down")
        session.wait_for_screen("> [s-2] Parser rewrite")
        session.send_keys("Enter")

        # The chosen session's history: its newest exchange under the pinned prompt, and its name
        # in the status line. It came in three pages, each older one asked for by its cursor.
        session.wait_for_screen("Parser answer 30: step 30 reads one token.")
        session.wait_for_screen("Parser question 30: how does step 30 work?")
        wait_for_status(session, "Parser rewrite")
        picked = session.commands()[sent:sent + 2]
        self.assertEqual([(c["type"], c.get("session_id")) for c in picked],
                         [("get_sessions", None), ("select_session", "s-2")])
        pages = [(c.get("session_id"), c.get("before_entry_id"))
                 for c in of_type(session, "get_messages")[1:]]
        self.assertEqual(pages, [("s-2", None), ("s-2", "s-2-e36"), ("s-2", "s-2-e11")])

        # Scrolling to the top shows the oldest page; the history is whole, so nothing more is
        # asked for.
        session.send_keys("C-Home")
        screen = session.wait_for_screen("Parser question 1: how does step 1 work?")
        self.assertIn("Parser answer 1: step 1 reads one token.", screen)
        self.assertNotIn("Parser answer 30", screen)
        session.send_keys("PageDown")
        session.wait_for_screen("Parser question 5: how does step 5 work?")
        self.assertEqual(len(of_type(session, "get_messages")), 4)

        # The tree of the session now current: every message with its id and parent, the
        # active leaf marked.
        session.send_text("/tree")
        session.send_keys("Enter")
        session.wait_for_screen("session tree")
        screen = session.wait_for_screen(
            ">  user       Parser question 1: how does step 1 work? · id s-2-e1 · parent r")
        self.assertIn("   assistant  Parser answer 1: step 1 reads one token. · id s-2-e2 · "
                      "parent s", screen)
        self.assertEqual(len(of_type(session, "get_session_tree")), 1)
        session.send_keys("End")
        session.wait_for_screen(
            ">* assistant  Parser answer 30: step 30 reads one token. · id s-2-e60")
        session.send_keys("Escape")
        session.wait_for_screen_without("session tree")

        # The key help opens over the transcript and closes again.
        session.send_keys("C-g")
        screen = session.wait_for_screen("Keys · Ctrl+G / Esc close")
        for text in ("Enter — Send prompt or steer an active run",
                     "Alt+Enter — Insert a newline or queue a follow-up"):
            self.assertIn(text, screen)
        session.send_keys("Escape")
        session.wait_for_screen_without("Keys · Ctrl+G / Esc close")
        self.quit(session)


class QueueJourneyTest(OverlayTest):
    def test_queue_view_with_a_follow_up(self):
        session = self.start_demo()
        # A run that waits until it is steered or cancelled.
        session.send_text("wait for me")
        session.send_keys("Enter")
        session.wait_for_screen("Working on it; steer me or queue a follow-up.")
        wait_for_status(session, "working")

        # A follow-up queued while the run goes on shows in the queue strip and the counts.
        session.send_text("check the docs next")
        session.send_keys("M-Enter")
        session.wait_for_screen("later: check the docs next")
        wait_for_status(session, "working · s:0/l:1")
        self.assertEqual([c["content"] for c in of_type(session, "follow_up")],
                         ["check the docs next"])

        # The view opens on the steering queue and asks for the queue's state; the switch row
        # shows the follow-up queue with its item.
        session.send_text("/queue")
        session.send_keys("Enter")
        session.wait_for_screen("Steering: 0 · One at a time")
        # "Refreshing…" at the bottom until the backend has answered.
        screen = session.wait_for_screen("↑↓ select · Enter · Esc")
        for row in ("› Switch queue (0/1)", "  Change drain mode", "  Restore newest",
                    "  Clear this queue…", "  Clear both queues…", "  Refresh",
                    "  No pending items"):
            self.assertIn(row, screen)
        self.assertEqual(len(of_type(session, "get_queue_state")), 2)
        session.send_keys("Enter")
        screen = session.wait_for_screen("Follow-up: 1 · One at a time")
        self.assertIn("  1. check the docs next", screen)
        session.send_keys("Escape")
        session.wait_for_screen_without("Follow-up: 1 · One at a time")

        # Esc on the composer now cancels the run.
        prompt = of_type(session, "prompt")[0]
        session.send_keys("Escape")
        wait_for_status(session, "idle")
        self.assertEqual([c["target_id"] for c in of_type(session, "cancel")], [prompt["id"]])
        # The follow-up never ran: leaving says so.
        self.quit(session, "nimb-tui: queued later item will not run: check the docs next\n")


if __name__ == "__main__":
    client_test.main()
