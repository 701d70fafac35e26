#!/usr/bin/env python3
"""The whole client in a terminal: nimb-tui against the scripted backend, each run in a tmux pane of
its own (tmux_driver.py). Every way out must end with its exact final line and status and leave the
terminal as it found it.

Usage: client_test.py NIMB_TUI [unittest arguments, e.g. a test class]
"""

import os
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest

import flood
from tmux_driver import HERE, RESTORE, RESTORED_MODES, Session, wait_until, write_script

CLIENT = None  # set from the command line

# Every command the client sends at start-up, in order.
INITIAL = ["get_messages", "get_connection_catalog", "get_model_catalog", "get_commands",
           "get_state", "get_skills"]
SHUTDOWN_INCOMPLETE = "nimb-tui: backend exited without a successful shutdown completion event"
ABANDONED = r"; abandoned queued events=\d+, wire_bytes=\d+$"


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="nimb-e2e-")
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            session.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self, **options):
        session = Session(CLIENT, tempfile.mkdtemp(dir=self.scratch), **options)
        self.sessions.append(session)
        return session

    # A fixed logo, so that the screen is the same in every run.
    DEMO_PREFERENCES = {"startup_logo": "classic"}

    def start_demo(self, pace="0", backend_args=None, **options):
        """The client on the demo backend, once its first screen is up."""
        options.setdefault("preferences", self.DEMO_PREFERENCES)
        session = self.start(backend_args=backend_args or ["--demo", "--demo-pace", pace],
                             **options)
        session.wait_running()
        session.wait_for_screen("idle · build")
        return session

    def ask(self, session, text, shown):
        """Types a prompt, sends it once it is drawn, and returns the screen that shows `shown`."""
        session.send_text(text)
        session.wait_for_screen(text)
        session.send_keys("Enter")
        return session.wait_for_screen(shown)

    def script(self, name, steps):
        return write_script(os.path.join(self.scratch, name + ".jsonl"), steps)

    def assert_restored(self, session, ending, entered):
        """The terminal is as it was: cooked with echo, main screen, no mouse, cursor shown, and the
        client's last bytes are the restore sequence (none at all if it never entered)."""
        settings = set(re.split(r"[\s;]+", ending.stty))
        self.assertIn("icanon", settings)
        self.assertIn("echo", settings)
        self.assertEqual(session.modes(), RESTORED_MODES)
        if entered:
            self.assertTrue(ending.raw.endswith(RESTORE), ending.raw[-80:])
        else:
            self.assertEqual(ending.raw, b"")

    def assert_failed(self, session, final_line, entered):
        ending = session.finish()
        self.assertEqual(ending.status, 1, ending.stderr)
        self.assertTrue(ending.stderr.endswith("\n"), ending.stderr)
        self.assertEqual(ending.stderr_lines()[-1], final_line)
        self.assert_restored(session, ending, entered)
        return ending


class WaysOutTest(ClientTest):
    """Each way a run ends, with its final line, status and a restored terminal."""

    def test_runs_that_end_before_the_terminal_is_entered(self):
        missing = os.path.join(HERE, "no-such-backend")
        rows = [
            ("version gate", {"client_args": ["--expected-backend-version", "0.2.0-rc.7"]},
             'nimb-tui: Zarn frontend version "0.2.0-rc.7" does not match expected backend '
             'version "0.2.0-rc.7" (compared as "0.2.0va7")'),
            ("spawn failure", {"backend": [missing]},
             "nimb-tui: failed to spawn backend %s: No such file or directory (os error 2)"
             % missing),
            ("rejection", {"backend_args": ["--handshake", "reject"]},
             "nimb-tui: backend rejected RPC negotiation (unsupported_capability): "
             "frontend not supported"),
            ("wrong backend version", {"backend_args": ["--version", "0.2.0va8"]},
             'nimb-tui: backend package version "0.2.0va8" does not match required version '
             '"0.2.0va7"'),
        ]
        sessions = [(name, self.start(**options), line) for name, options, line in rows]
        for name, session, line in sessions:
            with self.subTest(name):
                self.assert_failed(session, line, entered=False)
        # The version gate comes before the backend is started.
        self.assertIsNone(sessions[0][1].record())

    def test_clean_quit_by_interrupt(self):
        # Finishes of a command the client never sent change nothing it shows; the backend writes
        # them until its input ends.
        flood = self.script("flood", [{"event": "rpc.command.finished",
                                       "set": {"command_id": "other-1",
                                               "command_type": "get_state"},
                                       "pad_to": 1024, "count": 1000000, "rate": 500}])
        rows = [("idle", self.start()),
                ("backend still writing events",
                 self.start(backend_args=["--script", flood, "--script-until-eof"]))]
        for name, session in rows:
            with self.subTest(name):
                session.wait_running()
                session.interrupt()
                ending = session.finish()
                self.assertEqual((ending.status, ending.stderr), (0, ""))
                self.assert_restored(session, ending, entered=True)
                self.assertTrue(session.record().startswith(b'{"frontend_name":"nimb-zarn-tui"'),
                                session.record()[:80])
                self.assertEqual(session.command_types(),
                                 INITIAL + ["shutdown", "<end of input>"])
                self.assertEqual(session.commands()[-2]["id"], "zarn-tui-shutdown")

    def test_failures_mid_session(self):
        after_requests = {"wait_for": "get_skills"}
        partial = [after_requests,
                   {"event": "message.started", "set": {"role": "assistant"}},
                   {"event": "message.delta", "set": {"content_kind": "text", "delta": "Half an"}},
                   {"event": "message.delta", "set": {"content_kind": "text", "delta": " answer"}},
                   {"sleep": 0.3}, {"exit": 3}]
        rows = [
            ("garbage", ["--script", self.script("garbage", [after_requests,
                                                             {"raw": "garbage\n"}])],
             r"nimb-tui: invalid UTF-8 JSON RPC object: .*", ABANDONED),
            ("oversized frame", ["--max-server", "4096", "--script",
                                 self.script("oversized", [after_requests,
                                                           {"raw": "{" + " " * 5000 + "}\n"}])],
             r"nimb-tui: RPC frame exceeds the 4096-byte limit", ABANDONED),
            ("crash mid-answer", ["--script", self.script("partial", partial)],
             r"nimb-tui: backend exited unsuccessfully with exit status: 3",
             r"^nimb-tui: backend stream ended unexpectedly; partial assistant response: "
             r"Half an answer$"),
        ]
        sessions = [(name, self.start(backend_args=args), final, notice)
                    for name, args, final, notice in rows]
        for name, session, final, notice in sessions:
            with self.subTest(name):
                ending = session.finish()
                lines = ending.stderr_lines()
                self.assertEqual(ending.status, 1, ending.stderr)
                self.assertRegex(lines[-1], "^" + final + "$")
                # The session's notice comes first, the run's final line last.
                self.assertRegex(lines[0], notice)
                self.assertGreater(len(lines), 1, ending.stderr)
                self.assert_restored(session, ending, entered=True)

    def test_quits_that_fail(self):
        rows = [
            ("backend that stops reading", ["--stop-reading"]),
            ("never acknowledges, ignores SIGTERM",
             ["--shutdown", "ignored", "--ignore-stdin-eof", "--ignore-sigterm"]),
        ]
        sessions = [(name, self.start(backend_args=args)) for name, args in rows]
        for name, session in sessions:
            with self.subTest(name):
                session.wait_running()
                session.interrupt()
                self.assert_failed(session, SHUTDOWN_INCOMPLETE, entered=True)

    def test_signals_leave_no_backend_behind(self):
        """A backend that outlives its closed input, SIGTERM and the signals a terminal sends is
        still stopped when the client is told to end: by SIGTERM, by Ctrl-C while the shutdown
        waits for a backend that never confirms, or by closing the pane. The client ends with the
        signal's status, reporting nothing, and gives the terminal back."""
        stubborn = ["--ignore-stdin-eof", "--ignore-sigterm", "--ignore-signal", "INT",
                    "--ignore-signal", "HUP"]

        def terminate(session):
            os.kill(session.client_pid(), signal.SIGTERM)

        def interrupt_the_shutdown(session):
            session.interrupt()
            # The backend read the shutdown and the end of its input: the client waits for it.
            wait_until("the end of the backend's input",
                       lambda: "<end of input>" in session.command_types())
            session.interrupt()

        rows = [
            ("SIGTERM", [], terminate, 128 + signal.SIGTERM),
            ("Ctrl-C in the shutdown", ["--shutdown", "ignored"], interrupt_the_shutdown,
             128 + signal.SIGINT),
            ("pane closed", [], Session.close, None),
        ]
        runs = []
        for name, args, end, status in rows:
            pid_file = os.path.join(self.scratch, "backend-%d.pid" % len(runs))
            session = self.start(backend_args=stubborn + args + ["--pid-file", pid_file])
            runs.append((name, session, pid_file, end, status))
        for name, session, pid_file, end, status in runs:
            with self.subTest(name):
                session.wait_running()
                backend = int(wait_until("the backend's process id",
                                         lambda: (read_text(pid_file) or "").strip()))
                try:
                    end(session)
                    wait_until("the backend to be gone", lambda: process_gone(backend))
                finally:
                    if not process_gone(backend):
                        os.kill(backend, signal.SIGKILL)
                if status is None:
                    continue
                ending = session.finish()
                self.assertEqual(ending.status, status, ending.stderr)
                # The shell running the client may say how it ended; the client says nothing.
                self.assertNotIn("nimb-tui", ending.stderr)
                self.assert_restored(session, ending, entered=True)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read()
    except OSError:
        return None


def process_gone(pid):
    """No such process, or only its exit status is left to collect."""
    stat = read_text("/proc/%d/stat" % pid)
    return stat is None or stat.rsplit(")", 1)[1].split()[0] == "Z"


class EnvironmentTest(ClientTest):
    def test_bindings_and_mouse_variables(self):
        bindings = {"NIMB_ZARN_TUI_BINDINGS_JSON": "{\"no.such.action\": []}"}
        rows = [
            ("mouse by default", {}, "1"),
            ("mouse off", {"NIMB_TUI_MOUSE": "off"}, "0"),
            ("mouse blank", {"NIMB_TUI_MOUSE": ""}, "0"),
            ("mouse on with spaces", {"NIMB_TUI_MOUSE": " On "}, "1"),
            ("invalid bindings", bindings, "1"),
        ]
        # The warning is written before the terminal is set up: with standard error on the pane,
        # it comes ahead of the switch to the alternate screen.
        sessions = [(name, env, self.start(env=env, stderr_to_pane=env is bindings), sgr)
                    for name, env, sgr in rows]
        for name, env, session, sgr in sessions:
            with self.subTest(name):
                session.wait_running()
                self.assertEqual(session.modes()["mouse_sgr_flag"], sgr)
                session.interrupt()
                ending = session.finish()
                self.assertEqual(ending.status, 0, ending.stderr)
                if env is bindings:
                    warning = (b"Invalid keybindings; using defaults. unknown keybinding action "
                               b"`no.such.action`\r\n\x1b[?1049h")
                    self.assertTrue(ending.raw.startswith(warning), ending.raw[:120])
                else:
                    self.assertEqual(ending.stderr, "")
                self.assert_restored(session, ending, entered=True)
                with open(session.env_path, encoding="utf-8") as stream:
                    self.assertNotIn("NIMB_ZARN_TUI_BINDINGS_JSON", stream.read())

    def test_a_start_up_notice_stays_on_the_status_line_until_the_first_key(self):
        bindings = {"NIMB_ZARN_TUI_BINDINGS_JSON": "{\"no.such.action\": []}"}
        cut = '{"theme": "nimb-dawn"'
        warning = "Invalid keybindings; using defaults."
        unreadable = "~/.nimb/tui.json: EOF while parsing"
        rows = [
            ("invalid bindings", bindings, None, warning),
            ("preferences cut short", {}, cut, unreadable),
            ("both", bindings, cut, warning),
        ]
        sessions = []
        for name, env, preferences, notice in rows:
            home = os.path.join(self.scratch, name.replace(" ", "-"))
            if preferences is not None:
                os.makedirs(os.path.join(home, ".nimb"))
                with open(os.path.join(home, ".nimb", "tui.json"), "w", encoding="utf-8") as out:
                    out.write(preferences)
            sessions.append((name, notice, self.start(env=env, home=home,
                                                      backend_args=["--demo"])))
        for name, notice, session in sessions:
            with self.subTest(name):
                session.wait_running()
                # The replies to every start-up request have come, and the notice is still there.
                wait_until("the initial requests", lambda: session.command_types()[:6] == INITIAL)
                screen = session.wait_for_screen("idle · build")
                self.assertIn(notice, screen)
                self.assertEqual(screen.count(unreadable), 0 if notice == warning else 1)
                session.send_text("x")
                session.wait_for_screen_without(notice)
                session.send_keys("C-c")
                ending = session.finish()
                self.assertEqual(ending.status, 0, ending.stderr)
                self.assert_restored(session, ending, entered=True)


    def test_a_fifo_for_the_hydration_profile_cannot_freeze_the_client(self):
        profile = os.path.join(self.scratch, "profile")
        os.mkdir(profile)
        # The history's reply waits until the FIFO is in place under the client's own name.
        released = os.path.join(self.scratch, "released")
        session = self.start(backend_args=["--demo", "--hold-reply", "get_messages=" + released],
                             env={"NIMB_HYDRATION_PROFILE_DIR": profile},
                             preferences=self.DEMO_PREFERENCES)
        fifo = os.path.join(profile, "zarn-%d.jsonl" % session.client_pid())
        os.mkfifo(fifo)
        with open(released, "w", encoding="utf-8"):
            pass
        session.wait_running()
        session.wait_for_screen("idle · build")
        session.send_keys("C-c")
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assert_restored(session, ending, entered=True)
        self.assertEqual(os.listdir(profile), [os.path.basename(fifo)])


class KeyboardJourneyTest(ClientTest):
    """Keys as a person types them: before the client is ready, and with modifiers."""

    def sent_prompts(self, session, count):
        def prompts():
            found = [c["prompt"] for c in session.commands()
                     if isinstance(c, dict) and c["type"] == "prompt"]
            return found if len(found) >= count else None

        return wait_until("%d prompt(s) sent" % count, prompts)

    def wait_for_replies(self, session, stamps):
        def answered():
            sent = [c for c in session.commands() if isinstance(c, dict)]
            try:
                with open(stamps, encoding="utf-8") as stream:
                    replies = len(stream.read().splitlines())
            except FileNotFoundError:
                replies = 0
            return sent and replies >= len(sent)

        wait_until("a reply to every command", answered)
        # Written is not yet applied: the client reads and applies them within moments.
        time.sleep(0.3)

    def quit_when_idle(self, session):
        """Ctrl-C once the answer has finished (while it runs, Ctrl-C cancels it)."""
        # "idle" can show a moment before the prompt's own finish is applied: a Ctrl-C read then
        # cancels the prompt instead of quitting, and the next one quits.
        for attempt in range(3):
            wait_until("the finished state",
                       lambda: "idle" in session.screen().rstrip("\n").split("\n")[-1])
            session.send_keys("C-c")
            try:
                ending = session.finish(timeout=10)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assert_restored(session, ending, entered=True)

    def test_keys_typed_before_the_composer_is_ready_are_kept(self):
        # Typed before the client has even drawn its first frame.
        early = self.start(backend_args=["--demo"], preferences=self.DEMO_PREFERENCES)
        early.send_text("abc")
        # Typed while the start-up history still loads: the backend holds its reply back.
        released = os.path.join(self.scratch, "released")
        replied = os.path.join(self.scratch, "replied")
        late = self.start(backend_args=["--demo", "--hold-reply", "get_messages=" + released,
                                        "--stamp-replies", replied],
                          preferences=self.DEMO_PREFERENCES)

        early.wait_running()
        early.wait_for_screen("idle · build")
        early.send_keys("Enter")
        self.assertEqual(self.sent_prompts(early, 1), ["abc"])

        late.wait_running()
        late.wait_for_screen("Loading session history…")
        late.send_text("draft text")
        # Sending still waits for the composer; its refusal shows that the keys before it were
        # read while the history loaded, and they are not shown yet.
        late.send_keys("Enter")
        screen = late.wait_for_screen("Prompt input is unavailable while Nimb is busy.")
        self.assertIn("Loading session history…", screen)
        self.assertNotIn("draft text", screen)
        with open(released, "w", encoding="utf-8"):
            pass
        late.wait_for_screen("draft text")
        # The replies held behind the history come right after it. A key read while one of them
        # is still to be applied waits for it and is then refused, as the state it was typed in
        # has changed: Enter goes once every command has its reply.
        self.wait_for_replies(late, replied)
        late.send_keys("Enter")
        self.assertEqual(self.sent_prompts(late, 1), ["draft text"])

        for session in (early, late):
            self.quit_when_idle(session)

    def test_an_enter_typed_before_the_screen_appears_sends_the_prompt(self):
        # Typed while the client waits for the handshake's answer, the terminal still cooked: its
        # line discipline keeps the line and makes the Enter a line feed.
        answered = os.path.join(self.scratch, "answered")
        released = os.path.join(self.scratch, "released")
        session = self.start(backend_args=["--demo", "--hold-handshake", answered,
                                           "--hold-reply", "get_messages=" + released],
                             preferences=self.DEMO_PREFERENCES)
        session.send_text("hello early")
        session.send_keys("Enter")
        # The line's echo, with the cursor on the next line, shows that the Enter was taken in.
        wait_until("the typed line's echo", lambda: session.screen().startswith("hello early\n")
                   and session.cursor() == (0, 1))
        with open(answered, "w", encoding="utf-8"):
            pass

        # The keys come to the client while the start-up history still loads. The key help,
        # opened and closed behind them, shows that they have all been read by then.
        session.wait_for_screen("Loading session history…")
        session.send_keys("C-g")
        session.wait_for_screen("Keys · Ctrl+G / Esc close")
        session.send_keys("C-g")
        session.wait_for_screen_without("Keys · Ctrl+G / Esc close")
        with open(released, "w", encoding="utf-8"):
            pass

        self.assertEqual(self.sent_prompts(session, 1), ["hello early"])
        # Once the answer is in, the composer shows its empty prompt.
        session.wait_for_screen("│› Ask Nimb anything…")
        self.quit_when_idle(session)
        prompts = [c["prompt"] for c in session.commands()
                   if isinstance(c, dict) and c["type"] == "prompt"]
        self.assertEqual(prompts, ["hello early"])

    def test_shift_enter_inserts_a_newline(self):
        # tmux reports modified keys only to a client that asks, and only with this option.
        session = self.start_demo(tmux_options=[("extended-keys", "on")])
        session.send_text("first")
        session.send_keys("S-Enter")
        session.send_text("second")
        session.wait_for_screen("second")
        session.send_keys("Enter")
        self.assertEqual(self.sent_prompts(session, 1), ["first\nsecond"])
        self.quit_when_idle(session)

    def test_a_paste_whose_end_never_comes_gives_the_keys_back(self):
        stray_paste = ["%02x" % b for b in b"\x1b[200~half a paste"]
        # A paste's start marker and some text, then nothing: once the paste has waited long
        # enough for its end, what came is the draft and Ctrl-C is a key again.
        waiting = self.start_demo()
        waiting.send_keys("-H", *stray_paste)
        waiting.wait_for_screen("half a paste")
        waiting.send_keys("C-c")

        # The same, with Ctrl-C pressed from the start, once a second and every 0.3 s: a press
        # taken as paste text does not keep the paste waiting, so the press that finds it stalled
        # ends it and quits, however fast they come.
        def quits_pressing_ctrl_c(session, presses, apart):
            """Presses Ctrl-C until the client leaves its screen, waiting `apart` seconds after
            each press for it to go; false when it is still there after the last."""
            for _ in range(presses):
                session.send_keys("C-c")
                try:
                    wait_until("the client to leave its screen",
                               lambda: session.modes()["alternate_on"] == "0", timeout=apart)
                    return True
                except AssertionError:
                    pass
            return False

        pressing = self.start_demo()
        pressing.send_keys("-H", *stray_paste)
        time.sleep(1)
        if not quits_pressing_ctrl_c(pressing, 3, 1):
            self.fail("Ctrl-C pressed three times a second apart left the client in the paste")
        rapid = self.start_demo()
        rapid.send_keys("-H", *stray_paste)
        if not quits_pressing_ctrl_c(rapid, 10, 0.3):
            self.fail("Ctrl-C pressed ten times 0.3 s apart left the client in the paste")

        for session in (waiting, pressing, rapid):
            ending = session.finish()
            self.assertEqual((ending.status, ending.stderr), (0, ""))
            self.assert_restored(session, ending, entered=True)
            self.assertEqual(session.command_types()[-2:], ["shutdown", "<end of input>"])


class JourneyTest(ClientTest):
    """A person's way through the client on the demo backend, step by step."""

    def test_start(self):
        # A fixed logo: the random one is picked per run, and the tallest leaves less room.
        session = self.start(backend_args=["--demo"], preferences=self.DEMO_PREFERENCES)
        session.wait_running()
        session.wait_for_screen("Nimb 0.2.0va7")
        # The status line fills in as the replies to the start-up requests arrive.
        for text in ("Type a prompt or / for commands.", "Ask Nimb anything…",
                     "Enter send · / commands · Ctrl+G help · @ files",
                     "idle · build · ctx ~100/200.0k 0%"):
            session.wait_for_screen(text)
        # The initial requests come first, in order; the replies ask for more (queue, statistics).
        self.assertEqual(session.command_types()[:len(INITIAL)], INITIAL)
        session.interrupt()
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assertEqual(session.command_types()[-2:], ["shutdown", "<end of input>"])


class FloodTest(ClientTest):
    def test_flood_of_deltas_and_tool_output(self):
        # Two bursts of one 4 MiB tool-output frame, each followed by 4 MiB of deltas.
        steps, _, last_line = flood.flood_steps(16 * flood.MIB, rounds=2)
        session = self.start(backend_args=["--script", self.script("flood", steps)])
        session.wait_running()
        session.wait_for_screen(flood.END_MARK)
        # The answer's tail is drawn as a fresh layout of its text draws it: every line of the
        # text fits the width, so the rows down to the end mark are the text's last lines, in
        # order, blank ones included.
        screen = session.screen()
        rows = [line.strip() for line in screen.split("\n")]
        shown = rows[:rows.index(flood.END_MARK) + 1]
        while shown and not shown[0]:
            shown.pop(0)
        lines = flood.answer_text(steps).split("\n")
        lines = lines[:lines.index(flood.END_MARK) + 1]
        self.assertGreater(len(shown), 10, screen)
        self.assertEqual(shown, lines[-len(shown):], screen)
        self.assertEqual(shown[-4], last_line, screen)
        session.interrupt()
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assertEqual(session.command_types(), INITIAL + ["shutdown", "<end of input>"])


class PromptJourneyTest(ClientTest):
    def test_prompt_with_edits_and_a_streamed_answer(self):
        # A slow demo answer, so that the run can be seen while it streams.
        session = self.start(backend_args=["--demo", "--demo-pace", "0.1"])
        session.wait_running()
        session.wait_for_screen("idle · build")
        session.send_text("explain the buidl")
        session.send_keys("BSpace", "BSpace")
        session.send_text("ld")
        session.send_keys("M-b")
        session.send_text("whole ")
        session.send_keys("C-e")
        session.wait_for_screen("explain the whole build")
        # A paste of several lines, bracketed as the terminal sends it.
        session.tmux("set-buffer", "--", "\nfirst line\nsecond line")
        session.tmux("paste-buffer", "-p")
        session.wait_for_screen("second line")
        session.send_keys("Enter")
        running = session.wait_for_screen("Demo answer")
        self.assertNotIn("idle", running.rstrip("\n").split("\n")[-1], running)
        final = session.wait_for_screen("Quit with Ctrl-C.")
        for text in ("Demo answer", "Markdown renders as it streams in", 'print("hello")',
                     "sends a prompt", "cancels a run, or quits"):
            self.assertIn(text, final)
        wait_until("the finished state",
                   lambda: "idle" in session.screen().rstrip("\n").split("\n")[-1])
        prompts = [c for c in session.commands() if isinstance(c, dict) and c["type"] == "prompt"]
        self.assertEqual([c["prompt"] for c in prompts],
                         ["explain the whole build\nfirst line\nsecond line"])
        session.send_keys("C-c")
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assert_restored(session, ending, entered=True)


class ApprovalJourneyTest(ClientTest):
    def approve(self, key):
        session = self.start(backend_args=["--demo", "--demo-pace", "0"])
        session.wait_running()
        session.wait_for_screen("idle · build")
        session.send_text("run the tool")
        session.send_keys("Enter")
        prompt = session.wait_for_screen("Allow bash?")
        self.assertIn("$ make test", prompt)
        session.send_keys(key)
        return session

    def test_each_decision(self):
        rows = [("allow once", "1", True, None, "The tests pass."),
                ("allow for the session", "2", True, "tool_session", "The tests pass."),
                ("deny", "4", False, None, "The tool call was denied, so nothing ran.")]
        sessions = [(name, self.approve(key), approved, scope, answer)
                    for name, key, approved, scope, answer in rows]
        for name, session, approved, scope, answer in sessions:
            with self.subTest(name):
                screen = session.wait_for_screen(answer)
                if approved:
                    self.assertIn("✓ Ran  make test", screen)
                answers = [c for c in session.commands()
                           if isinstance(c, dict) and c["type"] == "approval"]
                self.assertEqual([(a["call_id"], a["approved"], a.get("scope")) for a in answers],
                                 [("demo-call-1", approved, scope)])
                session.interrupt()
                self.assertEqual(session.finish().status, 0)

    def test_questions_settled_by_the_backend_are_withdrawn(self):
        # An approval and a trust question, both settled by the backend half a second later: the
        # prompt goes, nothing is answered, and the first Ctrl-C quits. The error's text shows
        # that both reports were read.
        asked = [{"event": "tool.approval.requested",
                  "set": {"call_id": "call-A", "arguments": {"command": "make test"}}},
                 {"event": "trust.requested", "set": {"request_id": "trust-T"}}]
        settled = [{"event": "tool.approval.resolved", "set": {"call_id": "call-A"}},
                   {"event": "trust.resolved", "set": {"request_id": "trust-T"}},
                   {"event": "error", "set": {"message": "Settled"}}]
        script = self.script("settled", [{"wait_for": "get_skills"}, *asked, {"sleep": 0.5},
                                         *settled])
        session = self.start(backend_args=["--script", script])
        session.wait_running()
        screen = session.wait_for_screen("Settled")
        self.assertNotIn("Allow bash?", screen)
        self.assertNotIn("Trust this project?", screen)
        session.send_keys("C-c")
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))
        self.assertEqual(session.command_types(), INITIAL + ["shutdown", "<end of input>"])


class ResizeJourneyTest(ClientTest):
    def test_resize_and_back(self):
        """Each size shows what a client started at that size shows, and going back restores the
        first screen."""
        session = self.start(backend_args=["--demo"], preferences=self.DEMO_PREFERENCES)
        references = {size: self.start(backend_args=["--demo"], preferences=self.DEMO_PREFERENCES,
                                       width=size[0], height=size[1])
                      for size in ((60, 20), (25, 6))}
        session.wait_running()
        session.wait_for_screen("idle · build")
        first = settled_screen(session)
        for (width, height), reference in references.items():
            with self.subTest(size=(width, height)):
                reference.wait_running()
                session.resize(width, height)
                self.assertEqual(session.size(), (width, height))
                wait_until("the %dx%d screen" % (width, height),
                           lambda: session.screen() == reference.screen())
        session.resize(100, 30)
        wait_until("the first screen again", lambda: session.screen() == first)
        session.interrupt()
        ending = session.finish()
        self.assertEqual((ending.status, ending.stderr), (0, ""))


def settled_screen(session, pause=0.3):
    """The screen once two captures a pause apart agree (late replies to the start-up requests
    still change the status line for a moment)."""
    screens = [session.screen()]

    def still():
        time.sleep(pause)
        screens.append(session.screen())
        return screens[-1] == screens[-2]

    wait_until("a settled screen", still)
    return screens[-1]


def main():
    global CLIENT
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
