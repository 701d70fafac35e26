// Parsing and compiling a schema document text, and resolving its discriminator once.
#include "nimb/protocol/schema.hpp"

#include <utility>

#include "json_members.hpp"
#include "nimb/protocol/fatal.hpp"

namespace nimb::protocol {

CompiledSchema::CompiledSchema(Json document, SchemaValidator compiled)
    : schema(std::move(document)), validator(std::move(compiled)) {
  // Nested values of a JSON object live on the heap, so the pointers survive moving `schema`.
  const Json* mapping = find_member(member_or_null(schema, "discriminator"), "mapping");
  if (mapping == nullptr || !mapping->is_object()) {
    return;
  }
  for (const auto& [type, target] : mapping->get_ref<const Json::object_t&>()) {
    records.emplace(type, resolve_definition(target));
  }
}

const Json* CompiledSchema::resolve_definition(const Json& reference) const {
  if (!reference.is_string()) {
    return nullptr;
  }
  const std::string_view text = reference.get_ref<const std::string&>();
  if (!text.starts_with(kDefsPrefix)) {
    return nullptr;
  }
  return find_member(member_or_null(schema, "$defs"), text.substr(kDefsPrefix.size()));
}

CompiledSchema compile_schema(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    fatal(kSchemaNotJsonMessage, e.what());
  }
  auto validator = SchemaValidator::compile(document);
  if (!validator) {
    fatal(kSchemaNotDraft202012Message, validator.error());
  }
  return CompiledSchema(std::move(document), std::move(*validator));
}

}  // namespace nimb::protocol
