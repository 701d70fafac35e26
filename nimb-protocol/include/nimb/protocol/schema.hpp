// The four JSON Schema documents of the wire contract, carried inside the program and compiled
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/schema_validator.hpp"

namespace nimb::protocol {

// The form of a reference to a definition of the same document.
inline constexpr std::string_view kDefsPrefix = "#/$defs/";

// One embedded document: the parsed text (its `$defs` and custom keywords are looked up at run
// time), the validator compiled from it, and its discriminator's mapping resolved once. Immutable
// once built.
//
// `records` points into `schema`: a CompiledSchema is moved, never copied.
struct CompiledSchema {
  Json schema;
  SchemaValidator validator;
  // Every `type` the discriminator maps, with the `$defs` entry its target names, or null when the
  // target names none. A document without a discriminator maps nothing.
  std::map<std::string, const Json*, std::less<>> records;

  CompiledSchema(Json document, SchemaValidator compiled);
  CompiledSchema(CompiledSchema&&) noexcept = default;
  CompiledSchema& operator=(CompiledSchema&&) noexcept = default;
  CompiledSchema(const CompiledSchema&) = delete;
  CompiledSchema& operator=(const CompiledSchema&) = delete;
  ~CompiledSchema() = default;

  // The definition that `reference` ("#/$defs/Name") names in this document, if any.
  const Json* resolve_definition(const Json& reference) const;
};

// Each accessor compiles its document on first use, exactly once even when several threads ask at
// the same moment, and then hands out the same read-only instance for the rest of the process. A
// document that does not parse or compile stops the program.
const CompiledSchema& handshake_request_schema();
const CompiledSchema& handshake_response_schema();
const CompiledSchema& commands_schema();
const CompiledSchema& live_event_schema();

// Parses and compiles a document text; stops the program when either fails.
CompiledSchema compile_schema(std::string_view text);

inline constexpr std::string_view kSchemaNotJsonMessage = "embedded RPC schema must be JSON";
inline constexpr std::string_view kSchemaNotDraft202012Message =
    "embedded RPC schema must be valid Draft 2020-12";

namespace detail {
// How many documents the accessors have compiled so far in this process.
std::size_t embedded_schema_compilations();

enum class EmbeddedSchema : std::uint8_t {
  HandshakeRequest,
  HandshakeResponse,
  Commands,
  LiveEvent
};
// Whether the accessor of `document` has finished compiling it in this process.
bool embedded_schema_compiled(EmbeddedSchema document);
}  // namespace detail

}  // namespace nimb::protocol
