#!/usr/bin/env python3
"""Checks the four embedded JSON Schema documents against the wire catalogue, then replays the schema
corpus (tests/corpus/*.jsonl) through Python's jsonschema, with ECMAScript pattern semantics for the
cases where Python's regular expressions disagree."""
import json
import re
import sys
import unittest
from pathlib import Path

from jsonschema import Draft202012Validator, ValidationError, validators

HERE = Path(__file__).resolve().parent
SCHEMAS = HERE.parent / "schemas"
CORPUS = HERE / "corpus"
DRAFT = "https://json-schema.org/draft/2020-12/schema"

TITLES = {
    "handshake_request": "RPC handshake request",
    "handshake_response": "RPC handshake response",
    "commands": "Nimb typed-client RPC commands",
    "live_event": "Nimb current live event output",
}

# Commands in oneOf order: type text, record, the required members after "type", then "|" and the optional
# members besides "id".
COMMANDS = """
prompt PromptCommand prompt |
init InitCommand |
compact CompactCommand | instructions
get_session_stats GetSessionStatsCommand |
get_state GetStateCommand |
get_permissions GetPermissionsCommand |
set_permissions SetPermissionsCommand mode |
get_commands GetCommandsCommand |
get_model_catalog GetModelCatalogCommand |
get_connection_catalog GetConnectionCatalogCommand |
store_api_key StoreApiKeyCommand provider api_key |
disconnect_provider DisconnectProviderCommand provider |
begin_device_code BeginDeviceCodeCommand provider |
get_skills GetSkillsCommand |
get_project_files GetProjectFilesCommand |
get_mcp_status GetMcpStatusCommand |
get_messages GetMessagesCommand limit | after_entry_id allow_during_prompt before_entry_id complete_structure entry_ids full_content session_id
get_sessions GetSessionsCommand limit | cursor query
new_session NewSessionCommand |
select_session SelectSessionCommand session_id |
clone_session CloneSessionCommand |
fork_session ForkSessionCommand entry_id |
get_session_tree GetSessionTreeCommand limit | after_entry_id
navigate_session_tree NavigateSessionTreeCommand entry_id |
unrevert_session_tree UnrevertSessionTreeCommand |
set_session_name SetSessionNameCommand name | session_id
steer SteerCommand content |
follow_up FollowUpCommand content |
get_queue_state GetQueueStateCommand |
set_queue_mode SetQueueModeCommand kind mode | expected_token
pop_queue PopQueueCommand kind | expected_token
clear_queue ClearQueueCommand | expected_token kind
cancel CancelCommand target_id |
approval ApprovalCommand call_id approved | reason scope
trust TrustCommand request_id trusted | reason transient
shutdown ShutdownCommand |
configure ConfigureCommand clear_effort persist_model_selection | auto_compaction_enabled effort mode model provider
"""

# Live events in oneOf order: type text, record, member count, the required members after type and timestamp.
EVENTS = """
agent.started AgentStarted 4 message_entry_id session_id
turn.started TurnStarted 3 turn
provider.retrying ProviderRetrying 9 turn provider attempt max_attempts delay_seconds reason status_code
message.started MessageStarted 4 turn role
message.delta MessageDelta 7 turn delta role content_index content_kind
message.completed MessageCompleted 12 message_entry_id turn content finish_reason role response_id tool_calls usage cost context_observation
context.estimated ContextEstimated 6 turn provider model budget
context.pressure ContextPressure 9 turn provider model context_window observed_tokens remaining_tokens pressure_ratio
context.overflow ContextOverflow 7 turn provider model context_window message
tool.call ToolCallRequested 5 call_id name arguments
tool.execution.started ToolExecutionStarted 5 call_id name arguments
tool.approval.requested ToolApprovalRequested 6 call_id name arguments safety
tool.approval.resolved ToolApprovalResolved 6 call_id name approved reason
trust.requested TrustRequested 4 request_id project_path
trust.resolved TrustResolved 6 request_id project_path trusted reason
project.config.applied ProjectConfigApplied 7 provider model effort auto_compaction_enabled auth_path
tool.execution.ended ToolExecutionEnded 25 message_entry_id call_id name output is_error failure_code retryable recovery_hint exit_code output_has_exit_status before_text created summary truncated process_id process_state process_error stdout stderr stdout_truncated stderr_truncated stdout_dropped_bytes stderr_dropped_bytes
tool.result ToolResultReady 25 message_entry_id call_id name output is_error failure_code retryable recovery_hint exit_code output_has_exit_status before_text created summary truncated process_id process_state process_error stdout stderr stdout_truncated stderr_truncated stdout_dropped_bytes stderr_dropped_bytes
turn.completed TurnCompleted 5 turn outcome finish_reason
session.saved SessionSaved 4 session_id path
compaction.started CompactionStarted 6 session_id reason source_entry_count trigger_budget
compaction.completed CompactionCompleted 14 session_id reason outcome compaction_id replaced_entry_count retained_entry_count provider model usage cost error will_retry
agent.completed AgentCompleted 5 session_id turns outcome
rpc.command.started RpcCommandStarted 4 command_id command_type
rpc.command.finished RpcCommandFinished 6 command_id command_type ok error
session.stats SessionStatsReported 4 command_id stats
rpc.state RpcStateReported 4 command_id state
rpc.permissions RpcPermissionsReported 4 command_id permissions
rpc.commands RpcCommandsReported 4 command_id commands
rpc.model_catalog RpcModelCatalogReported 4 command_id catalog
rpc.connection_catalog RpcConnectionCatalogReported 4 command_id catalog
rpc.device_code RpcDeviceCodeReported 6 command_id provider verification_uri user_code
rpc.device_code.progress RpcDeviceCodeProgressReported 5 command_id provider attempt
rpc.skills RpcSkillsReported 4 command_id catalog
rpc.project_files RpcProjectFilesReported 6 command_id generation entries truncated
project_files.invalidated ProjectFilesInvalidated 3 generation
rpc.mcp RpcMcpStatusReported 4 command_id status
skill.catalog.updated SkillCatalogUpdated 3 catalog
rpc.messages RpcMessagesReported 10 command_id session_id session_path active_leaf_id messages truncated next_before_entry_id next_after_entry_id
rpc.sessions RpcSessionsReported 10 command_id sessions selected_session_id selected_session_path selected_session_name
rpc.session.selected RpcSessionSelected 8 command_id session_id session_path active_leaf_id entry_count session_name
rpc.session.cloned RpcSessionCloned 12 command_id source_session_id source_session_path source_active_leaf_id source_session_name session_id session_path active_leaf_id session_name entry_count
rpc.session.forked RpcSessionForked 14 command_id source_session_id source_session_path source_active_leaf_id source_session_name session_id session_path active_leaf_id session_name entry_count selected_entry_id selected_prompt
rpc.session.name_changed RpcSessionNameChanged 8 command_id session_id session_path previous_name name entry_count
rpc.session.tree RpcSessionTreeReported 10 command_id session_id session_path active_leaf_id total_node_count nodes truncated next_after_entry_id
rpc.session.tree.navigated RpcSessionTreeNavigated 11 command_id session_id session_path selected_entry_id previous_active_leaf_id active_leaf_id editor_text changed entry_count
rpc.session.tree.unreverted RpcSessionTreeUnreverted 9 command_id session_id session_path source_transition_id previous_active_leaf_id active_leaf_id entry_count
queue.updated QueueUpdated 8 steering follow_up steering_mode follow_up_mode token command_id
queue.items.removed QueueItemsRemoved 7 command_id operation kind steering follow_up
queue.message.injected QueueMessageInjected 6 message_entry_id kind content skill_invocation
skill.invoked SkillInvoked 7 session_id message_entry_id invocation provider_content queue_kind
model.provider_auto_switched ModelProviderAutoSwitched 5 command_id provider model
error ErrorEvent 3 message
"""
EVENT_OPTIONAL = {"RpcSessionsReported": {"next_cursor", "previous_cursor", "query"}}

# Nested live-event records: name, then the required members in declared order (every member is required).
NESTED = """
TokenUsage input_tokens output_tokens total_tokens cache_read_input_tokens cache_write_input_tokens reasoning_output_tokens
UsageCost schema_version currency provider requested_model model billable rates estimated_usd unavailable_reason
BillableTokenUsage input_tokens cache_read_input_tokens cache_write_input_tokens output_tokens
UsageCostRates input_usd_per_million output_usd_per_million cache_read_usd_per_million cache_write_usd_per_million
ToolCallSnapshot call_id name arguments parse_error
ContextObservation provider model input_tokens message_count context_fingerprint prompt_cache_key
ContextBudget estimate observed_tokens observed_is_current trailing_estimated_tokens effective_tokens accounting_method context_window reserve_tokens remaining_tokens estimated_percent over_budget
ContextEstimate method system_tokens message_tokens tool_schema_tokens total_tokens
SessionStats session_id entry_count active_message_count compaction_count usage_record_count usage context compaction cost
CompactionPolicyStatus auto_compaction_enabled threshold_eligible threshold_ineligible_reason overflow_recovery_enabled
SessionCostSummary currency known_usd complete priced_record_count unpriced_record_count
RpcStateSnapshot provider model mode effort auto_compaction_enabled steering_mode follow_up_mode pending_steering_count pending_follow_up_count session_id session_path session_name active_command_id active_command_type cancel_requested
PermissionState mode saved_mode project_path
RpcCommandDescriptor name title description category aliases slash_command slash_aliases arguments accepts_arguments prefill_on_partial_enter order
RpcCommandArgument name description required
RpcModelCatalogSnapshot selection providers
RpcModelSelectionSnapshot provider model effective_model catalog_model effort
RpcModelProviderSnapshot name display_name default_model available models
RpcModelCatalogEntry id lifecycle effort_levels
RpcConnectionCatalogSnapshot providers
RpcConnectionProviderSnapshot id label methods
RpcConnectionMethodSnapshot provider label kind source environment_variable oauth_expires_at has_stored_credential
RpcSkillCatalogSnapshot entries diagnostics project_trusted
RpcSkillCatalogEntry name description source
RpcSkillDiagnostic code severity message source path
RpcProjectFile path kind
RpcMcpStatusSnapshot servers
RpcMcpServerSnapshot name status tool_names error
RpcMessageSnapshot entry_id parent_id operation_id created_at role content content_original_bytes content_truncated tool_call_id tool_name tool_calls tool_calls_original_count tool_calls_truncated response_id finish_reason is_error usage cost tool_result skill_invocation
RpcMessageToolCallSnapshot call_id name arguments arguments_original_bytes arguments_truncated parse_error
RpcMessageToolResultSnapshot status exit_code output_has_exit_status before_text created summary truncated
RpcSkillInvocationSnapshot name original_content original_content_bytes original_content_truncated request request_bytes request_truncated content_sha256 instructions_truncated
RpcSessionSummary session_id session_path updated_at entry_count active_leaf_id name
RpcSessionTreeNode entry_id parent_id operation_id created_at kind role preview preview_truncated
SkillInvocationEvidence name original_content request content_sha256 instructions_truncated
"""

HANDSHAKE_RECORDS = {
    "RpcHandshakeAccepted": ["backend_package_version", "capabilities", "limits", "type"],
    "RpcHandshakeRejected": ["code", "message", "backend_package_version", "type"],
    "RpcTransportLimits": ["max_client_frame_bytes", "max_server_frame_bytes"],
}
REQUEST_REQUIRED = ["frontend_name", "frontend_version", "supported_capabilities", "required_capabilities", "type"]

ENUMS = {
    "handshake_response": {"RpcHandshakeRejectionCode": ["invalid_handshake", "unsupported_capability"]},
    "commands": {"AgentMode": ["build", "plan"], "ApprovalScope": ["once", "tool_session", "all_session", "all_project"],
                 "PermissionMode": ["ask", "yolo"]},
    "live_event": {
        "AgentMode": ["build", "plan"], "PermissionMode": ["ask", "yolo"], "SkillDiagnosticSeverity": ["warning", "error"],
        "SkillSource": ["project:nimb", "project:agents", "user:nimb", "user:agents", "package:nimb"],
        "SkillDiagnosticCode": ["catalog-limit", "entry-symlink", "file-unreadable", "invalid-frontmatter", "invalid-metadata",
                                "invalid-yaml", "path-escape", "protected-path", "root-entry-limit", "root-metadata-limit",
                                "root-not-directory", "root-symlink", "root-unreadable", "shadowed", "unsupported-field"],
    },
}

# Number of allOf rules per record; every other record has none.
RULES = {
    "ApprovalCommand": 1, "ConfigureCommand": 3, "GetMessagesCommand": 3,
    "UsageCost": 1, "ToolExecutionEnded": 2, "ToolResultReady": 2, "ContextBudget": 1, "CompactionStarted": 1,
    "CompactionCompleted": 1, "RpcMcpServerSnapshot": 1, "RpcMessagesReported": 2, "RpcMessageSnapshot": 1,
    "RpcSessionsReported": 1, "RpcSessionCloned": 1, "RpcSessionTreeReported": 2, "RpcSessionTreeNode": 1,
    "QueueItemsRemoved": 3,
}

NOT_SAME_SESSION = [{"kind": "properties-not-equal", "left_property": "source_session_id", "right_property": "session_id"}]
INVARIANTS = {
    "RpcCommandDescriptor": [{"kind": "value-equals-prefixed-property", "prefix": "/", "source_property": "name",
                              "value_property": "slash_command"}],
    "RpcSessionCloned": NOT_SAME_SESSION,
    "RpcSessionForked": NOT_SAME_SESSION,
    "RpcSessionTreeNavigated": [{"kind": "boolean-reports-property-change", "boolean_property": "changed",
                                 "previous_property": "previous_active_leaf_id", "current_property": "active_leaf_id"}],
    "RpcSessionTreeUnreverted": [{"kind": "properties-not-equal", "left_property": "previous_active_leaf_id",
                                  "right_property": "active_leaf_id"}],
    "RpcSessionTreeReported": [
        {"kind": "array-length-at-most-property", "array_property": "nodes", "maximum_property": "total_node_count"},
        {"kind": "array-item-property-unique", "array_property": "nodes", "item_property": "entry_id"},
        {"kind": "value-equals-last-array-item-property", "when_property": "truncated", "array_property": "nodes",
         "item_property": "entry_id", "value_property": "next_after_entry_id"}],
}
REQUEST_INVARIANTS = [{"kind": "array-subset", "subset_property": "required_capabilities",
                       "superset_property": "supported_capabilities"}]


def parse_commands():
    rows = []
    for line in COMMANDS.strip().splitlines():
        head, optional = line.split("|")
        t, record, *required = head.split()
        rows.append((t, record, ["type"] + required, set(optional.split()) | {"id"}))
    return rows


def parse_events():
    rows = []
    for line in EVENTS.strip().splitlines():
        t, record, count, *required = line.split()
        rows.append((t, record, int(count), ["type", "timestamp"] + required))
    return rows


def parse_nested():
    return {name: rest for name, *rest in (line.split() for line in NESTED.strip().splitlines())}


def reject_duplicates(pairs):
    names = [k for k, _ in pairs]
    if len(names) != len(set(names)):
        raise ValueError(f"duplicate member in {names}")
    return dict(pairs)


def load_text(name):
    return (SCHEMAS / f"{name}.json").read_text(encoding="utf-8")


def load(name):
    return json.loads(load_text(name), object_pairs_hook=reject_duplicates)


def title_of(member):
    return " ".join(w[:1].upper() + w[1:] for w in member.split("_"))


# ECMAScript regular expressions through Python's re: the constructs whose meaning differs are rewritten.
ECMA_SPACE = "\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff"
ECMA_ESCAPES = {"\\d": "[0-9]", "\\s": f"[{ECMA_SPACE}]", "\\S": f"[^{ECMA_SPACE}]"}


def ecma_to_python(pattern):
    out, i, in_class = [], 0, False
    while i < len(pattern):
        if pattern.startswith("[\\s\\S]", i):
            out.append("(?s:.)")
            i += 6
            continue
        c = pattern[i]
        if c == "\\":
            esc = pattern[i:i + 2]
            if esc[1] in "dsSDwWbB":
                if in_class or esc not in ECMA_ESCAPES:
                    raise ValueError(f"untranslated escape {esc} in {pattern}")
                out.append(ECMA_ESCAPES[esc])
            else:
                out.append(esc)
            i += 2
            continue
        if in_class:
            in_class = c != "]"
            out.append(c)
        elif c == "[":
            in_class = True
            out.append(c)
            if pattern[i + 1:i + 2] == "^":
                out.append("^")
                i += 1
        elif c == ".":
            out.append("[^\n\r\u2028\u2029]")
        elif c == "$":
            out.append(r"\Z")
        else:
            out.append(c)
        i += 1
    return re.compile("".join(out))


_ECMA_CACHE = {}


def ecma_pattern(validator, pattern, instance, schema):
    if not validator.is_type(instance, "string"):
        return
    compiled = _ECMA_CACHE.get(pattern) or _ECMA_CACHE.setdefault(pattern, ecma_to_python(pattern))
    if not compiled.search(instance):
        yield ValidationError(f"{instance!r} does not match {pattern!r}")


EcmaValidator = validators.extend(Draft202012Validator, {"pattern": ecma_pattern})


def walk(node, path=""):
    yield path, node
    if isinstance(node, dict):
        for k, v in node.items():
            yield from walk(v, f"{path}/{k}")
    elif isinstance(node, list):
        for n, v in enumerate(node):
            yield from walk(v, f"{path}/{n}")


class DocumentTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.docs = {name: load(name) for name in TITLES}

    def test_text_form_and_meta_schema(self):
        for name, doc in self.docs.items():
            with self.subTest(name):
                text = load_text(name)
                ascii_only = name == "live_event"
                self.assertEqual(text, json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=ascii_only) + "\n")
                if ascii_only:
                    self.assertTrue(text.isascii())
                self.assertEqual(doc["$schema"], DRAFT)
                self.assertEqual(doc["title"], TITLES[name])
                Draft202012Validator.check_schema(doc)
                for path, node in walk(doc):
                    if path.endswith("/pattern") and isinstance(node, str):
                        re.compile(node)
                        ecma_to_python(node)
                    if path.endswith("/$ref"):
                        self.assertTrue(node.startswith("#/$defs/") and node[8:] in doc["$defs"], path)

    def check_union(self, doc, order, extra_defs):
        self.assertEqual(set(doc), {"$defs", "$schema", "discriminator", "oneOf", "title"} | extra_defs)
        self.assertEqual(doc["oneOf"], [{"$ref": "#/$defs/" + record} for _, record in order])
        self.assertEqual(doc["discriminator"], {"propertyName": "type",
                                                "mapping": {t: "#/$defs/" + record for t, record in order}})
        for t, record in order:
            self.assertEqual(doc["$defs"][record]["properties"]["type"],
                             {"const": t, "default": t, "title": "Type", "type": "string"})

    def check_record(self, definition, name, members, required):
        self.assertEqual(definition["additionalProperties"], False, name)
        self.assertEqual(definition["type"], "object", name)
        self.assertEqual(definition["title"], name)
        self.assertEqual(set(definition["properties"]), set(members), name)
        self.assertEqual(definition["required"], required, name)
        self.assertEqual(len(definition.get("allOf", [])), RULES.get(name, 0), name)
        self.assertEqual(definition.get("x-nimb-cross-field-invariants"), INVARIANTS.get(name), name)

    def check_enums(self, doc, name):
        for enum_name, values in ENUMS.get(name, {}).items():
            self.assertEqual(doc["$defs"][enum_name], {"enum": values, "type": "string"}, enum_name)

    def check_member_titles(self, definition, record):
        for member, schema in definition["properties"].items():
            is_ref = "$ref" in schema or any("$ref" in branch for branch in schema.get("anyOf", []))
            self.assertEqual(schema.get("title"), None if is_ref else title_of(member), f"{record}.{member}")

    def test_handshake_documents(self):
        request, response = self.docs["handshake_request"], self.docs["handshake_response"]
        self.assertEqual(set(request), {"$defs", "$schema", "additionalProperties", "description", "properties", "required",
                                        "title", "type", "x-nimb-cross-field-invariants"})
        self.assertEqual(request["additionalProperties"], False)
        self.assertEqual(request["required"], REQUEST_REQUIRED)
        self.assertEqual(set(request["properties"]), set(REQUEST_REQUIRED))
        self.assertEqual(request["x-nimb-cross-field-invariants"], REQUEST_INVARIANTS)
        self.assertEqual(list(request["$defs"]), ["RpcCapability"])
        self.assertEqual(request["$defs"]["RpcCapability"], response["$defs"]["RpcCapability"])
        self.check_union(response, [("rpc.handshake.accepted", "RpcHandshakeAccepted"),
                                    ("rpc.handshake.rejected", "RpcHandshakeRejected")], set())
        self.assertEqual(len(response["$defs"]), 5)
        for record, required in HANDSHAKE_RECORDS.items():
            self.check_record(response["$defs"][record], record, required, required)
            self.check_member_titles(response["$defs"][record], record)
        self.check_member_titles(request, "RpcHandshakeRequest")
        self.check_enums(response, "handshake_response")

    def test_commands_document(self):
        doc = self.docs["commands"]
        rows = parse_commands()
        self.assertEqual(len(rows), 37)
        self.check_union(doc, [(t, record) for t, record, _, _ in rows], {"x-nimb-conformance-fixtures"})
        self.assertEqual(len(doc["$defs"]), 40)
        self.assertEqual(set(doc["$defs"]), {record for _, record, _, _ in rows} | set(ENUMS["commands"]))
        self.check_enums(doc, "commands")
        for _, record, required, optional in rows:
            definition = doc["$defs"][record]
            self.check_record(definition, record, set(required) | optional, required)
            self.check_member_titles(definition, record)
            self.assertEqual(definition["properties"]["id"],
                             {"anyOf": [{"maxLength": 256, "minLength": 1, "type": "string"}], "title": "Id"})
            for member in optional:
                self.assertEqual(len(definition["properties"][member]["anyOf"]), 1, f"{record}.{member}")
        self.assertNotIn('"null"', load_text("commands"), "no command member admits null")

    def test_live_event_document(self):
        doc = self.docs["live_event"]
        rows, nested = parse_events(), parse_nested()
        self.assertEqual(len(rows), 53)
        self.assertEqual(len(nested), 35)
        self.check_union(doc, [(t, record) for t, record, _, _ in rows], {"x-nimb-conformance-fixtures"})
        self.assertEqual(len(doc["$defs"]), 93)
        self.assertEqual(set(doc["$defs"]), {r for _, r, _, _ in rows} | set(nested) | set(ENUMS["live_event"]))
        self.check_enums(doc, "live_event")
        records = [(record, set(required) | EVENT_OPTIONAL.get(record, set()), required) for _, record, _, required in rows]
        records += [(record, set(required), required) for record, required in nested.items()]
        for record, members, required in records:
            definition = doc["$defs"][record]
            self.check_record(definition, record, members, required)
            self.check_member_titles(definition, record)
            for member, schema in definition["properties"].items():
                branches = schema.get("anyOf", [])
                if len(branches) == 2:
                    self.assertEqual(branches[1], {"type": "null"}, f"{record}.{member}")
                    self.assertIn("default", schema, f"{record}.{member}")
        for _, record, count, _ in rows:
            self.assertEqual(len(doc["$defs"][record]["properties"]), count, record)
            self.assertEqual(doc["$defs"][record]["properties"]["timestamp"],
                             {"format": "date-time", "title": "Timestamp", "type": "string"})

    def test_conformance_fixtures(self):
        for name in ("commands", "live_event"):
            with self.subTest(name):
                doc = self.docs[name]
                fixtures = doc["x-nimb-conformance-fixtures"]
                self.assertEqual(set(fixtures), set(doc["discriminator"]["mapping"]))
                validator = EcmaValidator(doc)
                for t, value in fixtures.items():
                    self.assertEqual(value["type"], t)
                    self.assertEqual([e.message for e in validator.iter_errors(value)], [], t)


class CorpusTests(unittest.TestCase):
    def test_corpus(self):
        ecma_only = []
        for name in TITLES:
            doc = load(name)
            plain, ecma = Draft202012Validator(doc), EcmaValidator(doc)
            lines = (CORPUS / f"{name}.jsonl").read_text(encoding="ascii").splitlines()
            cases = [json.loads(line, object_pairs_hook=reject_duplicates) for line in lines]
            labels = [c["label"] for c in cases]
            self.assertEqual(len(labels), len(set(labels)), f"{name}: labels must be unique")
            if "discriminator" in doc:
                covered = {c["value"]["type"] for c in cases if c["valid"]}
                self.assertEqual(covered, set(doc["discriminator"]["mapping"]), f"{name}: a valid frame per record")
            for case in cases:
                with self.subTest(document=name, case=case["label"]):
                    self.assertIs(type(case["valid"]), bool)
                    self.assertEqual(ecma.is_valid(case["value"]), case["valid"])
                    if case.get("ecma_only"):
                        # Only cases that Python's own dialect gets wrong belong here.
                        self.assertNotEqual(plain.is_valid(case["value"]), case["valid"])
                        ecma_only.append(f"{name}: {case['label']} -> {'valid' if case['valid'] else 'invalid'}")
                    else:
                        self.assertEqual(plain.is_valid(case["value"]), case["valid"])
        self.assertTrue(ecma_only)
        print("\nECMAScript-only verdicts:\n  " + "\n  ".join(ecma_only), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
