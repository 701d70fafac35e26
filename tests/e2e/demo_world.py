"""What the demo backend knows beyond one conversation: a model catalog whose selection `configure`
changes (refusing a model the catalog does not hold), a few saved sessions (one long enough to need
several pages of history), the current session's tree, the commands it offers and the project (the
working directory) with its approval mode.

The fake backend's demo asks `DemoWorld.reply` first; None means the world has no answer of its
own for that command and the recorded session's reply is used.
"""

import copy
import os
import threading

TIMESTAMP = "2026-11-03T09:15:00.000Z"
# The most messages one history page holds, whatever the request's limit: a long session takes
# several pages.
PAGE = 25

PROVIDERS = [
    {"name": "example", "display_name": "Example", "available": True,
     "default_model": "example-model",
     "models": [{"id": "example-model", "lifecycle": "stable", "effort_levels": ["low", "high"]},
                {"id": "example-mini", "lifecycle": "stable", "effort_levels": []}]},
    {"name": "quarry", "display_name": "Quarry", "available": True, "default_model": "quarry-7",
     "models": [{"id": "quarry-7", "lifecycle": "preview", "effort_levels": []}]},
]

COMMANDS = [
    ("help", "Help", "List the commands and keys.", 5, False),
    ("status", "Status", "Show the session status.", 10, True),
    ("model", "Model", "Choose the model.", 20, True),
    ("resume", "Resume", "Resume a saved session.", 30, True),
    ("tree", "Tree", "Show the session tree.", 40, False),
    ("queue", "Queue", "Inspect the prompt queues.", 50, False),
    # The approval prompt names it: completion must offer it.
    ("permissions", "Permissions", "Show or set the project's approval mode.", 60, True),
]


def parser_session():
    """Thirty questions and answers: 60 messages, three pages."""
    messages = []
    for n in range(1, 31):
        messages.append(("user", "Parser question %d: how does step %d work?" % (n, n)))
        messages.append(("assistant", "Parser answer %d: step %d reads one token." % (n, n)))
    return messages


def session_messages(session_id, texts):
    messages = []
    parent = None
    for index, (role, content) in enumerate(texts, start=1):
        entry_id = "%s-e%d" % (session_id, index)
        messages.append({
            "entry_id": entry_id, "parent_id": parent, "operation_id": None,
            "created_at": "2026-11-02T10:%02d:00Z" % (index % 60), "role": role,
            "content": content, "content_original_bytes": len(content.encode()),
            "content_truncated": False, "tool_call_id": None, "tool_name": None,
            "tool_calls": [], "tool_calls_original_count": 0, "tool_calls_truncated": False,
            "response_id": None, "finish_reason": "stop" if role == "assistant" else None,
            "is_error": False, "usage": None, "cost": None, "tool_result": None,
            "skill_invocation": None})
        parent = entry_id
    return messages


class DemoWorld:
    def __init__(self, template):
        # The recorded session's first event of a type, for replies the world only adjusts.
        self.template = template
        self.lock = threading.Lock()
        self.provider = "example"
        self.model = "example-model"
        self.effort = None
        self.sessions = {
            "s-1": {"name": "Build fixes", "messages": [], "updated_at": "2026-11-03T09:00:00Z"},
            "s-2": {"name": "Parser rewrite",
                    "messages": session_messages("s-2", parser_session()),
                    "updated_at": "2026-11-02T10:30:00Z"},
            "s-3": {"name": "Release notes",
                    "messages": session_messages("s-3", [
                        ("user", "Draft the release notes."),
                        ("assistant", "Release notes drafted.")]),
                    "updated_at": "2026-11-01T16:00:00Z"},
        }
        self.current = "s-1"
        self.permission_mode = "ask"
        self.saved_permission_mode = None
        # The project is the folder the demo runs in, as the client shows it: the permissions and
        # the trust question both name it from here.
        self.project = os.getcwd()

    # Replies: the events written between a command's start and finish.

    def reply(self, command, command_id):
        handler = getattr(self, "on_" + command.get("type", ""), None)
        if handler is None:
            return None
        with self.lock:
            events = handler(command)
        return [dict(event, command_id=command_id, timestamp=TIMESTAMP) for event in events]

    def on_get_model_catalog(self, _command):
        return [self.catalog()]

    def on_configure(self, command):
        if "model" not in command and "provider" not in command:
            return []
        self.provider, self.model = self.resolve(command.get("provider"), command.get("model"))
        self.effort = None if command.get("clear_effort") else command.get("effort", self.effort)
        return [self.catalog()]

    def on_get_state(self, _command):
        return [{"type": "rpc.state", "state": {
            "active_command_id": None, "active_command_type": None,
            "auto_compaction_enabled": True, "cancel_requested": False, "effort": self.effort,
            "follow_up_mode": "one_at_a_time", "mode": "build", "model": self.model,
            "pending_follow_up_count": 0, "pending_steering_count": 0, "provider": self.provider,
            "session_id": self.current, "session_name": self.sessions[self.current]["name"],
            "session_path": self.path(self.current), "steering_mode": "one_at_a_time"}}]

    def on_get_commands(self, _command):
        return [{"type": "rpc.commands", "commands": [
            {"name": name, "title": title, "description": description, "category": "session",
             "aliases": [], "slash_command": "/" + name, "slash_aliases": [],
             "arguments": [], "accepts_arguments": arguments, "prefill_on_partial_enter": False,
             "order": order}
            for name, title, description, order, arguments in COMMANDS]}]

    def on_get_permissions(self, _command):
        return [self.permissions()]

    def on_set_permissions(self, command):
        self.permission_mode = self.saved_permission_mode = command["mode"]
        return [self.permissions()]

    def on_get_sessions(self, _command):
        current = self.sessions[self.current]
        return [{"type": "rpc.sessions", "next_cursor": None, "previous_cursor": None,
                 "query": None, "selected_session_id": self.current,
                 "selected_session_name": current["name"],
                 "selected_session_path": self.path(self.current),
                 "sessions": [self.summary(session_id) for session_id in self.sessions]}]

    def on_select_session(self, command):
        session_id = command["session_id"]
        if session_id not in self.sessions:
            raise DemoRefusal("no session " + session_id)
        self.current = session_id
        summary = self.summary(session_id)
        return [{"type": "rpc.session.selected", "session_id": session_id,
                 "session_name": summary["name"], "session_path": summary["session_path"],
                 "active_leaf_id": summary["active_leaf_id"],
                 "entry_count": summary["entry_count"]}]

    def on_get_messages(self, command):
        """The newest messages before the cursor (or of the whole session), at most a page."""
        session_id = command.get("session_id", self.current)
        if session_id not in self.sessions:
            raise DemoRefusal("no session " + session_id)
        messages = self.sessions[session_id]["messages"]
        end = len(messages)
        if "before_entry_id" in command:
            ids = [message["entry_id"] for message in messages]
            end = ids.index(command["before_entry_id"]) if command["before_entry_id"] in ids else 0
        start = max(0, end - min(command.get("limit", 200), PAGE))
        page = messages[start:end]
        return [{"type": "rpc.messages", "session_id": session_id,
                 "session_path": self.path(session_id), "messages": page,
                 "truncated": start > 0,
                 "next_before_entry_id": page[0]["entry_id"] if start > 0 else None,
                 "next_after_entry_id": None,
                 "active_leaf_id": messages[-1]["entry_id"] if messages else None}]

    def on_get_session_tree(self, command):
        messages = self.sessions[self.current]["messages"]
        nodes = [{"entry_id": m["entry_id"], "parent_id": m["parent_id"], "operation_id": None,
                  "created_at": m["created_at"], "kind": "message", "role": m["role"],
                  "preview": m["content"], "preview_truncated": False}
                 for m in messages[:command.get("limit", 200)]]
        return [{"type": "rpc.session.tree", "session_id": self.current,
                 "session_path": self.path(self.current),
                 "active_leaf_id": messages[-1]["entry_id"] if messages else None,
                 "total_node_count": len(messages), "nodes": nodes, "truncated": False,
                 "next_after_entry_id": None}]

    def on_get_session_stats(self, _command):
        stats = copy.deepcopy(self.template("session.stats"))
        stats["stats"].update(session_id=self.current,
                              entry_count=len(self.sessions[self.current]["messages"]))
        return [stats]

    # Pieces.

    def resolve(self, provider, model):
        """The catalog's provider and model that a configure names: a model alone is looked for
        at the current provider first, a provider alone keeps the current model if it holds it and
        else brings its default. Anything the catalog does not hold is refused, so the selection
        never names a model the picker cannot show."""
        held = {p["name"]: (p["default_model"], [m["id"] for m in p["models"]]) for p in PROVIDERS}
        if provider is not None and provider not in held:
            raise DemoRefusal("no provider " + provider)
        if model is None:
            default, models = held[provider]
            return provider, self.model if self.model in models else default
        if provider is not None:
            if model not in held[provider][1]:
                raise DemoRefusal("no model %s::%s" % (provider, model))
            return provider, model
        for name in [self.provider] + [name for name in held if name != self.provider]:
            if model in held[name][1]:
                return name, model
        raise DemoRefusal("no model " + model)

    def catalog(self):
        return {"type": "rpc.model_catalog", "catalog": {
            "providers": PROVIDERS,
            "selection": {"provider": self.provider, "model": self.model,
                          "catalog_model": self.model, "effective_model": self.model,
                          "effort": self.effort}}}

    def permissions(self):
        return {"type": "rpc.permissions", "permissions": {
            "mode": self.permission_mode, "saved_mode": self.saved_permission_mode,
            "project_path": self.project}}

    @staticmethod
    def path(session_id):
        return "/home/u/.nimb/sessions/%s.jsonl" % session_id

    def summary(self, session_id):
        session = self.sessions[session_id]
        messages = session["messages"]
        return {"session_id": session_id, "session_path": self.path(session_id),
                "name": session["name"], "updated_at": session["updated_at"],
                "entry_count": len(messages),
                "active_leaf_id": messages[-1]["entry_id"] if messages else None}


class DemoRefusal(Exception):
    """A command the demo answers with a failed finish, the exception's text as the error."""
