#!/usr/bin/env python3
"""The demo backend's models, sessions, tree, queue state, commands and permissions: every reply
passes the live-event document and answers its own command, and the history of a long session comes
in pages whose cursors join up."""

import json
import os
import unittest

import fake_backend_test


def command(command_type, command_id, **members):
    return dict(type=command_type, id=command_id, **members)


class DemoWorldTest(unittest.TestCase):
    # The fake backend's own test runs it and checks its frames.
    run_fake = fake_backend_test.FakeBackendTest.run_fake
    assert_frames_valid = fake_backend_test.FakeBackendTest.assert_frames_valid

    def demo_events(self, commands):
        stdin = fake_backend_test.REQUEST + b"".join(json.dumps(c).encode() + b"\n"
                                                    for c in commands)
        done, _ = self.run_fake(["--demo"], stdin)
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.assert_frames_valid(done.stdout)[1]

    def run_demo(self, commands):
        events = self.demo_events(commands)
        replies = {}
        for event in events:
            if event["type"] not in ("rpc.command.started", "rpc.command.finished"):
                replies.setdefault(event.get("command_id"), []).append(event)
        finished = {e["command_id"]: e for e in events if e["type"] == "rpc.command.finished"}
        return replies, finished

    def test_models_sessions_history_tree_and_queue(self):
        replies, finished = self.run_demo([
            command("configure", "cf", provider="quarry", model="quarry-7", clear_effort=True,
                    persist_model_selection=True),
            command("get_state", "st"),
            command("get_sessions", "gs", limit=50),
            command("select_session", "ss", session_id="s-2"),
            command("get_messages", "m1", session_id="s-2", limit=200),
            command("get_messages", "m2", session_id="s-2", limit=200, before_entry_id="s-2-e36"),
            command("get_messages", "m3", session_id="s-2", limit=200, before_entry_id="s-2-e11"),
            command("get_session_tree", "tr", limit=200),
            command("follow_up", "fu", content="next, the docs"),
            command("get_queue_state", "qs"),
            command("select_session", "bad", session_id="s-9"),
            command("shutdown", "zarn-tui-shutdown"),
        ])
        # A configured model is the catalog's selection and the state's model from then on.
        selection = replies["cf"][0]["catalog"]["selection"]
        self.assertEqual((selection["provider"], selection["effective_model"]),
                         ("quarry", "quarry-7"))
        state = replies["st"][0]["state"]
        self.assertEqual((state["provider"], state["model"]), ("quarry", "quarry-7"))

        sessions = replies["gs"][0]
        self.assertEqual([s["session_id"] for s in sessions["sessions"]], ["s-1", "s-2", "s-3"])
        self.assertEqual(sessions["selected_session_id"], "s-1")
        self.assertEqual(replies["ss"][0]["entry_count"], 60)

        # Newest page first; each page names its first entry as the cursor of the next older one,
        # the oldest none; together they are the whole session once, in order.
        pages = [replies[i][0] for i in ("m1", "m2", "m3")]
        self.assertEqual([(p["truncated"], p["next_before_entry_id"]) for p in pages],
                         [(True, "s-2-e36"), (True, "s-2-e11"), (False, None)])
        for page in pages[:2]:
            self.assertEqual(page["messages"][0]["entry_id"], page["next_before_entry_id"])
        ids = [m["entry_id"] for p in reversed(pages) for m in p["messages"]]
        self.assertEqual(ids, ["s-2-e%d" % n for n in range(1, 61)])
        self.assertEqual({p["active_leaf_id"] for p in pages}, {"s-2-e60"})

        # The tree is the selected session's.
        tree = replies["tr"][0]
        self.assertEqual((tree["session_id"], tree["total_node_count"], len(tree["nodes"])),
                         ("s-2", 60, 60))

        # A queued follow-up is in the queue state asked for afterwards, under the same token:
        # asking changes nothing.
        queued, state = replies["fu"][0], replies["qs"][0]
        self.assertEqual((state["follow_up"], state["token"]),
                         (["next, the docs"], queued["token"]))

        self.assertEqual((finished["bad"]["ok"], finished["bad"]["error"]),
                         (False, "no session s-9"))
        self.assertNotIn("bad", replies)

    def test_commands_offer_permissions_and_the_mode_follows_its_change(self):
        replies, finished = self.run_demo([
            command("get_commands", "gc"),
            command("get_permissions", "p1"),
            command("set_permissions", "p2", mode="yolo"),
            command("get_permissions", "p3"),
            command("shutdown", "zarn-tui-shutdown"),
        ])
        offered = {c["slash_command"]: c for c in replies["gc"][0]["commands"]}
        self.assertIn("/permissions", offered)
        self.assertTrue(offered["/permissions"]["accepts_arguments"])
        self.assertEqual([(replies[i][0]["permissions"]["mode"],
                           replies[i][0]["permissions"]["saved_mode"]) for i in ("p1", "p2", "p3")],
                         [("ask", None), ("yolo", "yolo"), ("yolo", "yolo")])
        self.assertTrue(all(finished[i]["ok"] for i in ("gc", "p1", "p2", "p3")))

    def test_the_demo_does_what_it_shows(self):
        """Each row: the commands, what the demo's frames make of them, and what that must be."""
        def of_type(events, event_type):
            return [e for e in events if e["type"] == event_type]

        def steered(events):
            # Only what comes before the prompt's finish: a steer taken later was never answered.
            end = next(i for i, e in enumerate(events)
                       if e["type"] == "rpc.command.finished" and e["command_id"] == "p")
            events = events[:end]
            return ([(e["kind"], e["content"]) for e in of_type(events, "queue.message.injected")],
                    of_type(events, "message.completed")[-1]["content"],
                    of_type(events, "queue.updated")[-1]["steering"])

        def tool_run(events):
            return ([e["type"] for e in events if e["type"].startswith("tool.")],
                    [e["content"] for e in of_type(events, "message.completed")])

        def project_paths(events):
            return ([e["permissions"]["project_path"] for e in of_type(events, "rpc.permissions")]
                    + [e["project_path"] for e in of_type(events, "trust.requested")])

        def configured(events):
            finished = {e["command_id"]: e for e in of_type(events, "rpc.command.finished")}
            selected = {e["command_id"]: e["catalog"]["selection"]
                        for e in of_type(events, "rpc.model_catalog")}
            return [(finished[i]["ok"], finished[i]["error"],
                     (selected[i]["provider"], selected[i]["model"]) if i in selected else None)
                    for i in ("c1", "c2", "c3", "c4")]

        rows = [
            ("a steer during an ordinary answer is answered",
             [command("prompt", "p", prompt="hello"), command("steer", "st", content="go on")],
             steered, ([("steering", "go on")], "Steered: go on", [])),
            ("a tool call in yolo mode runs unasked",
             [command("set_permissions", "sp", mode="yolo"),
              command("prompt", "p", prompt="run the tool")],
             tool_run, (["tool.call", "tool.execution.started", "tool.execution.ended",
                         "tool.result"], ["The tests pass."])),
            ("the permissions and the trust question name the working folder",
             [command("get_permissions", "gp"), command("prompt", "p", prompt="trust this")],
             project_paths, [os.getcwd()] * 2),
            # A model is taken only as the catalog holds it; a provider alone brings its own.
            ("the catalog decides which model is applied",
             [command("configure", "c1", provider="nonsense", model="x", clear_effort=False,
                      persist_model_selection=True),
              command("configure", "c2", provider="example", model="quarry-7",
                      clear_effort=False, persist_model_selection=True),
              command("configure", "c3", model="quarry-7", clear_effort=False,
                      persist_model_selection=True),
              command("configure", "c4", provider="example", clear_effort=False,
                      persist_model_selection=True)],
             configured, [(False, "no provider nonsense", None),
                          (False, "no model example::quarry-7", None),
                          (True, None, ("quarry", "quarry-7")),
                          (True, None, ("example", "example-model"))]),
        ]
        for name, commands, observe, expected in rows:
            with self.subTest(name):
                events = self.demo_events(commands + [command("shutdown", "zarn-tui-shutdown")])
                self.assertEqual(observe(events), expected)


if __name__ == "__main__":
    unittest.main()
