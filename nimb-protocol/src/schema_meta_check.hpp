// The Draft 2020-12 meta-schema's rules, checked structurally on a schema document.
#pragma once

#include <expected>
#include <string>

#include "nimb/protocol/json.hpp"

namespace nimb::protocol {

// Checks every schema of `document` (the root, and every subschema reached through a keyword of the
// standard vocabularies) against the shape the meta-schema gives that keyword. Members of unknown
// keywords are not schemas and are not looked into. The error names the first fault and where it
// is.
std::expected<void, std::string> check_meta_schema(const Json& document);

}  // namespace nimb::protocol
