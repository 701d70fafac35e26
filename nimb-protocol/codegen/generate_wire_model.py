#!/usr/bin/env python3
"""Generates the typed wire model (C++) from the four JSON Schema documents.

Usage: generate_wire_model.py OUT_DIR request.json response.json commands.json live_event.json
       generate_wire_model.py --list-sources OUT_DIR

For each document it writes OUT_DIR/include/nimb/protocol/generated/<namespace>.hpp and its sources
OUT_DIR/src/<namespace>.cpp, <namespace>_1.cpp, ...: record structs (members in ascending wire-name
order) with their field tables, enumerations with their wire texts, validated string types with their
checks, and the union of the document's root `oneOf`. A large document's field tables are spread over
several sources (SOURCE_PARTS) so that they compile in parallel; --list-sources prints the source
paths, one per line, for the build to declare before the first run.
All reading logic lives in the hand-written runtime (nimb/protocol/wire/runtime.hpp); this script only
turns schema shapes into types and tables.
"""
import json
import keyword
import os
import re
import sys

NAMESPACES = ["request", "response", "commands", "events"]

# How many sources each document's field tables are spread over. The live-event document holds most of
# the records, and each field instantiates its reader and writer, so it gets the most.
SOURCE_PARTS = {"request": 1, "response": 1, "commands": 3, "events": 8}

# Names the naming rules cannot derive.
#
# Public report types of the library bear these bare names, so the generated types of the same name
# keep their namespace (`events::ContextBudget`).
PUBLIC_REPORT_NAMES = {
    "CompactionStarted", "CompactionCompleted", "CompactionPolicyStatus", "ContextEstimated",
    "ContextEstimate", "ContextBudget", "SessionStats", "SessionCostSummary", "PermissionState",
    "SkillSource", "SkillDiagnosticSeverity",
}
# Constrained strings that many members share are one type per document, named by their bounds
# (min, max) rather than after a member. Every other constrained string is named after its record and
# member.
SHARED_STRINGS = {
    "commands": {(1, None): "NonEmptyString", (1, 128): "NonEmptyString128", (1, 256): "NonEmptyString256"},
    "events": {
        (1, None): "NonEmptyString", (1, 64): "NonEmptyString64", (1, 128): "NonEmptyString128",
        (1, 256): "NonEmptyString256",
        # Entry ids of messages and recovery hints recur across several events with one meaning.
        (1, 4096): "MessageEntryId", (None, 500): "RecoveryHint",
    },
}

# Constrained strings that hold secrets keep their text in a buffer that is wiped when released.
SECRET_STRINGS = {"StoreApiKeyCommandApiKey"}

CPP_KEYWORDS = {
    "and", "auto", "bool", "break", "case", "catch", "char", "class", "const", "continue", "default",
    "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "not", "operator",
    "or", "private", "protected", "public", "register", "return", "short", "signed", "sizeof", "static",
    "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "xor",
}


def upper_camel(text):
    return "".join(part[:1].upper() + part[1:] for part in re.split(r"[_\s-]+", text) if part)


def title_camel(title):
    return "".join(word[:1].upper() + word[1:].lower() for word in re.split(r"[\s-]+", title) if word)


def cpp_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            for byte in ch.encode("utf-8"):
                out.append("\\x%02x" % byte)
            out.append('""')  # keep a following hex digit out of the escape
    return '"' + "".join(out) + '"'


def enumerator(text):
    name = re.sub(r"[^0-9A-Za-z]+", "_", text).strip("_") or "empty"
    if name[0].isdigit():
        name = "v_" + name
    if name in CPP_KEYWORDS or keyword.iskeyword(name):
        name += "_"
    return name


class Type:
    """A C++ member type and what it depends on."""

    def __init__(self, cpp, deps=(), optional=False):
        self.cpp = cpp
        self.deps = set(deps)
        self.optional = optional


class Document:
    def __init__(self, namespace, schema):
        self.ns = namespace
        self.schema = schema
        self.defs = schema.get("$defs", {})
        self.records = {}   # name -> list of (member, Type, required)
        self.enums = {}     # name -> list of texts
        self.strings = {}   # name -> (min, max, pattern)
        self.union = None   # (name, [record names])
        self.order = []     # declaration order of records

    def ref_name(self, ref):
        prefix = "#/$defs/"
        if not ref.startswith(prefix):
            raise SystemExit("unsupported $ref %r in %s" % (ref, self.ns))
        return ref[len(prefix):]

    def add_string(self, name, min_length, max_length, pattern):
        spec = (min_length, max_length, pattern)
        if name in self.strings and self.strings[name] != spec:
            raise SystemExit("validated string %s defined twice with different checks" % name)
        self.strings[name] = spec
        return name

    def string_type(self, schema, owner_name):
        min_length = schema.get("minLength")
        max_length = schema.get("maxLength")
        pattern = schema.get("pattern")
        shared = SHARED_STRINGS.get(self.ns, {})
        if pattern is None and (min_length, max_length) in shared:
            return self.add_string(shared[(min_length, max_length)], min_length, max_length, None)
        return self.add_string(owner_name, min_length, max_length, pattern)

    def member_type(self, schema, record, member, item=False):
        """The C++ type of one property (or of an array's items when `item`)."""
        if "$ref" in schema:
            target = self.ref_name(schema["$ref"])
            self.define(target)
            return Type(target, [target])
        if "anyOf" in schema:
            branches = schema["anyOf"]
            non_null = [b for b in branches if b.get("type") != "null"]
            if len(non_null) != 1:
                raise SystemExit("%s.%s: anyOf needs exactly one non-null branch" % (record, member))
            inner = self.member_type(non_null[0], record, member, item)
            inner.optional = len(non_null) != len(branches)
            return inner
        kind = schema.get("type")
        if isinstance(kind, list):
            rest = [k for k in kind if k != "null"]
            if len(rest) != 1:
                raise SystemExit("%s.%s: unsupported type list" % (record, member))
            inner = self.member_type(dict(schema, type=rest[0]), record, member, item)
            inner.optional = len(rest) != len(kind)
            return inner
        owner = record + upper_camel(member) + ("Item" if item else "")
        if kind == "string":
            if "enum" in schema:
                self.enums.setdefault(owner, list(schema["enum"]))
                return Type(owner, [owner])
            if any(k in schema for k in ("minLength", "maxLength", "pattern")):
                name = self.string_type(schema, owner)
                return Type(name, [name])
            if schema.get("format") == "date-time":
                return Type("wire::UtcTimestamp")
            return Type("std::string")
        if kind == "integer":
            minimum = schema.get("minimum")
            if (minimum is not None and minimum >= 1) or schema.get("exclusiveMinimum") == 0:
                return Type("wire::NonZeroU64")
            if minimum == 0 and "maximum" not in schema:
                return Type("std::uint64_t")
            return Type("std::int64_t")
        if kind == "number":
            return Type("double")
        if kind == "boolean":
            return Type("bool")
        if kind == "object":
            if schema.get("additionalProperties") is True and "properties" not in schema:
                return Type("wire::JsonMap")
            raise SystemExit("%s.%s: inline object records are not supported" % (record, member))
        if kind == "array":
            element = self.member_type(schema["items"], record, member, item=True)
            if element.optional:
                raise SystemExit("%s.%s: nullable list items are not supported" % (record, member))
            return Type("std::vector<%s>" % element.cpp, element.deps)
        raise SystemExit("%s.%s: unsupported schema %r" % (record, member, schema))

    def define(self, name, schema=None):
        if name in self.records or name in self.enums or name in self.strings:
            return
        schema = schema if schema is not None else self.defs[name]
        if "properties" in schema:
            self.records[name] = None  # placeholder against cycles
            required = set(schema.get("required", []))
            members = []
            for member in sorted(schema["properties"], key=lambda n: n.encode("utf-8")):
                t = self.member_type(schema["properties"][member], name, member)
                in_required = member in required
                if not in_required and not t.cpp.startswith("std::vector<"):
                    t.optional = True
                members.append((member, t, in_required))
            self.records[name] = members
            self.order.append(name)
        elif "enum" in schema:
            self.enums[name] = list(schema["enum"])
        elif schema.get("type") == "string":
            self.add_string(name, schema.get("minLength"), schema.get("maxLength"), schema.get("pattern"))
        else:
            raise SystemExit("unsupported definition %s in %s" % (name, self.ns))

    def build(self):
        if "oneOf" in self.schema:
            variants = [self.ref_name(branch["$ref"]) for branch in self.schema["oneOf"]]
            for name in variants:
                self.define(name)
            self.union = (title_camel(self.schema["title"]), variants)
        else:
            self.define(title_camel(self.schema["title"]), self.schema)
        for name in self.defs:
            self.define(name)

    def ordered_records(self):
        """Records in an order where every record follows those it holds by value."""
        done, out = set(), []

        def visit(name, stack):
            if name in done:
                return
            if name in stack:
                raise SystemExit("records hold each other by value: %s" % " -> ".join(stack + [name]))
            for _, t, _ in self.records[name]:
                for dep in t.deps:
                    if dep in self.records:
                        visit(dep, stack + [name])
            done.add(name)
            out.append(name)

        for name in self.order:
            visit(name, [])
        return out


def qualified_names(documents):
    """The names that must keep their namespace: borne in two documents or by a public report type."""
    seen = {}
    for doc in documents:
        for name in list(doc.records) + list(doc.enums) + list(doc.strings) + ([doc.union[0]] if doc.union else []):
            seen.setdefault(name, set()).add(doc.ns)
    return {name for name, spaces in seen.items() if len(spaces) > 1 or name in PUBLIC_REPORT_NAMES}


def member_cpp(t):
    return "std::optional<%s>" % t.cpp if t.optional else t.cpp


def emit_header(doc, exported):
    out = []
    w = out.append
    w("// Generated by nimb-protocol/codegen/generate_wire_model.py from the %s document. Do not edit." % doc.ns)
    w("#pragma once")
    w("")
    w("#include <array>")
    w("#include <cstdint>")
    w("#include <optional>")
    w("#include <string>")
    w("#include <string_view>")
    w("#include <variant>")
    w("#include <vector>")
    w("")
    w('#include "nimb/protocol/wire/runtime.hpp"')
    w("")
    w("namespace nimb::protocol::%s {" % doc.ns)
    w("")
    for name, texts in sorted(doc.enums.items()):
        w("enum class %s : std::uint8_t { %s };" % (name, ", ".join(enumerator(t) for t in texts)))
    w("")
    for name, (lo, hi, pattern) in sorted(doc.strings.items()):
        text = ", CleansedString" if name in SECRET_STRINGS else ""
        w("struct %s : wire::ValidatedString<%s%s> {" % (name, name, text))
        w("  static const wire::StringConstraints& constraints();")
        w("};")
    w("")
    for name in doc.ordered_records():
        w("struct %s;" % name)
    w("")
    for name in doc.ordered_records():
        members = doc.records[name]
        w("struct %s {" % name)
        for member, t, _ in members:
            w("  %s %s{};" % (member_cpp(t), member))
        w("")
        w("  static constexpr std::string_view kRecordName = %s;" % cpp_string(name))
        w("  static const wire::RecordTable<%s>& table();" % name)
        w("  static wire::ReadResult<%s> deserialize(const Json& value) { return wire::read_record<%s>(value); }" % (name, name))
        w("  Json serialize() const { return wire::write_record(*this); }")
        w("  void serialize_json(std::string& out) const { wire::append_record_json(*this, out); }")
        w("  friend bool operator==(const %s&, const %s&) = default;" % (name, name))
        w("};")
        w("")
    if doc.union:
        union, variants = doc.union
        w("struct %s {" % union)
        w("  using Variant = std::variant<%s>;" % ", ".join(variants))
        w("  Variant value;")
        w("")
        w("  static constexpr std::string_view kUnionName = %s;" % cpp_string(union))
        w("  // Tries the records in document order and keeps the first that reads; `type` is never compared.")
        w("  static wire::ReadResult<%s> deserialize(const Json& value);" % union)
        w("  // The held record written back, with its own `type` text and no wrapper.")
        w("  Json serialize() const {")
        w("    return std::visit([](const auto& record) { return wire::write_record(record); }, value);")
        w("  }")
        w("  void serialize_json(std::string& out) const {")
        w("    std::visit([&out](const auto& record) { wire::append_record_json(record, out); }, value);")
        w("  }")
        w("};")
        w("")
    w("}  // namespace nimb::protocol::%s" % doc.ns)
    w("")
    w("namespace nimb::protocol::wire {")
    for name, texts in sorted(doc.enums.items()):
        w("template <>")
        w("struct EnumInfo<%s::%s> {" % (doc.ns, name))
        w("  static constexpr std::array<std::string_view, %d> kNames{%s};" % (len(texts), ", ".join(cpp_string(t) for t in texts)))
        w("};")
    w("}  // namespace nimb::protocol::wire")
    w("")
    names = [n for n in list(doc.enums) + list(doc.strings) + doc.ordered_records() + ([doc.union[0]] if doc.union else [])
             if n in exported]
    if names:
        w("namespace nimb::protocol {")
        for name in sorted(names):
            w("using %s::%s;" % (doc.ns, name))
        w("}  // namespace nimb::protocol")
        w("")
    return "\n".join(out)


def source_names(ns):
    return [ns + ".cpp"] + ["%s_%d.cpp" % (ns, i) for i in range(1, SOURCE_PARTS[ns])]


def split_records(doc):
    """The records in declaration order, cut into runs of about equal field counts, one per source.
    Reading the union instantiates a reader for every variant, the slowest code to compile, so where
    there is one and more than one source, the first source holds the union alone."""
    records = doc.ordered_records()
    parts = SOURCE_PARTS[doc.ns]
    if doc.union and parts > 1:
        return [[]] + split_runs(doc, records, parts - 1)
    return split_runs(doc, records, parts)


def split_runs(doc, records, parts):
    total = sum(len(doc.records[name]) + 1 for name in records)
    runs, run, weight = [], [], 0
    for name in records:
        run.append(name)
        weight += len(doc.records[name]) + 1
        if len(runs) < parts - 1 and weight * parts >= total * (len(runs) + 1):
            runs.append(run)
            run = []
    runs.append(run)
    runs += [[] for _ in range(parts - len(runs))]
    return runs


def emit_record_table(doc, name, w):
    members = doc.records[name]
    w("const wire::RecordTable<%s>& %s::table() {" % (name, name))
    w("  static constexpr wire::FieldSpec<%s> fields[] = {" % name)
    for member, t, required in members:
        w("      {%s, %s, %s, wire::read_member<&%s::%s>, wire::write_member<&%s::%s>," % (
            cpp_string(member), "true" if required else "false", "true" if t.optional else "false",
            name, member, name, member))
        # Only outbound frames are sized before they are written.
        measure = "wire::measure_member<&%s::%s>" % (name, member) if doc.ns == "commands" else "nullptr"
        w("       %s}," % measure)
    w("  };")
    w("  static constexpr std::string_view names[] = {%s};" % ", ".join(cpp_string(m) for m, _, _ in members))
    w("  static constexpr wire::RecordTable<%s> records{fields, names};" % name)
    w("  return records;")
    w("}")
    w("")


def emit_sources(doc):
    """The document's sources: the first holds the string checks and the union; each source a run of
    field tables (see split_records)."""
    sources = []
    for index, records in enumerate(split_records(doc)):
        out = []
        w = out.append
        w("// Generated by nimb-protocol/codegen/generate_wire_model.py from the %s document. Do not edit." % doc.ns)
        w('#include "nimb/protocol/generated/%s.hpp"' % doc.ns)
        w("")
        w("namespace nimb::protocol::%s {" % doc.ns)
        w("")
        if index == 0:
            for name, (lo, hi, pattern) in sorted(doc.strings.items()):
                w("const wire::StringConstraints& %s::constraints() {" % name)
                if pattern is not None:
                    w("  static wire::PatternSlot pattern{%s};" % cpp_string(pattern))
                opt = lambda v: "std::nullopt" if v is None else "std::size_t{%d}" % v
                w("  static const wire::StringConstraints checks{%s, %s, %s};" % (opt(lo), opt(hi), "&pattern" if pattern is not None else "nullptr"))
                w("  return checks;")
                w("}")
                w("")
        for name in records:
            emit_record_table(doc, name, w)
        if index == 0 and doc.union:
            union, _ = doc.union
            w("wire::ReadResult<%s> %s::deserialize(const Json& value) {" % (union, union))
            w("  if (auto variant = wire::read_first_variant<Variant>(value)) {")
            w("    return %s{std::move(*variant)};" % union)
            w("  }")
            w('  return std::unexpected(std::string("data did not match any variant of untagged enum %s"));' % union)
            w("}")
            w("")
        w("}  // namespace nimb::protocol::%s" % doc.ns)
        w("")
        sources.append("\n".join(out))
    return sources


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv):
    if len(argv) == 3 and argv[1] == "--list-sources":
        for ns in NAMESPACES:
            for name in source_names(ns):
                print(os.path.join(argv[2], "src", name))
        return
    if len(argv) != 6:
        raise SystemExit(__doc__)
    out_dir = argv[1]
    documents = []
    for namespace, path in zip(NAMESPACES, argv[2:]):
        with open(path, encoding="utf-8") as f:
            doc = Document(namespace, json.load(f))
        doc.build()
        documents.append(doc)
    qualified = qualified_names(documents)
    for doc in documents:
        exported = {n for n in list(doc.records) + list(doc.enums) + list(doc.strings) + ([doc.union[0]] if doc.union else [])
                    if n not in qualified}
        write_if_changed(os.path.join(out_dir, "include", "nimb", "protocol", "generated", doc.ns + ".hpp"),
                         emit_header(doc, exported))
        for name, text in zip(source_names(doc.ns), emit_sources(doc)):
            write_if_changed(os.path.join(out_dir, "src", name), text)


if __name__ == "__main__":
    main(sys.argv)
