#!/usr/bin/env python3
"""The demo backend's models, sessions, tree, queue state, commands and permissions: every reply
passes the live-event document and answers its own command, and the history of a long session comes
in pages whose cursors join up."""

import json
import unittest

import fake_backend_test


def command(command_type, command_id, **members):
    return dict(type=command_type, id=command_id, **members)


class DemoWorldTest(unittest.TestCase):
    # The fake backend's own test runs it and checks its frames.
    run_fake = fake_backend_test.FakeBackendTest.run_fake
    assert_frames_valid = fake_backend_test.FakeBackendTest.assert_frames_valid

    def run_demo(self, commands):
        stdin = fake_backend_test.REQUEST + b"".join(json.dumps(c).encode() + b"\n"
                                                    for c in commands)
        done, _ = self.run_fake(["--demo"], stdin)
        self.assertEqual(done.returncode, 0, done.stderr)
        _, events = self.assert_frames_valid(done.stdout)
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


if __name__ == "__main__":
    unittest.main()
