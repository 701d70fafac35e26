// The failure of a protocol operation: what went wrong, to branch on, and the fixed text to show.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace nimb::protocol {

enum class ProtocolErrorKind {
  Read,                  // the bytes are not strict JSON
  NoDiscriminator,       // the value has no string `type`
  UnknownDiscriminator,  // the `type` names no record of the document
  Schema,                // the value breaks its schema
  Invariant,             // a cross-field invariant of the schema is broken
  ReportCheck,           // a report's own consistency check failed
  TypedRead,             // the typed reader refused a schema-valid value
  BuilderRefusal,        // a command builder refused its arguments
};

struct ProtocolError {
  ProtocolErrorKind kind;
  std::string text;

  ProtocolError(ProtocolErrorKind k, std::string t) : kind(k), text(std::move(t)) {}

  // The text a user or peer sees, unchanged from what the operation reported.
  const std::string& display() const noexcept { return text; }
};

}  // namespace nimb::protocol
