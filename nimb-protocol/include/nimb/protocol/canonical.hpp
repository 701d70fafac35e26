// The one check every protocol value passes, in both directions, before it is read into a typed
// value: the whole document's schema, then the record's cross-field invariants, then two report
// checks.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/protocol_error.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {

inline constexpr std::string_view kCanonicalSchemaMessage =
    "RPC value violates the canonical schema";
inline constexpr std::string_view kCrossFieldInvariantMessage =
    "RPC value violates a canonical cross-field invariant";
inline constexpr std::string_view kMissingDescriptorArrayMessage =
    "RPC command report has no descriptor array";
inline constexpr std::string_view kModelCatalogLimitMessage =
    "RPC model catalog exceeds the total model limit";

// The most models a model catalog report may list over all its providers.
inline constexpr std::size_t kMaxCatalogModels = 4096;

// Accepts or refuses `value` against `schema`; never changes it. The error is one of the four texts
// above, without detail, of kind Schema, Invariant or ReportCheck (the last two texts).
std::expected<void, ProtocolError> canonical_validate(const CompiledSchema& schema,
                                                      const Json& value);

// Checks the `x-nimb-cross-field-invariants` list of `schema_node` (any value; a node without such
// a list accepts everything) against `value`.
std::expected<void, ProtocolError> check_cross_field_invariants(const Json& schema_node,
                                                                const Json& value);

}  // namespace nimb::protocol
