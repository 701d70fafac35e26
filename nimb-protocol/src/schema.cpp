// Parsing and compiling a schema document text.
#include "nimb/protocol/schema.hpp"

#include <utility>

#include "nimb/protocol/fatal.hpp"

namespace nimb::protocol {

CompiledSchema compile_schema(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    fatal(schema_not_json_message, e.what());
  }
  auto validator = SchemaValidator::compile(document);
  if (!validator) {
    fatal(schema_not_draft_2020_12_message, validator.error());
  }
  return CompiledSchema{std::move(document), std::move(*validator)};
}

}  // namespace nimb::protocol
