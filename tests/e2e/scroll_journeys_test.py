#!/usr/bin/env python3
"""Reading back through the conversation in the whole client against the demo backend: a short
conversation under the pinned prompt reached by PageUp, Ctrl+Home and the wheel, and a long
resumed session paged up from the tail to its first message and back down to the same screen.

Usage: scroll_journeys_test.py NIMB_TUI [unittest arguments, e.g. a test class]
"""

import re

import client_test
from client_test import ClientTest, settled_screen
from draw_test import wheel
from tmux_driver import wait_until

FIRST_PROMPT = "hi there"
SECOND_PROMPT = "run a tool"
TOOL_ANSWER = "The tests pass."
# A transcript row of the long session: its question or answer and the step it is about.
PARSER_ROW = re.compile(r"Parser (question|answer) (\d+)")


def transcript_part(screen):
    """The screen above the composer box, whose top border starts with a corner."""
    rows = screen.rstrip("\n").split("\n")
    for index in range(len(rows) - 1, -1, -1):
        if rows[index].lstrip().startswith(("╭", "┌")):
            return rows[:index]
    return rows


def parser_rows(screen):
    """The long session's rows on the screen, in screen order, as (step, question or answer)."""
    return [(int(m.group(2)), m.group(1)) for m in
            (PARSER_ROW.search(row) for row in transcript_part(screen)) if m]


class ScrollJourneyTest(ClientTest):
    def settled(self, session):
        return settled_screen(session, pause=0.2)

    def quit(self, session):
        session.interrupt()
        self.assertEqual(session.finish().status, 0)

    def page(self, session, key, start, done):
        """The screens from `start` on, pressing `key` until `done` accepts one."""
        screens = [start]
        while not done(screens[-1]):
            self.assertLess(len(screens), 40, key + " never got there")
            session.send_keys(key)
            wait_until("a move by " + key, lambda: session.screen() != screens[-1])
            screens.append(self.settled(session))
        return screens

    def test_two_short_turns_under_the_pinned_prompt(self):
        session = self.start_demo(width=120, height=40)
        self.ask(session, FIRST_PROMPT, "Quit with Ctrl-C.")
        wait_until("the first run's end",
                   lambda: "idle" in session.screen().rstrip("\n").split("\n")[-1])
        self.ask(session, SECOND_PROMPT, "y once")
        session.send_keys("y")
        session.wait_for_screen(TOOL_ANSWER)
        wait_until("the second run's end",
                   lambda: "idle" in session.screen().rstrip("\n").split("\n")[-1])
        followed = self.settled(session)
        # The whole conversation would fit, but the view follows the tail under the pinned prompt.
        self.assertNotIn(FIRST_PROMPT, "\n".join(transcript_part(followed)))

        for up, down in (("PageUp", "PageDown"), ("C-Home", "C-End")):
            session.send_keys(up)
            screen = session.wait_for_screen(FIRST_PROMPT)
            self.assertIn("Demo answer", screen)
            self.assertIn(TOOL_ANSWER, screen)
            session.send_keys(down)
            wait_until("the followed view after " + down, lambda: session.screen() == followed)

        session.send_text(wheel(True, 10, 10))
        session.wait_for_screen(FIRST_PROMPT)
        for _ in range(5):
            session.send_text(wheel(False, 10, 10))
        wait_until("the followed view after the wheel", lambda: session.screen() == followed)
        self.quit(session)

    def test_long_session_paged_up_and_back_down(self):
        session = self.start_demo(width=120, height=40)
        session.send_text("/resume")
        session.send_keys("Enter")
        session.wait_for_screen("> [s-1] Build fixes")
        session.send_keys("Down")
        session.wait_for_screen("> [s-2] Parser rewrite")
        session.send_keys("Enter")
        session.wait_for_screen("Parser answer 30: step 30 reads one token.")
        wait_until("the session's name in the status line",
                   lambda: "Parser rewrite" in session.screen().rstrip("\n").split("\n")[-1])
        followed = self.settled(session)

        # A page up and a page down return to the same screen.
        session.send_keys("PageUp")
        wait_until("a page up", lambda: session.screen() != followed)
        session.send_keys("PageDown")
        wait_until("the followed view again", lambda: session.screen() == followed)

        # Up a page at a time to the first message, then down again to the followed view: every
        # row shows both ways, and each screen is in order.
        up = self.page(session, "PageUp", followed, lambda s: (1, "question") in parser_rows(s))
        down = self.page(session, "PageDown", up[-1], lambda s: s == followed)
        every = {(n, kind) for n in range(1, 31) for kind in ("question", "answer")}
        for name, screens in (("up", up), ("down", down)):
            seen = set()
            for screen in screens:
                rows = parser_rows(screen)
                # Under the pinned prompt the first row is the pinned question itself.
                ordered = rows[1:] if screen == followed else rows
                self.assertEqual(ordered, sorted(ordered, key=lambda r: (r[0], r[1] == "answer")),
                                 name + ":\n" + screen)
                seen.update(rows)
            self.assertEqual(every - seen, set(), name)
        self.quit(session)


if __name__ == "__main__":
    client_test.main()
