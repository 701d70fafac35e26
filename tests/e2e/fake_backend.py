#!/usr/bin/env python3
"""A scripted stand-in for the agent backend, for the client's whole-program and transport tests.

It reads the handshake request, answers it as told, then plays a JSONL script of frames while a
reader thread records every line received and answers each command by its type. Event frames are
taken from the recorded session (nimb-protocol/tests/streams/session.jsonl), so what it writes is
what a real backend writes.

Script steps, one JSON object per line (with --script-until-eof the script stops where the end of
input finds it):
  {"session": true}                       every event of the recorded session, in order
  {"event": "message.delta", "set": {..}, "pad_to": N, "count": N, "rate": R}
                                          the session's first event of that type, members replaced,
                                          padded with trailing spaces to N bytes, N times in one burst
                                          (or R a second, when a rate is given); with
                                          "numbered": true, "{n}" in a text member becomes the
                                          frame's number, from 1; with "until": "type" it stops
                                          once a command of that type was received
  {"stream": [{"event": "type", "set": {..}}, ..], "rate": R}
                                          those events in order, each the session's first of its
                                          type with members replaced, R a second; "until" as above
  {"delta_bytes": N, "count": N}          a message.delta frame of exactly N bytes, N times
  {"frame": {..}}                         that object, compact
  {"raw": "text"} / {"raw_hex": "0a0b"}   those bytes exactly, no line feed added
  {"split": {..}, "at": K, "pause": S}    a frame written in two pieces cut at byte K
  {"sleep": S}                            a pause of S seconds
  {"wait_for": "type"}                    waits until a command of that type was received
  {"finish_prompt": true}                 the finish of the latest prompt (see --hold-prompts)
  {"stderr": "text"} / {"stderr_bytes": N}
                                          text, or N bytes of a repeating pattern, to standard error
  {"close_stdout": true}                  ends standard output, the process goes on
  {"stamp": "path"}                       writes the monotonic clock's seconds to that file
  {"exit": CODE}                          ends the process at once

With --demo it answers like a small backend instead: each request with the recorded session's reply
to a command of that type, a prompt with a streamed Markdown answer, and any other command with its
start and finish. A prompt that mentions "tool" runs a `bash` tool that needs approval first (in
the yolo permission mode it runs at once), and one that mentions "trust" asks whether to trust the
project (the working directory); each waits for the answer. One that mentions "write" rewrites a
file with the `write` tool, and one that mentions "wait" holds its run open until it is steered or
cancelled. A run acts on an answer (an approval, a trust answer, the cancel of its prompt) only
once the answer's own reply is written. Steering and follow-up messages are queued as a backend
queues them, and a run takes them only from the queue: a steer queued while a run waits is taken
into it; once a run's own work is done, any steer still queued and then the follow-ups are taken,
one turn each. The demo's models, saved sessions (one with several pages of history), session tree,
commands, project and permission mode are demo_world.py's.
"""

import argparse
import json
import os
import signal
import sys
import threading
import time

from demo_world import DemoRefusal, DemoWorld

SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "nimb-protocol",
                       "tests", "streams", "session.jsonl")
TIMESTAMP = "2026-11-03T09:15:00.000Z"
# The error text of a prompt that was cancelled.
CANCELLED = "RPC command cancelled: user"


DEMO_ANSWER = ("## Demo answer\n\n"
               "This is the **demo backend**: it answers every prompt with this text.\n\n"
               "- Markdown renders as it streams in\n"
               "- code blocks are highlighted:\n\n"
               "```python\nprint(\"hello\")\n```\n\n"
               "| Key | Does |\n|---|---|\n| Enter | sends a prompt |\n"
               "| Ctrl-C | cancels a run, or quits |\n\n"
               "Quit with Ctrl-C.")


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def load_session():
    with open(SESSION, encoding="utf-8") as stream:
        lines = [json.loads(line) for line in stream if line.strip()]
    handshake = [event for event in lines if event["type"].startswith("rpc.handshake.")]
    events = [event for event in lines if not event["type"].startswith("rpc.handshake.")]
    return handshake[0], events


class Backend:
    def __init__(self, options):
        self.options = options
        self.accepted, self.events = load_session()
        self.out = sys.stdout.buffer
        self.out_lock = threading.Lock()
        self.received = threading.Condition()
        self.received_types = []
        self.received_commands = []
        # How many of received_commands have their reply written: what a demo run may act on.
        self.replied = 0
        self.stdin_ended = False
        self.demo_runs = 0
        self.demo_threads = []
        self.demo_queue = {"steering": [], "follow_up": []}
        self.demo_queue_revision = 0
        self.demo_entries = 0
        self.world = DemoWorld(self.template)
        self.record = open(options.record, "ab", buffering=0) if options.record else None

    # Output.

    def write_raw(self, data):
        with self.out_lock:
            try:
                self.out.write(data)
                self.out.flush()
            except (BrokenPipeError, ValueError):
                pass

    def write_event(self, event, pad_to=None):
        body = compact(event).encode()
        if pad_to is not None:
            body += b" " * max(0, pad_to - len(body))
        self.write_raw(body + b"\n")

    def template(self, event_type):
        for event in self.events:
            if event["type"] == event_type:
                return dict(event)
        raise SystemExit("fake backend: no session event of type " + event_type)

    def delta_of_size(self, size):
        event = self.template("message.delta")
        event["delta"] = ""
        base = len(compact(event).encode())
        if size < base:
            raise SystemExit("fake backend: a message.delta frame takes at least %d bytes" % base)
        event["delta"] = "x" * (size - base)
        return event

    # Handshake.

    def handshake(self):
        mode = self.options.handshake
        if mode in ("accept", "reject", "non-json", "oversized"):
            self.read_line()
        while self.options.hold_handshake and not os.path.exists(self.options.hold_handshake):
            time.sleep(0.01)
        if mode == "accept":
            reply = dict(self.accepted)
            reply["backend_package_version"] = self.options.version
            reply["limits"] = {"max_client_frame_bytes": self.options.max_client,
                               "max_server_frame_bytes": self.options.max_server}
            self.write_event(reply)
        elif mode == "reject":
            self.write_event({"backend_package_version": self.options.version,
                              "code": self.options.reject_code,
                              "message": self.options.reject_message,
                              "type": "rpc.handshake.rejected"})
        elif mode == "non-json":
            self.write_raw(b"this is not JSON\n")
        elif mode == "oversized":
            self.write_raw(b"{" + b" " * 65536 + b"}\n")
        elif mode == "silent-exit":
            sys.exit(self.options.exit_code)
        elif mode == "silent":
            self.hang()

    # Input.

    def read_line(self):
        line = sys.stdin.buffer.readline()
        if self.record is not None and line:
            self.record.write(line if line.endswith(b"\n") else line + b"\n")
        if not line and self.record is not None:
            self.record.write(b"<end of input>\n")
        return line

    def serve_commands(self):
        while True:
            line = self.read_line()
            if not line:
                with self.received:
                    self.stdin_ended = True
                    self.received.notify_all()
                return
            try:
                command = json.loads(line)
                command_type, command_id = command["type"], command["id"]
            except (ValueError, KeyError, TypeError):
                continue
            with self.received:
                self.received_types.append(command_type)
                self.received_commands.append(command)
                self.received.notify_all()
            self.reply(command_type, command_id)
            # A backend acts on a command only once it has taken it in: a run waiting for an
            # answer sees it after its reply, never while the reply is still being written.
            with self.received:
                self.replied += 1
                self.received.notify_all()
            if self.options.stamp_replies:
                with open(self.options.stamp_replies, "a", encoding="utf-8") as stream:
                    stream.write("%r %s\n" % (time.monotonic(), command_type))
            if command_type == self.options.stop_reading_after:
                return

    def reply(self, command_type, command_id):
        if self.options.hold_reply:
            held_type, marker = self.options.hold_reply.split("=", 1)
            # Every later reply waits too: they come in the order of the commands.
            while command_type == held_type and not os.path.exists(marker):
                time.sleep(0.01)
        if command_type == "prompt" and self.options.hold_prompts:
            # Started only: the prompt runs until a script step finishes it.
            self.write_event(self.command_event("rpc.command.started", command_id, command_type))
            return
        if self.options.demo and command_type != "shutdown":
            self.demo_reply(command_type, command_id)
            return
        if command_type == "shutdown":
            outcome = self.options.shutdown
        else:
            outcome = "ignored" if self.options.no_replies else "ok"
        if outcome != "ignored":
            started = self.template("rpc.command.started")
            started.update(command_id=command_id, command_type=command_type, timestamp=TIMESTAMP)
            finished = self.template("rpc.command.finished")
            finished.update(command_id=command_id, command_type=command_type, timestamp=TIMESTAMP,
                            ok=outcome == "ok",
                            error=None if outcome == "ok" else "shutdown failed")
            self.write_event(started)
            self.write_event(finished)
        if command_type == "shutdown":
            if self.options.after_shutdown == "exit":
                self.finish()
            if self.options.after_shutdown == "hang":
                self.hang()

    # Demo.

    def command_event(self, event_type, command_id, command_type, **members):
        event = self.template(event_type)
        event.update(command_id=command_id, command_type=command_type, timestamp=TIMESTAMP,
                     **members)
        return event

    def recorded_reply(self, command_type):
        """The recorded session's reply to a command of this type, if it has one."""
        command_ids = {event["command_id"] for event in self.events
                       if event["type"] == "rpc.command.started"
                       and event["command_type"] == command_type}
        for event in self.events:
            if event["type"] not in ("rpc.command.started", "rpc.command.finished") \
                    and event.get("command_id") in command_ids:
                return dict(event)
        return None

    def demo_reply(self, command_type, command_id):
        self.write_event(self.command_event("rpc.command.started", command_id, command_type))
        if command_type in ("steer", "follow_up"):
            self.demo_enqueue("steering" if command_type == "steer" else "follow_up",
                              self.received_commands[-1].get("content", ""), command_id)
        elif command_type == "prompt":
            # The run waits for answers that arrive as further commands: it has its own thread.
            prompt = self.received_commands[-1].get("prompt", "")
            run = threading.Thread(target=self.demo_run, args=(prompt, command_id), daemon=True)
            self.demo_threads.append(run)
            run.start()
            return
        elif command_type == "get_queue_state":
            with self.received:
                self.write_queue(command_id, changed=False)
        else:
            try:
                world_reply = self.world.reply(self.received_commands[-1], command_id)
            except DemoRefusal as refusal:
                self.write_event(self.command_event("rpc.command.finished", command_id,
                                                    command_type, ok=False, error=str(refusal)))
                return
            if world_reply is None:
                reply = self.recorded_reply(command_type)
                world_reply = [] if reply is None else [
                    dict(reply, command_id=command_id, timestamp=TIMESTAMP)]
            for event in world_reply:
                self.write_event(event)
        self.write_event(self.command_event("rpc.command.finished", command_id, command_type,
                                            ok=True, error=None))

    def demo_run(self, prompt, command_id):
        self.demo_runs += 1
        turn = {"timestamp": TIMESTAMP, "turn": 1}
        started = self.template("agent.started")
        started.update(timestamp=TIMESTAMP, message_entry_id=self.entry_id())
        self.write_event(started)
        self.write_event(dict(self.template("turn.started"), **turn))
        lowered = prompt.lower()
        if "tool" in lowered:
            answer = self.demo_tool("demo-call-%d" % self.demo_runs)
        elif "trust" in lowered:
            answer = self.demo_trust("demo-trust-%d" % self.demo_runs)
        elif "write" in lowered:
            answer = self.demo_write("demo-call-%d" % self.demo_runs)
        elif "wait" in lowered:
            answer = self.demo_wait(turn, command_id)
            if answer == CANCELLED:
                self.write_event(self.command_event("rpc.command.finished", command_id, "prompt",
                                                    ok=False, error=CANCELLED))
                return
        else:
            answer = DEMO_ANSWER
        if answer is not None:
            self.demo_message(answer, turn)
        self.write_event(dict(self.template("turn.completed"), **turn))
        turns = 1
        # What was queued during the run is taken one a turn once its own work is done, steers
        # before follow-ups: a steer left in the queue would never be answered.
        while True:
            if (steer := self.demo_dequeue("steering")) is not None:
                answer = "Steered: " + steer
            elif (follow_up := self.demo_dequeue("follow_up")) is not None:
                answer = "Follow-up done: " + follow_up
            else:
                break
            turns += 1
            turn = {"timestamp": TIMESTAMP, "turn": turns}
            self.write_event(dict(self.template("turn.started"), **turn))
            self.demo_message(answer, turn)
            self.write_event(dict(self.template("turn.completed"), **turn))
        finished = self.template("agent.completed")
        finished.update(timestamp=TIMESTAMP, turns=turns)
        self.write_event(finished)
        self.write_event(self.command_event("rpc.command.finished", command_id, "prompt",
                                            ok=True, error=None))

    def demo_message(self, answer, turn):
        self.write_event(dict(self.template("message.started"), **turn))
        delta = dict(self.template("message.delta"), content_kind="text", **turn)
        for start in range(0, len(answer), 12):
            self.write_event(dict(delta, delta=answer[start:start + 12]))
            time.sleep(self.options.demo_pace)
        completed = dict(self.template("message.completed"), content=answer,
                         message_entry_id=self.entry_id(),
                         finish_reason="stop", tool_calls=[], **turn)
        self.write_event(completed)

    def replied_command(self, command_type, member, value):
        """The first replied command of that type whose member holds the value, or None; the
        caller holds self.received."""
        for command in self.received_commands[:self.replied]:
            if command.get("type") == command_type and command.get(member) == value:
                return command
        return None

    def wait_for_command(self, command_type, member, value):
        """The first replied command of that type whose member holds the value; None once input
        ends."""
        with self.received:
            self.received.wait_for(
                lambda: self.replied_command(command_type, member, value) is not None
                or self.stdin_ended)
            return self.replied_command(command_type, member, value)

    def demo_tool(self, call_id):
        call = {"call_id": call_id, "name": "bash", "arguments": {"command": "make test"},
                "timestamp": TIMESTAMP}
        self.write_event(dict(self.template("tool.call"), **call))
        # The mode the permissions report is the one a call is held to: yolo asks nothing.
        if self.world.permission_mode != "yolo":
            self.write_event(dict(self.template("tool.approval.requested"), safety="command",
                                  **call))
            answer = self.wait_for_command("approval", "call_id", call_id)
            if answer is None:
                return None
            self.write_event(dict(self.template("tool.approval.resolved"), call_id=call_id,
                                  name="bash", approved=answer["approved"],
                                  reason=answer.get("reason"), timestamp=TIMESTAMP))
            if not answer["approved"]:
                return "The tool call was denied, so nothing ran."
        self.write_event(dict(self.template("tool.execution.started"), **call))
        ended = dict(self.template("tool.execution.ended"), call_id=call_id, name="bash",
                     message_entry_id=self.entry_id(),
                     output="running 12 tests\n100% tests passed\n", timestamp=TIMESTAMP)
        self.write_event(ended)
        self.write_event(dict(ended, type="tool.result"))
        return "The tests pass."

    def demo_write(self, call_id):
        before = "".join("Step %d: as planned.\n" % n for n in range(1, 41))
        after = "".join("Step %d: %s\n" % (n, "revised." if 3 <= n <= 32 else "as planned.")
                        for n in range(1, 41))
        call = {"call_id": call_id, "name": "write",
                "arguments": {"path": "notes/plan.md", "content": after}, "timestamp": TIMESTAMP}
        self.write_event(dict(self.template("tool.call"), **call))
        self.write_event(dict(self.template("tool.execution.started"), **call))
        ended = dict(self.template("tool.execution.ended"), call_id=call_id, name="write",
                     message_entry_id=self.entry_id(),
                     output="Wrote notes/plan.md", before_text=before, created=False,
                     timestamp=TIMESTAMP)
        self.write_event(ended)
        self.write_event(dict(ended, type="tool.result"))
        return "The plan is revised."

    def demo_wait(self, turn, prompt_id):
        """Holds the run until a steer is queued (taken in as the next step) or the prompt is
        cancelled; CANCELLED for a cancel, None once input ends."""
        self.demo_message("Working on it; steer me or queue a follow-up.", turn)
        call_id = "demo-wait-%d" % self.demo_runs
        call = {"call_id": call_id, "name": "bash", "arguments": {"command": "sleep 30"},
                "timestamp": TIMESTAMP}
        self.write_event(dict(self.template("tool.call"), **call))
        self.write_event(dict(self.template("tool.execution.started"), **call))

        def cancelled():
            return self.replied_command("cancel", "target_id", prompt_id) is not None

        # The queue owns a steer: the run takes it from there, so that it is answered and
        # injected once. A cancel ends the run at once and leaves the queue as it stands.
        with self.received:
            self.received.wait_for(
                lambda: cancelled() or self.demo_queue["steering"] or self.stdin_ended)
            if cancelled():
                return CANCELLED
            if not self.demo_queue["steering"]:
                return None
            # Still under the lock that saw the steer: nothing else can take it before the
            # tool it interrupts has ended.
            ended = dict(self.template("tool.execution.ended"), call_id=call_id, name="bash",
                         message_entry_id=self.entry_id(), output="", timestamp=TIMESTAMP)
            self.write_event(ended)
            self.write_event(dict(ended, type="tool.result"))
            return "Steered: " + self.demo_dequeue("steering")

    def demo_enqueue(self, kind, content, command_id):
        with self.received:
            self.demo_queue[kind].append(content)
            self.write_queue(command_id)
            self.received.notify_all()

    def demo_dequeue(self, kind):
        """The oldest queued message of that kind, injected into the conversation; None if none."""
        with self.received:
            if not self.demo_queue[kind]:
                return None
            content = self.demo_queue[kind].pop(0)
            self.write_queue(None)
        self.write_event({"content": content, "kind": kind, "message_entry_id": self.entry_id(),
                          "skill_invocation": None, "timestamp": TIMESTAMP,
                          "type": "queue.message.injected"})
        return content

    def entry_id(self):
        """A fresh persisted entry id: each message the demo keeps is an entry of its own."""
        self.demo_entries += 1
        return "demo-entry-%d" % self.demo_entries

    def write_queue(self, command_id, changed=True):
        """The queue's state; its token names the revision, which only a change moves on."""
        if changed:
            self.demo_queue_revision += 1
        self.write_event({"command_id": command_id, "follow_up": list(self.demo_queue["follow_up"]),
                          "follow_up_mode": "one_at_a_time",
                          "steering": list(self.demo_queue["steering"]),
                          "steering_mode": "one_at_a_time", "timestamp": TIMESTAMP,
                          "token": "demo-rev-%d" % self.demo_queue_revision,
                          "type": "queue.updated"})

    def demo_trust(self, request_id):
        request = {"request_id": request_id, "project_path": self.world.project,
                   "timestamp": TIMESTAMP}
        self.write_event(dict(self.template("trust.requested"), **request))
        answer = self.wait_for_command("trust", "request_id", request_id)
        if answer is None:
            return None
        self.write_event(dict(self.template("trust.resolved"), trusted=answer["trusted"],
                              reason=answer.get("reason"), **request))
        return "The project is trusted." if answer["trusted"] else "The project stays untrusted."

    # Script.

    def run_script(self, path):
        with open(path, encoding="utf-8") as stream:
            steps = [json.loads(line) for line in stream if line.strip()]
        for step in steps:
            if self.input_over():
                return
            self.run_step(step)

    def step_stopped(self, step):
        """Whether a command of the step's "until" type has arrived."""
        with self.received:
            return "until" in step and step["until"] in self.received_types

    def input_over(self):
        with self.received:
            return self.stdin_ended and self.options.script_until_eof

    def run_step(self, step):
        count = step.get("count", 1)
        if "session" in step:
            for event in self.events:
                self.write_event(event)
        elif "event" in step:
            event = self.template(step["event"])
            event.update(step.get("set", {}))
            start = time.monotonic()
            for index in range(count):
                if self.input_over() or self.step_stopped(step):
                    return
                if "rate" in step:
                    time.sleep(max(0.0, start + index / step["rate"] - time.monotonic()))
                if step.get("numbered"):
                    numbered = {name: value.replace("{n}", str(index + 1))
                                if isinstance(value, str) else value
                                for name, value in event.items()}
                    self.write_event(numbered, step.get("pad_to"))
                else:
                    self.write_event(event, step.get("pad_to"))
        elif "stream" in step:
            start = time.monotonic()
            for index, item in enumerate(step["stream"]):
                if self.input_over() or self.step_stopped(step):
                    return
                time.sleep(max(0.0, start + index / step["rate"] - time.monotonic()))
                event = self.template(item["event"])
                event.update(item.get("set", {}))
                self.write_event(event)
        elif "delta_bytes" in step:
            event = self.delta_of_size(step["delta_bytes"])
            for _ in range(count):
                self.write_event(event)
        elif "frame" in step:
            self.write_event(step["frame"])
        elif "raw" in step:
            self.write_raw(step["raw"].encode())
        elif "raw_hex" in step:
            self.write_raw(bytes.fromhex(step["raw_hex"]))
        elif "split" in step:
            body = compact(step["split"]).encode() + b"\n"
            self.write_raw(body[:step["at"]])
            time.sleep(step.get("pause", 0.05))
            self.write_raw(body[step["at"]:])
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "finish_prompt" in step:
            with self.received:
                prompts = [c for c in self.received_commands if c.get("type") == "prompt"]
            self.write_event(self.command_event("rpc.command.finished", prompts[-1]["id"],
                                                "prompt", ok=True, error=None))
        elif "wait_for" in step:
            with self.received:
                self.received.wait_for(lambda: step["wait_for"] in self.received_types)
        elif "stderr" in step:
            sys.stderr.buffer.write(step["stderr"].encode())
            sys.stderr.buffer.flush()
        elif "stderr_bytes" in step:
            pattern = bytes(range(256))
            data = (pattern * (step["stderr_bytes"] // 256 + 1))[:step["stderr_bytes"]]
            sys.stderr.buffer.write(data)
            sys.stderr.buffer.flush()
        elif "stamp" in step:
            with open(step["stamp"], "w", encoding="utf-8") as stream:
                stream.write(repr(time.monotonic()))
        elif "close_stdout" in step:
            with self.out_lock:
                self.out.close()
                os.close(1)
        elif "exit" in step:
            self.finish(step["exit"])
        else:
            raise SystemExit("fake backend: unknown script step " + compact(step))

    # Lifetime.

    def hang(self):
        while True:
            time.sleep(3600)

    def finish(self, code=None):
        with self.out_lock:
            try:
                self.out.flush()
            except (BrokenPipeError, ValueError):
                pass
        os._exit(self.options.exit_code if code is None else code)

    def run(self):
        if self.options.dump_env:
            with open(self.options.dump_env, "w", encoding="utf-8") as stream:
                json.dump(dict(os.environ), stream, sort_keys=True)
        if self.options.pid_file:
            with open(self.options.pid_file, "w", encoding="utf-8") as stream:
                stream.write(str(os.getpid()))
        if self.options.ignore_sigterm:
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
        for name in self.options.ignore_signal:
            signal.signal(getattr(signal, "SIG" + name), signal.SIG_IGN)
        self.handshake()
        if self.options.stamp_handshake:
            with open(self.options.stamp_handshake, "w", encoding="utf-8") as stream:
                stream.write(repr(time.monotonic()))
        if not self.options.stop_reading:
            threading.Thread(target=self.serve_commands, daemon=True).start()
        if self.options.script:
            self.run_script(self.options.script)
        if self.options.stop_reading or self.options.ignore_stdin_eof:
            self.hang()
        if self.options.stop_reading_after:
            with self.received:
                self.received.wait_for(
                    lambda: self.options.stop_reading_after in self.received_types)
            self.hang()
        with self.received:
            self.received.wait_for(lambda: self.stdin_ended)
        # A run still streaming finishes first; one waiting for an answer ends with the input.
        for run in self.demo_threads:
            run.join()
        time.sleep(self.options.exit_delay)
        self.finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--handshake", default="accept",
                        choices=["accept", "reject", "non-json", "oversized", "silent-exit",
                                 "silent"])
    parser.add_argument("--version", default="0.2.0va7", help="backend_package_version to report")
    parser.add_argument("--max-client", type=int, default=1048576)
    parser.add_argument("--max-server", type=int, default=8388608)
    parser.add_argument("--reject-code", default="unsupported_capability")
    parser.add_argument("--reject-message", default="frontend not supported")
    parser.add_argument("--script", help="JSONL script played after the handshake")
    parser.add_argument("--script-until-eof", action="store_true",
                        help="stop the script when the input ends")
    parser.add_argument("--record", help="file that receives every line read from stdin")
    parser.add_argument("--shutdown", default="ok", choices=["ok", "failed", "ignored"])
    parser.add_argument("--after-shutdown", default="drain", choices=["drain", "exit", "hang"],
                        help="after answering shutdown: read to the end of input, then exit (drain),"
                             " exit at once, or neither")
    parser.add_argument("--no-replies", action="store_true",
                        help="answer no command but shutdown")
    parser.add_argument("--exit-code", type=int, default=0)
    parser.add_argument("--exit-delay", type=float, default=0.0,
                        help="seconds between the end of input and the exit")
    parser.add_argument("--ignore-stdin-eof", action="store_true")
    parser.add_argument("--ignore-sigterm", action="store_true")
    parser.add_argument("--ignore-signal", action="append", default=[],
                        choices=["INT", "HUP", "QUIT"],
                        help="a further signal to ignore, as a process that outlives its client")
    parser.add_argument("--stop-reading", action="store_true",
                        help="read nothing after the handshake request")
    parser.add_argument("--stop-reading-after", metavar="TYPE",
                        help="read nothing more once a command of that type was read")
    parser.add_argument("--hold-prompts", action="store_true",
                        help="answer a prompt with its start only (a finish_prompt step ends it)")
    parser.add_argument("--hold-handshake", metavar="PATH",
                        help="answer the handshake only once the file PATH exists")
    parser.add_argument("--hold-reply", metavar="TYPE=PATH",
                        help="answer a command of that type only once the file PATH exists")
    parser.add_argument("--demo", action="store_true",
                        help="answer requests, prompts and other commands like a small backend")
    parser.add_argument("--stamp-handshake",
                        help="file that receives the monotonic clock's seconds once the handshake"
                             " answer is written")
    parser.add_argument("--stamp-replies",
                        help="file that receives a line of the monotonic clock's seconds and the"
                             " command's type once the reply to each command is written")
    parser.add_argument("--demo-pace", type=float, default=0.02,
                        help="seconds between the demo answer's deltas")
    parser.add_argument("--dump-env", help="file that receives the environment as JSON")
    parser.add_argument("--pid-file", help="file that receives the process id")
    Backend(parser.parse_args()).run()


if __name__ == "__main__":
    main()
