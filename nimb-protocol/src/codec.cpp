// Live-event decoding with schema defaults, command encoding, and writing events back.
#include "nimb/protocol/codec.hpp"

#include "nimb/protocol/canonical.hpp"

namespace nimb::protocol {
namespace {

constexpr std::string_view defs_prefix = "#/$defs/";

// The `$defs` entry that a "#/$defs/Name" reference names in `document`, if any.
const Json* resolve_definition(const Json& document, const Json& reference) {
  if (!reference.is_string()) {
    return nullptr;
  }
  const std::string& text = reference.get_ref<const std::string&>();
  if (!text.starts_with(defs_prefix)) {
    return nullptr;
  }
  const auto defs = document.find("$defs");
  if (defs == document.end() || !defs->is_object()) {
    return nullptr;
  }
  const auto definition = defs->find(text.substr(defs_prefix.size()));
  return definition == defs->end() ? nullptr : &*definition;
}

}  // namespace

std::expected<const Json*, std::string> check_discriminator(const CompiledSchema& schema, const Json& value) {
  const auto type = value.is_object() ? value.find("type") : value.end();
  if (!value.is_object() || type == value.end() || !type->is_string()) {
    return std::unexpected(std::string(no_discriminator_message));
  }
  const std::string& text = type->get_ref<const std::string&>();
  const auto disc = schema.schema.find("discriminator");
  if (disc != schema.schema.end() && disc->is_object()) {
    const auto mapping = disc->find("mapping");
    if (mapping != disc->end() && mapping->is_object()) {
      if (const auto target = mapping->find(text); target != mapping->end()) {
        return &*target;
      }
    }
  }
  return std::unexpected(std::string(unknown_discriminator_prefix) + text);
}

void fill_schema_defaults(const Json& definition, Json& value) {
  const auto properties = definition.find("properties");
  if (properties == definition.end() || !properties->is_object() || !value.is_object()) {
    return;
  }
  auto& members = value.get_ref<Json::object_t&>();
  for (const auto& [name, property] : properties->items()) {
    auto member = members.find(name);
    if (member == members.end()) {
      const auto fallback = property.is_object() ? property.find("default") : property.end();
      if (!property.is_object() || fallback == property.end()) {
        continue;
      }
      member = members.emplace(name, *fallback).first;
    }
    fill_schema_defaults_in(property, member->second);
  }
}

void fill_schema_defaults_in(const Json& schema_node, Json& value) {
  const Json& document = live_event_schema().schema;
  const Json* node = &schema_node;
  for (;;) {
    if (!node->is_object()) {
      return;
    }
    if (const auto ref = node->find("$ref"); ref != node->end() && ref->is_string()) {
      if (const Json* definition = resolve_definition(document, *ref)) {
        fill_schema_defaults(*definition, value);
      }
      return;
    }
    if (const auto any_of = node->find("anyOf"); any_of != node->end() && any_of->is_array()) {
      const Json* chosen = nullptr;
      for (const Json& branch : *any_of) {
        if (!branch.is_object()) {
          continue;
        }
        const bool fits = value.is_array()    ? branch.value("type", Json()) == "array"
                          : value.is_object() ? branch.contains("$ref")
                                              : false;
        if (fits) {
          chosen = &branch;
          break;
        }
      }
      if (chosen == nullptr) {
        return;
      }
      node = chosen;
      continue;
    }
    if (const auto type = node->find("type"); type != node->end() && *type == "array" && value.is_array()) {
      const auto items = node->find("items");
      if (items == node->end()) {
        return;
      }
      for (Json& element : value.get_ref<Json::array_t&>()) {
        fill_schema_defaults_in(*items, element);
      }
    }
    return;
  }
}

std::expected<NimbCurrentLiveEventOutput, std::string> decode_live_event(Json value) {
  const CompiledSchema& schema = live_event_schema();
  // Defaults go in before any check; a value without a known type is left for decode_event to refuse.
  if (auto target = check_discriminator(schema, value)) {
    if (const Json* definition = resolve_definition(schema.schema, **target)) {
      fill_schema_defaults(*definition, value);
    }
  }
  return decode_event(schema, std::move(value));
}

std::expected<NimbCurrentLiveEventOutput, std::string> decode_event(const CompiledSchema& schema, Json value) {
  if (auto type = check_discriminator(schema, value); !type) {
    return std::unexpected(std::move(type.error()));
  }
  if (auto valid = canonical_validate(schema, value); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto event = NimbCurrentLiveEventOutput::deserialize(value);
  if (!event) {
    return std::unexpected(std::string(invalid_value_prefix) + event.error());
  }
  return std::move(*event);
}

std::expected<NimbTypedClientRpcCommands, std::string> encode_command(const CompiledSchema& schema,
                                                                      const Json& value) {
  if (auto type = check_discriminator(schema, value); !type) {
    return std::unexpected(std::move(type.error()));
  }
  if (auto valid = canonical_validate(schema, value); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto command = NimbTypedClientRpcCommands::deserialize(value);
  if (!command) {
    return std::unexpected(std::string(invalid_value_prefix) + command.error());
  }
  return std::move(*command);
}

Json live_event_to_value(const NimbCurrentLiveEventOutput& event) { return event.serialize(); }

}  // namespace nimb::protocol
