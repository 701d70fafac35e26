#!/usr/bin/env python3
"""Writes protocol.dict, the libFuzzer dictionary of the protocol targets, from the schema documents.

Run it again whenever a document in ../schemas changes and commit the result:
    python3 nimb-protocol/fuzz/make_dictionary.py
"""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
SCHEMAS = HERE.parent / "schemas"

# The JSON grammar around the names, and a date-time that passes the format check.
SYNTAX = ['{', '}', '[', ']', ',', ':', '""', 'true', 'false', 'null', '-0', '0.5', '1e308', '1E-400',
          '18446744073709551615', '-9223372036854775808', '\\u0000', '\\ud83d\\ude00', '\\"', '{"type":"',
          '"2024-01-02T03:04:05.678Z"', '"2024-01-02T03:04:05+01:00"']


def collect(node, names, texts):
    """Member names (keys of `properties`) and the fixed texts (`const`, `enum`, discriminator keys)."""
    if isinstance(node, list):
        for item in node:
            collect(item, names, texts)
        return
    if not isinstance(node, dict):
        return
    for key, value in node.items():
        if key.startswith("x-"):  # conformance fixtures and other annotations: no schema in them
            continue
        if key == "properties" and isinstance(value, dict):
            names.update(value)
        elif key == "const" and isinstance(value, str):
            texts.add(value)
        elif key == "enum" and isinstance(value, list):
            texts.update(v for v in value if isinstance(v, str))
        elif key == "mapping" and isinstance(value, dict):
            texts.update(value)
        collect(value, names, texts)


def entry(token):
    """One dictionary line: the token's UTF-8 bytes, quoted, with `"`, `\\` and non-ASCII escaped."""
    out = []
    for byte in token.encode("utf-8"):
        c = chr(byte)
        out.append("\\" + c if c in '"\\' else c if 0x20 <= byte < 0x7F else "\\x%02X" % byte)
    return '"' + "".join(out) + '"'


def main():
    names, texts = set(), set()
    for path in sorted(SCHEMAS.glob("*.json")):
        collect(json.loads(path.read_text(encoding="utf-8")), names, texts)
    lines = ["# libFuzzer dictionary of the protocol targets, written by make_dictionary.py from ../schemas."]
    lines += [entry(token) for token in SYNTAX]
    lines += [entry('"%s"' % name) for name in sorted(names)]
    lines += [entry('"%s"' % text) for text in sorted(texts - names)]
    (HERE / "protocol.dict").write_text("\n".join(lines) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
