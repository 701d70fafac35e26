"""Runs nimb-tui in a pane of a tmux server of its own, for the whole-program tests and the
figure scripts (nimb-tui/bench/figures/).

The pane has a fixed size and runs a plain `sh -c` script: it waits until the raw output is being
kept (pipe-pane), runs the client with its standard error in a file, then writes the client's exit
status and `stty -a` to files and prints an end mark. Nothing is read off the screen that a file can
give instead, and every wait polls with a deadline.
"""

import json
import os
import re
import shlex
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_backend.py")
VERSION = "0.2.0va7"
# What the client writes last when it gives the terminal back.
RESTORE = b"\x1b[?2026l\x1b[?25h\x1b[?2004l\x1b[?1049l"
END_MARK = b"<e2e:end>"
MODE_FLAGS = ("alternate_on", "mouse_any_flag", "mouse_button_flag", "mouse_standard_flag",
              "mouse_sgr_flag", "cursor_flag")
RESTORED_MODES = {"alternate_on": "0", "mouse_any_flag": "0", "mouse_button_flag": "0",
                  "mouse_standard_flag": "0", "mouse_sgr_flag": "0", "cursor_flag": "1"}
# Variables of the caller that would change what the client does.
CLEARED_VARIABLES = ("TMUX", "TMUX_PANE", "NO_COLOR", "NIMB_TUI_MOUSE",
                     "NIMB_ZARN_TUI_BINDINGS_JSON", "NIMB_HYDRATION_PROFILE_DIR")
# Generous: under CTest the client is a sanitizer build on a machine that may be busy.
PATIENCE = float(os.environ.get("NIMB_E2E_PATIENCE", "60"))


def wait_until(what, predicate, timeout=PATIENCE, interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def read_bytes(path):
    try:
        with open(path, "rb") as stream:
            return stream.read()
    except OSError:
        return None


SGR = re.compile(r"\x1b\[([0-9;:]*)m")
# Attributes that show on a blank: underlines, reverse video, crossed out, overline.
SHOWN_ON_BLANKS = ("4", "7", "9", "53")


def sgr_state(state, parameters):
    """`state` (fg, bg, underline colour, attributes) after one SGR sequence, as tmux writes them
    in a capture: colours as their parameter strings, attributes as a sorted tuple of codes."""
    fg, bg, us, attributes = state
    attributes = set(attributes)
    codes = parameters.split(";") if parameters else ["0"]
    i = 0
    while i < len(codes):
        code = codes[i]
        if ":" in code:  # an underline style
            attributes = {a for a in attributes if a.split(":")[0] != "4"}
            if code != "4:0":
                attributes.add(code)
            i += 1
            continue
        n = int(code or "0")
        if n in (38, 48, 58):
            width = 3 if codes[i + 1] == "5" else 5
            colour = ";".join(codes[i:i + width])
            i += width
            if n == 38:
                fg = colour
            elif n == 48:
                bg = colour
            else:
                us = colour
            continue
        if n == 0:
            fg = bg = us = None
            attributes = set()
        elif 30 <= n <= 37 or 90 <= n <= 97:
            fg = code
        elif n == 39:
            fg = None
        elif 40 <= n <= 47 or 100 <= n <= 107:
            bg = code
        elif n == 49:
            bg = None
        elif n == 59:
            us = None
        elif n == 22:
            attributes -= {"1", "2"}
        elif 21 <= n <= 29 or n == 55:
            off = str(n - 20) if n != 55 else "53"
            attributes = {a for a in attributes if a.split(":")[0] != off}
        else:
            attributes.add(code)
        i += 1
    return (fg, bg, us, tuple(sorted(attributes)))


def visible_cells(capture):
    """A `capture-pane -e -N` capture as the screen looks: each line a list of (character, state)
    cells, where a blank keeps no foreground (none shows on it unless an attribute draws one) and
    the plain blanks that end a line are left out. tmux reports a line only up to its last written
    cell and an erased cell with the default foreground, so erased and written blanks that look
    alike are alike here."""
    state = (None, None, None, ())
    lines = []
    for text in capture.rstrip("\n").split("\n"):
        cells = []
        at = 0
        for match in list(SGR.finditer(text)) + [None]:
            end = match.start() if match else len(text)
            for character in text[at:end]:
                fg, bg, us, attributes = state
                shown = [a for a in attributes if a.split(":")[0] in SHOWN_ON_BLANKS]
                if character == " " and not shown:
                    fg = None
                cells.append((character, (fg, bg, us if shown else None, attributes)))
            if match:
                state = sgr_state(state, match.group(1))
                at = match.end()
        while cells and cells[-1][0] == " " and cells[-1][1] == (None, None, None, ()):
            cells.pop()
        lines.append(cells)
    while lines and not lines[-1]:
        lines.pop()
    return lines


def write_script(path, steps):
    """A fake-backend script (fake_backend.py's steps), one JSON object a line."""
    with open(path, "w", encoding="utf-8") as stream:
        stream.writelines(json.dumps(step) + "\n" for step in steps)
    return path


class Ending:
    """How one client run ended."""

    def __init__(self, status, stderr, raw, stty):
        self.status = status
        self.stderr = stderr
        self.raw = raw
        self.stty = stty

    def stderr_lines(self):
        return self.stderr.rstrip("\n").split("\n")


class Session:
    """One client run in the one pane of a tmux server of its own; `close` kills the server."""

    counter = 0

    def __init__(self, client, scratch, backend_args=(), client_args=None, env=None,
                 backend=None, width=100, height=30, stderr_to_pane=False, preferences=None,
                 home=None, tmux_options=()):
        Session.counter += 1
        self.socket = "nimb-e2e-%d-%d" % (os.getpid(), Session.counter)
        self.scratch = scratch
        # Another run's home, to start where that run left its preferences.
        self.home = home or os.path.join(scratch, "home")
        os.makedirs(self.home, exist_ok=True)
        self.preferences_path = os.path.join(self.home, ".nimb", "tui.json")
        if preferences is not None:
            os.makedirs(os.path.dirname(self.preferences_path))
            with open(self.preferences_path, "w", encoding="utf-8") as stream:
                json.dump(preferences, stream)
        self.paths = {name: os.path.join(scratch, name)
                      for name in ("stderr", "raw", "record", "env", "status", "stty", "pid")}
        self.record_path = self.paths["record"]
        self.env_path = self.paths["env"]
        if backend is None:
            backend = [sys.executable, FAKE, "--record", self.record_path,
                       "--dump-env", self.env_path, *backend_args]
        if client_args is None:
            client_args = ["--expected-backend-version", VERSION]
        command = " ".join(shlex.quote(arg) for arg in [client, *client_args, "--", *backend])
        exports = "".join("export %s=%s; " % (name, shlex.quote(value))
                          for name, value in (env or {}).items())
        q = {name: shlex.quote(path) for name, path in self.paths.items()}
        # The inner shell writes its process id and becomes the client, so the id is the client's.
        # Standard error goes to its file, or with `stderr_to_pane` to the pane like the output.
        script = ("tmux wait-for go; %s"
                  "sh -c 'echo $$ > \"$1\"; shift; exec \"$@\"' sh %s %s %s; "
                  "echo $? > %s; stty -a > %s; printf '%s'; exec tmux wait-for never"
                  % (exports, q["pid"], command, "" if stderr_to_pane else "2>" + q["stderr"],
                     q["status"], q["stty"],
                     END_MARK.decode()))
        server_env = {name: value for name, value in os.environ.items()
                      if name not in CLEARED_VARIABLES}
        server_env["HOME"] = self.home
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                  "sh", "-c", script, env=server_env)
        self.socket_path = self.tmux("display", "-p", "#{socket_path}").strip()
        self.tmux("pipe-pane", "-o", "cat >> " + q["raw"])
        # Server options (name, value), in force before the client starts.
        for name, value in tmux_options:
            self.tmux("set-option", "-s", name, value)
        # The moment the script is let go: the client starts now.
        self.launched = time.monotonic()
        self.tmux("wait-for", "-S", "go")

    def tmux(self, *args, env=None):
        done = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True,
                              check=False, env=env)
        if done.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), done.stderr))
        return done.stdout

    def close(self):
        """Kills the server and removes its socket, which the server leaves behind."""
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       check=False)
        try:
            os.unlink(self.socket_path)
        except OSError:
            pass

    # The screen.

    def screen(self):
        """The text of the screen, each line without its trailing blanks: tmux keeps a line only
        up to its last written cell, so blanks the client erased and blanks it wrote differ there
        though the screen shows the same."""
        text = self.tmux("capture-pane", "-p", "-J")
        return "\n".join(line.rstrip(" ") for line in text.split("\n"))

    def coloured_screen(self):
        """The screen as it looks, colours and attributes included (see `visible_cells`)."""
        return visible_cells(self.tmux("capture-pane", "-p", "-e", "-N"))

    def wait_for_screen(self, text, timeout=PATIENCE):
        """Until `text` is on the screen; returns the screen."""

        last = [""]

        def shown():
            last[0] = self.screen()
            return last[0] if text in last[0] else None

        try:
            return wait_until(repr(text) + " on the screen", shown, timeout)
        except AssertionError as error:
            raise AssertionError("%s; the screen:\n%s" % (error, last[0])) from None

    def press_until_shown(self, key, text, attempts=3, timeout=10):
        """Presses `key` until `text` is on the screen. Right after an answer its last events are
        still arriving, and a key read while one of them is still to be applied is refused, since
        the state it was pressed in has changed."""
        for attempt in range(attempts):
            self.send_keys(key)
            try:
                return self.wait_for_screen(text, timeout)
            except AssertionError:
                if attempt == attempts - 1:
                    raise
        return None

    def wait_for_screen_without(self, text, timeout=PATIENCE):
        return wait_until(repr(text) + " gone from the screen", lambda: text not in self.screen(),
                          timeout)

    def send_keys(self, *keys):
        self.tmux("send-keys", *keys)

    def send_text(self, text):
        self.tmux("send-keys", "-l", text)

    def resize(self, width, height):
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def size(self):
        width, height = self.tmux("display", "-p", "#{pane_width} #{pane_height}").split()
        return int(width), int(height)

    def cursor(self):
        """The cursor's column and row."""
        column, row = self.tmux("display", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(column), int(row)

    def modes(self):
        fields = self.tmux("display", "-p", " ".join("#{%s}" % flag for flag in MODE_FLAGS))
        return dict(zip(MODE_FLAGS, fields.split()))

    def wait_running(self):
        """Until the client has drawn its first frame on the alternate screen."""
        wait_until("the first frame", lambda: self.modes()["alternate_on"] == "1"
                   and self.screen().strip() != "")

    # The client process.

    def client_pid(self):
        text = wait_until("the client's process id",
                          lambda: (read_bytes(self.paths["pid"]) or b"").strip())
        return int(text)

    def interrupt(self):
        os.kill(self.client_pid(), signal.SIGINT)

    def finish(self, timeout=PATIENCE):
        """Waits until the client has ended and the script has written what it found, and returns
        the `Ending`: the raw bytes are the client's own output, up to the end mark. The script's
        shell stays (a dead pane would lose its modes), so the pane's modes are still the ones the
        client left."""
        raw = wait_until("the client to end", lambda: END_MARK in self.raw_output()
                         and self.raw_output(), timeout)
        status = int(read_bytes(self.paths["status"]))
        stty = read_bytes(self.paths["stty"]).decode()
        stderr = (read_bytes(self.paths["stderr"]) or b"").decode("utf-8", "replace")
        return Ending(status, stderr, raw[:raw.index(END_MARK)], stty)

    def raw_output(self):
        return read_bytes(self.paths["raw"]) or b""

    def record(self):
        return read_bytes(self.record_path)

    def commands(self):
        """What the backend received after the handshake, decoded, and "<end of input>" last once
        the client closed its standard input."""
        record = self.record() or b""
        commands = []
        for line in record.split(b"\n")[1:]:
            if line == b"<end of input>":
                commands.append(line.decode())
            elif line:
                commands.append(json.loads(line))
        return commands

    def command_types(self):
        return [command if isinstance(command, str) else command["type"]
                for command in self.commands()]
