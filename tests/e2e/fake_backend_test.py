#!/usr/bin/env python3
"""The fake backend's own test: every frame it writes, scripted or generated, passes the live-event
document (its handshake reply the handshake document), and it records what it reads."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from jsonschema import Draft202012Validator

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_backend.py")
SCHEMAS = os.path.join(HERE, "..", "..", "nimb-protocol", "schemas")
REQUEST = (b'{"frontend_name":"nimb-zarn-tui","frontend_version":"0.2.0va7",'
           b'"required_capabilities":[],"supported_capabilities":[],'
           b'"type":"rpc.handshake.request"}\n')


def validator(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as stream:
        return Draft202012Validator(json.load(stream))


LIVE_EVENT = validator("live_event.json")
HANDSHAKE = validator("handshake_response.json")


def release_once_read(record, line, released, stop):
    """Creates the file released once the fake's record holds the line (or stop is set)."""
    while not stop.is_set():
        try:
            with open(record, "rb") as stream:
                if line in stream.read():
                    break
        except FileNotFoundError:
            pass
        time.sleep(0.005)
    with open(released, "w", encoding="utf-8"):
        pass


class FakeBackendTest(unittest.TestCase):
    def run_fake(self, args, stdin, script=None, held=None):
        """The fake's run on that input. With held, one command line of stdin, replies to commands
        of its type wait until the fake has read that line: whatever would act on the command
        before its reply is written has the time of the hold to do so."""
        with tempfile.TemporaryDirectory() as scratch:
            record = os.path.join(scratch, "record")
            command = [sys.executable, FAKE, "--record", record, *args]
            if script is not None:
                path = os.path.join(scratch, "script.jsonl")
                with open(path, "w", encoding="utf-8") as stream:
                    stream.writelines(json.dumps(step) + "\n" for step in script)
                command += ["--script", path]
            stop = threading.Event()
            if held is not None:
                released = os.path.join(scratch, "released")
                command += ["--hold-reply", "%s=%s" % (json.loads(held)["type"], released)]
                releaser = threading.Thread(target=release_once_read,
                                            args=(record, held, released, stop))
                releaser.start()
            try:
                done = subprocess.run(command, input=stdin, capture_output=True, timeout=60,
                                      check=False)
            finally:
                stop.set()
                if held is not None:
                    releaser.join()
            with open(record, "rb") as stream:
                return done, stream.read()

    def assert_frames_valid(self, stdout):
        lines = stdout.split(b"\n")
        self.assertEqual(lines[-1], b"", "output ends with a line feed")
        reply = json.loads(lines[0])
        HANDSHAKE.validate(reply)
        events = [json.loads(line) for line in lines[1:-1]]
        for event in events:
            LIVE_EVENT.validate(event)
        return reply, events

    def test_scripted_frames_are_valid_events(self):
        script = [
            {"session": True},
            {"event": "message.delta", "set": {"delta": "hello"}, "pad_to": 400, "count": 3},
            {"delta_bytes": 200, "count": 2},
            {"split": {"content_index": 0, "content_kind": "text", "delta": "cut",
                       "role": "assistant", "timestamp": "2026-11-03T09:15:00.000Z",
                       "turn": 1, "type": "message.delta"}, "at": 7, "pause": 0.01},
            {"event": "message.delta", "set": {"delta": "number {n}"}, "count": 2,
             "numbered": True, "rate": 1000},
            {"stream": [{"event": "message.started", "set": {"turn": 7}},
                        {"event": "message.delta", "set": {"delta": "paced", "turn": 7}},
                        {"event": "message.completed",
                         "set": {"content": "paced", "tool_calls": [], "turn": 7}}],
             "rate": 1000},
            {"stderr": "noise\n"},
        ]
        done, _ = self.run_fake(["--max-server", "4096"], REQUEST, script)
        self.assertEqual(done.returncode, 0, done.stderr)
        reply, events = self.assert_frames_valid(done.stdout)
        self.assertEqual(reply["limits"]["max_server_frame_bytes"], 4096)
        self.assertGreater(len(events), 300)
        padded = [line for line in done.stdout.split(b"\n") if b'"hello"' in line]
        self.assertEqual([len(line) for line in padded], [400, 400, 400])
        sized = [line for line in done.stdout.split(b"\n") if b"xxxx" in line]
        self.assertEqual([len(line) for line in sized], [200, 200])
        self.assertEqual([e["delta"] for e in events if e.get("delta", "").startswith("number ")],
                         ["number 1", "number 2"])
        self.assertEqual([e["type"] for e in events if e.get("turn") == 7],
                         ["message.started", "message.delta", "message.completed"])
        self.assertEqual(done.stderr, b"noise\n")

    def test_generated_replies_are_valid_and_echo_the_id(self):
        commands = (b'{"id":"get_state-1","type":"get_state"}\n'
                    b'{"id":"zarn-tui-shutdown","type":"shutdown"}\n')
        for outcome, ok in (("ok", True), ("failed", False)):
            with self.subTest(outcome=outcome):
                done, record = self.run_fake(["--shutdown", outcome, "--exit-code", "3"],
                                             REQUEST + commands)
                self.assertEqual(done.returncode, 3)
                _, events = self.assert_frames_valid(done.stdout)
                self.assertEqual([(e["type"], e["command_id"]) for e in events],
                                 [("rpc.command.started", "get_state-1"),
                                  ("rpc.command.finished", "get_state-1"),
                                  ("rpc.command.started", "zarn-tui-shutdown"),
                                  ("rpc.command.finished", "zarn-tui-shutdown")])
                self.assertEqual(events[-1]["ok"], ok)
                self.assertEqual(record, REQUEST + commands + b"<end of input>\n")

    def test_demo_answers_requests_prompts_and_commands(self):
        requests = [("get_messages", "get_messages-1"), ("get_connection_catalog", "c-2"),
                    ("get_model_catalog", "m-3"), ("get_commands", "g-4"), ("get_state", "s-5"),
                    ("get_skills", "k-6"), ("prompt", "prompt-7"), ("compact", "compact-8"),
                    ("shutdown", "zarn-tui-shutdown")]
        commands = b"".join(b'{"id":"%s","type":"%s"}\n' % (i.encode(), t.encode())
                            for t, i in requests)
        done, record = self.run_fake(["--demo"], REQUEST + commands)
        self.assertEqual(done.returncode, 0, done.stderr)
        _, events = self.assert_frames_valid(done.stdout)
        self.assertEqual(record, REQUEST + commands + b"<end of input>\n")
        for command_type, command_id in requests:
            with self.subTest(command=command_type):
                mine = [e for e in events if e.get("command_id") == command_id]
                self.assertEqual(mine[0]["type"], "rpc.command.started")
                self.assertEqual((mine[-1]["type"], mine[-1]["ok"]), ("rpc.command.finished", True))
                if command_type.startswith("get_"):
                    self.assertEqual(len(mine), 3, [e["type"] for e in mine])
        answer = "".join(e["delta"] for e in events if e["type"] == "message.delta")
        completed = [e for e in events if e["type"] == "message.completed"]
        self.assertEqual(answer, completed[0]["content"])

    def test_demo_runs_wait_for_their_answers(self):
        tool_run = ["tool.call", "tool.execution.started", "tool.execution.ended", "tool.result"]
        working = "Working on it; steer me or queue a follow-up."
        rows = [
            ("tool allowed", "run the tool",
             b'{"id":"approval-2","type":"approval","call_id":"demo-call-1","approved":true,'
             b'"scope":"once"}\n', ["tool.call", "tool.approval.requested",
                                    "tool.approval.resolved", "tool.execution.started",
                                    "tool.execution.ended", "tool.result"], ["The tests pass."]),
            ("tool denied", "run the tool",
             b'{"id":"approval-2","type":"approval","call_id":"demo-call-1","approved":false}\n',
             ["tool.call", "tool.approval.requested", "tool.approval.resolved"],
             ["The tool call was denied, so nothing ran."]),
            ("trust", "trust this",
             b'{"id":"trust-2","type":"trust","request_id":"demo-trust-1","trusted":true}\n',
             ["trust.requested", "trust.resolved"], ["The project is trusted."]),
            ("write", "write the plan", b"", tool_run, ["The plan is revised."]),
            # The follow-up is queued first, yet runs after the steered step.
            ("wait, then steered, with a follow-up", "wait for me",
             b'{"id":"follow_up-2","type":"follow_up","content":"then summarise"}\n'
             b'{"id":"steer-3","type":"steer","content":"go on"}\n',
             tool_run, [working, "Steered: go on", "Follow-up done: then summarise"]),
            ("wait, then cancelled", "wait for me",
             b'{"id":"cancel-2","type":"cancel","target_id":"prompt-1"}\n',
             tool_run[:2], [working]),
        ]
        for name, prompt, answer, kinds, texts in rows:
            with self.subTest(name):
                commands = (b'{"id":"prompt-1","type":"prompt","prompt":"%s"}\n' % prompt.encode()
                            + answer)
                done, _ = self.run_fake(["--demo", "--demo-pace", "0"], REQUEST + commands)
                self.assertEqual(done.returncode, 0, done.stderr)
                _, events = self.assert_frames_valid(done.stdout)
                types = [e["type"] for e in events]
                self.assertEqual([t for t in types if t.startswith(("tool.", "trust."))], kinds)
                completed = [e["content"] for e in events if e["type"] == "message.completed"]
                self.assertEqual(completed, texts)
                # The prompt finishes after its run (the answer's own finish may come either side),
                # or with the cancellation's error.
                finished = [e for e in events if e["type"] == "rpc.command.finished"
                            and e.get("command_id") == "prompt-1"]
                self.assertEqual(len(finished), 1)
                if "cancelled" in name:
                    self.assertEqual((finished[0]["ok"], finished[0]["error"]),
                                     (False, "RPC command cancelled: user"))
                    self.assertNotIn("agent.completed", types)
                else:
                    self.assertTrue(finished[0]["ok"])
                    self.assertLess(types.index("agent.completed"), events.index(finished[0]))
                injected = [(e["kind"], e["content"]) for e in events
                            if e["type"] == "queue.message.injected"]
                if "steered" in name:
                    self.assertEqual(injected, [("steering", "go on"),
                                                ("follow_up", "then summarise")])
                    queues = [(e["steering"], e["follow_up"]) for e in events
                              if e["type"] == "queue.updated"]
                    self.assertEqual(queues[-1], ([], []))

    def test_a_run_acts_on_an_answer_once_its_reply_is_written(self):
        """Each answer's reply is held until the fake has read the answer: a run that took it
        before its reply would answer a steer the queue does not hold yet, or settle a question
        before the backend has started the command that answers it."""
        working = "Working on it; steer me or queue a follow-up."
        steer = b'{"id":"steer-3","type":"steer","content":"go on"}\n'
        rows = [
            # name, prompt, commands before the held one, the held one, the event the run writes
            # in answer to it, the answers, and the queued messages taken into the run.
            ("a steer", "wait for me", b"", steer, "tool.execution.ended",
             [working, "Steered: go on"], [("steering", "go on")]),
            ("a steer after a follow-up", "wait for me",
             b'{"id":"follow_up-2","type":"follow_up","content":"then summarise"}\n', steer,
             "tool.execution.ended", [working, "Steered: go on", "Follow-up done: then summarise"],
             [("steering", "go on"), ("follow_up", "then summarise")]),
            ("an approval", "run the tool", b"",
             b'{"id":"approval-3","type":"approval","call_id":"demo-call-1","approved":true,'
             b'"scope":"once"}\n', "tool.approval.resolved", ["The tests pass."], []),
            ("a trust answer", "trust this", b"",
             b'{"id":"trust-3","type":"trust","request_id":"demo-trust-1","trusted":false}\n',
             "trust.resolved", ["The project stays untrusted."], []),
            ("a cancel", "wait for me", b"",
             b'{"id":"cancel-3","type":"cancel","target_id":"prompt-1"}\n',
             "rpc.command.finished", [working], []),
        ]
        for name, prompt, before, held, answered, texts, injected in rows:
            with self.subTest(name):
                commands = (b'{"id":"prompt-1","type":"prompt","prompt":"%s"}\n' % prompt.encode()
                            + before + held)
                done, _ = self.run_fake(["--demo", "--demo-pace", "0"], REQUEST + commands,
                                        held=held)
                self.assertEqual(done.returncode, 0, done.stderr)
                _, events = self.assert_frames_valid(done.stdout)
                held_id = json.loads(held)["id"]
                started = [i for i, e in enumerate(events) if e["type"] == "rpc.command.started"
                           and e["command_id"] == held_id]
                reaction = [i for i, e in enumerate(events) if e["type"] == answered
                            and e.get("command_id", "prompt-1") == "prompt-1"]
                self.assertEqual(len(started), 1)
                self.assertEqual(len(reaction), 1)
                self.assertLess(started[0], reaction[0])
                self.assertEqual([e["content"] for e in events if e["type"] == "message.completed"],
                                 texts)
                self.assertEqual([(e["kind"], e["content"]) for e in events
                                  if e["type"] == "queue.message.injected"], injected)
                queues = [(e["steering"], e["follow_up"]) for e in events
                          if e["type"] == "queue.updated"]
                self.assertEqual(queues[-1:], [([], [])] if injected else [])

    def test_handshake_answers(self):
        done, _ = self.run_fake(["--handshake", "reject"], REQUEST)
        self.assert_frames_valid(done.stdout)
        self.assertEqual(json.loads(done.stdout)["type"], "rpc.handshake.rejected")
        done, record = self.run_fake(["--handshake", "oversized"], REQUEST)
        self.assertEqual(len(done.stdout), 65539)
        self.assertEqual(record, REQUEST + b"<end of input>\n")
        done, _ = self.run_fake(["--handshake", "silent-exit", "--exit-code", "4"], b"")
        self.assertEqual((done.returncode, done.stdout), (4, b""))


if __name__ == "__main__":
    unittest.main()
