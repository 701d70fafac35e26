#!/usr/bin/env python3
"""The whole client in a terminal: nimb-tui against the scripted backend, each test on its own tmux
server with a fixed-size pane. The client runs under a plain `sh -c` that keeps its standard error in
a file and then prints its exit status and `stty -a`; every way out must end with its exact final
line, its status and the terminal as it was before.

Usage: client_test.py NIMB_TUI [unittest arguments]
"""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_backend.py")
CLIENT = None  # set from the command line
VERSION = "0.2.0va7"
WIDTH, HEIGHT = 100, 30
# What the client writes last when it gives the terminal back.
RESTORE = b"\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l"
MODE_FLAGS = ("alternate_on", "mouse_any_flag", "mouse_button_flag", "mouse_standard_flag",
              "mouse_sgr_flag", "cursor_flag")
RESTORED_MODES = {"alternate_on": "0", "mouse_any_flag": "0", "mouse_button_flag": "0",
                  "mouse_standard_flag": "0", "mouse_sgr_flag": "0", "cursor_flag": "1"}
# Generous: the client is a sanitizer build on a machine that may be busy.
PATIENCE = 30.0


def wait_until(what, predicate, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Session:
    """One client run in one pane of a tmux server of its own."""

    counter = 0

    def __init__(self, scratch, backend_args=(), client_args=None, env=None, backend=None):
        Session.counter += 1
        self.socket = "nimb-e2e-%d-%d" % (os.getpid(), Session.counter)
        self.scratch = scratch
        self.stderr_path = os.path.join(scratch, "stderr")
        self.raw_path = os.path.join(scratch, "raw")
        self.record_path = os.path.join(scratch, "record")
        self.env_path = os.path.join(scratch, "env")
        if backend is None:
            backend = [sys.executable, FAKE, "--record", self.record_path,
                       "--dump-env", self.env_path, *backend_args]
        if client_args is None:
            client_args = ["--expected-backend-version", VERSION]
        client = [CLIENT, *client_args, "--", *backend]
        exports = "".join("export %s=%s; " % (name, shlex.quote(value))
                          for name, value in (env or {}).items())
        script = ("tmux wait-for go; %s%s 2>%s; echo \"status=$?\"; stty -a"
                  % (exports, " ".join(shlex.quote(arg) for arg in client),
                     shlex.quote(self.stderr_path)))
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
                  "sh", "-c", script)
        self.tmux("set-option", "-g", "remain-on-exit", "on")
        self.tmux("pipe-pane", "-o", "cat >> " + shlex.quote(self.raw_path))
        self.tmux("wait-for", "-S", "go")

    def tmux(self, *args):
        done = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True,
                              check=False)
        if done.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), done.stderr))
        return done.stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       check=False)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J")

    def wait_for_screen(self, text):
        return wait_until(repr(text) + " on the screen", lambda: text in self.screen())

    def send_keys(self, *keys):
        self.tmux("send-keys", *keys)

    def client_pid(self):
        """The client: the one child of the pane's shell."""
        shell = self.tmux("display", "-p", "#{pane_pid}").strip()

        def child():
            done = subprocess.run(["pgrep", "-P", shell], capture_output=True, text=True,
                                  check=False)
            pids = done.stdout.split()
            return int(pids[0]) if len(pids) == 1 else None

        return wait_until("the client process", child)

    def interrupt(self):
        os.kill(self.client_pid(), signal.SIGINT)

    def finish(self):
        """Waits for the shell to end; returns (status, stderr, raw client bytes, stty)."""
        wait_until("the shell to end",
                   lambda: self.tmux("display", "-p", "#{pane_dead}").strip() == "1")
        text = self.screen()
        status = int(re.search(r"^status=(\d+)$", text, re.M).group(1))
        with open(self.stderr_path, "rb") as stream:
            stderr = stream.read().decode("utf-8", "replace")
        # pipe-pane may still be writing what the pane got last.
        raw = wait_until("the raw output", lambda: self.raw_output(), timeout=5)
        return status, stderr, raw.split(b"status=")[0], text[text.index("status="):]

    def raw_output(self):
        try:
            with open(self.raw_path, "rb") as stream:
                data = stream.read()
        except OSError:
            return None
        return data if b"status=" in data and b"eol" in data else None

    def modes(self):
        fields = self.tmux("display", "-p", " ".join("#{%s}" % flag for flag in MODE_FLAGS))
        return dict(zip(MODE_FLAGS, fields.split()))

    def record(self):
        try:
            with open(self.record_path, "rb") as stream:
                return stream.read()
        except OSError:
            return None


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="nimb-e2e-")
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            session.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self, **options):
        scratch = tempfile.mkdtemp(dir=self.scratch)
        session = Session(scratch, **options)
        self.sessions.append(session)
        return session

    def assert_ended(self, session, final_line, entered, status=1):
        """The run ended with `final_line` last on standard error (None: nothing at all) and
        `status`, and left the terminal as it found it."""
        code, stderr, raw, stty = session.finish()
        self.assertEqual(code, status, stderr)
        if final_line is None:
            self.assertEqual(stderr, "")
        else:
            self.assertTrue(stderr.endswith("\n"), stderr)
            self.assertEqual(stderr.rstrip("\n").split("\n")[-1], final_line)
        settings = set(re.split(r"[\s;]+", stty))
        self.assertIn("icanon", settings)
        self.assertIn("echo", settings)
        self.assertEqual(session.modes(), RESTORED_MODES)
        if entered:
            self.assertTrue(raw.endswith(RESTORE), raw[-80:])
        else:
            self.assertEqual(raw, b"")
        return stderr

    def test_runs_that_end_before_the_terminal_is_entered(self):
        rows = [
            ("version gate", {"client_args": ["--expected-backend-version", "0.2.0-rc.7"]},
             'nimb-tui: Zarn frontend version "0.2.0-rc.7" does not match expected backend '
             'version "0.2.0-rc.7"'),
            ("spawn failure", {"backend": [os.path.join(HERE, "no-such-backend")]},
             "nimb-tui: failed to spawn backend %s: No such file or directory (os error 2)"
             % os.path.join(HERE, "no-such-backend")),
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
                self.assert_ended(session, line, entered=False)
        # The version gate comes before the backend is started.
        self.assertIsNone(sessions[0][1].record())


class SessionTest(ClientTest):
    """Runs that get as far as the main loop."""

    # Every command the client sends at start-up, in order.
    INITIAL = ["get_messages", "get_connection_catalog", "get_model_catalog", "get_commands",
               "get_state", "get_skills"]

    def wait_running(self, session):
        """Until the main loop runs: it registers for SIGINT before it draws its first frame."""
        wait_until("the first frame", lambda: session.modes()["alternate_on"] == "1"
                   and session.screen().strip() != "")

    def command_types(self, record):
        lines = record.split(b"\n")
        types = []
        for line in lines[1:]:
            if line == b"<end of input>":
                types.append("<end of input>")
            elif line:
                types.append(json.loads(line)["type"])
        return types

    def test_clean_quit_while_idle(self):
        scratch = self.scratch
        flood = os.path.join(scratch, "flood.jsonl")
        with open(flood, "w", encoding="utf-8") as stream:
            # Finishes of a command the client never sent change nothing it shows.
            stream.write(json.dumps({"event": "rpc.command.finished",
                                     "set": {"command_id": "other-1", "command_type": "get_state"},
                                     "pad_to": 1024, "count": 300}) + "\n")
        rows = [
            ("idle", self.start()),
            ("backend still writing events", self.start(backend_args=["--script", flood])),
        ]
        for name, session in rows:
            with self.subTest(name):
                self.wait_running(session)
                session.interrupt()
                self.assert_ended(session, None, entered=True, status=0)
                record = session.record()
                self.assertTrue(record.startswith(b'{"frontend_name":"nimb-zarn-tui"'), record[:80])
                self.assertEqual(self.command_types(record),
                                 self.INITIAL + ["shutdown", "<end of input>"])

    def test_environment(self):
        bindings = {"NIMB_ZARN_TUI_BINDINGS_JSON": "{\"no.such.action\": []}"}
        rows = [
            ("mouse by default", {}, "1"),
            ("mouse off", {"NIMB_TUI_MOUSE": "off"}, "0"),
            ("mouse on with spaces", {"NIMB_TUI_MOUSE": " On "}, "1"),
            ("invalid bindings", bindings, "1"),
        ]
        sessions = [(name, env, self.start(env=env), sgr) for name, env, sgr in rows]
        for name, env, session, sgr in sessions:
            with self.subTest(name):
                self.wait_running(session)
                self.assertEqual(session.modes()["mouse_sgr_flag"], sgr)
                session.interrupt()
                code, stderr, raw, _ = session.finish()
                self.assertEqual(code, 0, stderr)
                if env is bindings:
                    self.assertTrue(stderr.startswith("Invalid keybindings; using defaults. "),
                                    stderr)
                    self.assertEqual(stderr.count("\n"), 1, stderr)
                else:
                    self.assertEqual(stderr, "")
                self.assertTrue(raw.endswith(RESTORE), raw[-80:])
                self.assertEqual(session.modes(), RESTORED_MODES)
                with open(session.env_path, encoding="utf-8") as stream:
                    self.assertNotIn("NIMB_ZARN_TUI_BINDINGS_JSON", json.load(stream))

    def test_failures_mid_session(self):
        def script(name, steps):
            path = os.path.join(self.scratch, name + ".jsonl")
            with open(path, "w", encoding="utf-8") as stream:
                stream.writelines(json.dumps(step) + "\n" for step in steps)
            return path

        after_requests = {"wait_for": "get_skills"}
        partial = [after_requests, {"sleep": 0.3},
                   {"event": "message.started", "set": {"role": "assistant"}},
                   {"event": "message.delta", "set": {"content_kind": "text", "delta": "Half an"}},
                   {"event": "message.delta", "set": {"content_kind": "text", "delta": " answer"}},
                   {"sleep": 0.3}, {"exit": 3}]
        rows = [
            ("garbage", ["--script", script("garbage", [after_requests, {"sleep": 0.3},
                                                        {"raw": "garbage\n"}])],
             r"nimb-tui: invalid UTF-8 JSON RPC object: .*", r"; abandoned queued events=\d+, "
             r"wire_bytes=\d+$"),
            ("oversized frame", ["--max-server", "4096", "--script",
                                 script("oversized", [after_requests, {"sleep": 0.3},
                                                      {"raw": "{" + " " * 5000 + "}\n"}])],
             r"nimb-tui: RPC frame exceeds the 4096-byte limit",
             r"; abandoned queued events=\d+, wire_bytes=\d+$"),
            ("crash mid-answer", ["--script", script("partial", partial)],
             r"nimb-tui: backend exited unsuccessfully with exit status: 3",
             r"^nimb-tui: backend stream ended unexpectedly; partial assistant response: "
             r"Half an answer$"),
        ]
        sessions = [(name, self.start(backend_args=args), final, notice)
                    for name, args, final, notice in rows]
        for name, session, final, notice in sessions:
            with self.subTest(name):
                code, stderr, raw, stty = session.finish()
                lines = stderr.rstrip("\n").split("\n")
                self.assertEqual(code, 1, stderr)
                self.assertRegex(lines[-1], "^" + final + "$")
                self.assertRegex(lines[0], notice)
                self.assertTrue(raw.endswith(RESTORE), raw[-80:])
                self.assertEqual(session.modes(), RESTORED_MODES)
                self.assertIn("icanon", set(re.split(r"[\s;]+", stty)))

    def test_quits_that_fail(self):
        rows = [
            ("backend that stops reading", ["--stop-reading"],
             "nimb-tui: backend exited without a successful shutdown completion event"),
            ("never acknowledges, ignores SIGTERM",
             ["--shutdown", "ignored", "--ignore-stdin-eof", "--ignore-sigterm"],
             "nimb-tui: backend exited without a successful shutdown completion event"),
        ]
        sessions = [(name, self.start(backend_args=args), line) for name, args, line in rows]
        for name, session, line in sessions:
            with self.subTest(name):
                self.wait_running(session)
                session.interrupt()
                self.assert_ended(session, line, entered=True)


def main():
    global CLIENT
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
