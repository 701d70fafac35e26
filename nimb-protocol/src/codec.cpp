// Live-event decoding with schema defaults, command encoding, the typed accessors of an event, and
// writing events back.
#include "nimb/protocol/codec.hpp"

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "codec_steps.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {

// The "type" member is looked up only on an object; for any other value the value's own end()
// stands in as "not found", so one test refuses both cases with NoDiscriminator. For example,
// {"type": 5} gives NoDiscriminator, and {"type": "x"} with no record "x" gives
// UnknownDiscriminator with "x" appended to the prefix. A found entry's pointer is returned as it
// is, so it may be null.
std::expected<const Json*, ProtocolError> check_discriminator(const CompiledSchema& schema,
                                                              const Json& value) {
  const auto type = value.is_object() ? value.find("type") : value.end();
  if (!value.is_object() || type == value.end() || !type->is_string()) {
    return std::unexpected(
        ProtocolError(ProtocolErrorKind::NoDiscriminator, std::string(kNoDiscriminatorMessage)));
  }
  // The reference avoids copying the type text. It serves both as the lookup key and as the tail
  // of the refusal text.
  const std::string& text = type->get_ref<const std::string&>();
  if (const auto record = schema.records.find(text); record != schema.records.end()) {
    return record->second;
  }
  return std::unexpected(ProtocolError(ProtocolErrorKind::UnknownDiscriminator,
                                       std::string(kUnknownDiscriminatorPrefix) + text));
}

void fill_schema_defaults(const Json& definition, Json& value) {
  const auto properties = definition.find("properties");
  if (properties == definition.end() || !properties->is_object() || !value.is_object()) {
    return;
  }
  // Members are edited in place while the loop walks the definition's properties, not the members,
  // so an insertion cannot disturb the iteration.
  auto& members = value.get_ref<Json::object_t&>();
  for (const auto& [name, property] : properties->items()) {
    auto member = members.find(name);
    if (member == members.end()) {
      const auto fallback = property.is_object() ? property.find("default") : property.end();
      if (!property.is_object() || fallback == property.end()) {
        continue;
      }
      // The member is known to be absent here. `.first` points at the new member, so the descent
      // below also runs on the inserted default, and a default object gets its own nested defaults
      // filled.
      member = members.emplace(name, *fallback).first;
    }
    fill_schema_defaults_in(property, member->second);
  }
}

void fill_schema_defaults_in(const Json& schema_node, Json& value) {
  // Defaults fill the missing members of objects, also inside arrays: a scalar takes none, whatever
  // its schema says.
  if (!value.is_object() && !value.is_array()) {
    return;
  }
  // A `$ref` is always resolved in the live-event document, whichever document `schema_node` came
  // from.
  const CompiledSchema& document = live_event_schema();
  const Json* node = &schema_node;
  // The loop replaces recursion for `anyOf`: a chosen branch restarts the checks on itself. Only
  // array items recurse.
  for (;;) {
    if (!node->is_object()) {
      return;
    }
    // A `$ref` node hands over to fill_schema_defaults on the resolved definition and stops, so
    // its sibling keywords are not consulted. An unresolvable reference leaves the value
    // untouched.
    if (const auto ref = node->find("$ref"); ref != node->end() && ref->is_string()) {
      if (const Json* definition = document.resolve_definition(*ref)) {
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
        // An array takes the first branch whose "type" is "array", and an object takes the first
        // branch that has a `$ref`. For example, anyOf [{"type":"null"},{"$ref":...}] with an
        // object value picks the second branch.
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
    // Only an array value under an array schema descends. An array met under any other node gets
    // no defaults.
    if (const auto type = node->find("type");
        type != node->end() && *type == "array" && value.is_array()) {
      const auto items = node->find("items");
      if (items == node->end()) {
        return;
      }
      // Each element is filled with the same `items` schema; scalar elements return at once.
      for (Json& element : value.get_ref<Json::array_t&>()) {
        fill_schema_defaults_in(*items, element);
      }
    }
    return;
  }
}

// The value is taken by value so that defaults can be inserted into this function's own copy.
std::expected<NimbCurrentLiveEventOutput, ProtocolError> decode_live_event(Json value) {
  const CompiledSchema& schema = live_event_schema();
  // Defaults go in before any check; a value without a known type is left for decode_event to
  // refuse.
  if (auto definition = check_discriminator(schema, value); definition && *definition != nullptr) {
    fill_schema_defaults(**definition, value);
  }
  // read_discriminated inside decode_event checks the discriminator again. The check above only
  // decided whether defaults apply.
  return decode_event(schema, value);
}

std::expected<NimbCurrentLiveEventOutput, ProtocolError> decode_event(const CompiledSchema& schema,
                                                                      const Json& value) {
  return read_discriminated<NimbCurrentLiveEventOutput>(schema, value);
}

std::expected<NimbCurrentLiveEventOutput, ProtocolError> decode_live_event_frame(
    std::string_view frame) {
  // The most frequent event of a stream, read straight into its record.
  if (auto delta = read_plain_message_delta(frame)) {
    return NimbCurrentLiveEventOutput{std::move(*delta)};
  }
  // When the fast reading gives nothing, the full path runs: strict read, defaults and checks,
  // then the trailing-whitespace check.
  return decode_frame(frame, [](Json value) { return decode_live_event(std::move(value)); });
}

std::expected<NimbTypedClientRpcCommands, ProtocolError> encode_command(const Json& value) {
  return read_discriminated<NimbTypedClientRpcCommands>(commands_schema(), value);
}

std::string_view event_type(const NimbCurrentLiveEventOutput& event) {
  // Every alternative of the variant must have a `type` member for this to compile. The view
  // borrows from the event and stays valid only while the event lives.
  return std::visit([](const auto& record) -> std::string_view { return record.type; },
                    event.value);
}

std::optional<std::string_view> command_id(const NimbCurrentLiveEventOutput& event) {
  return std::visit(
      [](const auto& record) -> std::optional<std::string_view> {
        // The choice is made at compile time for each alternative: a record without command_id
        // gives none, an optional-like member gives none when empty, and any other member is
        // viewed directly.
        if constexpr (requires { record.command_id; }) {
          using Member = std::remove_cvref_t<decltype(record.command_id)>;
          if constexpr (requires { record.command_id.has_value(); }) {
            if (!record.command_id) {
              return std::nullopt;
            }
            return std::string_view(*record.command_id);
          } else {
            // A record whose command_id is neither optional-like nor convertible to a string view
            // stops compilation here.
            static_assert(std::convertible_to<const Member&, std::string_view>);
            return std::string_view(record.command_id);
          }
        } else {
          return std::nullopt;
        }
      },
      event.value);
}

Json live_event_to_value(const NimbCurrentLiveEventOutput& event) { return event.serialize(); }

}  // namespace nimb::protocol
