// The gate between JSON values and typed protocol values: live events in, commands out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {

inline constexpr std::string_view no_discriminator_message = "RPC value has no string discriminator";
inline constexpr std::string_view unknown_discriminator_prefix = "unknown RPC discriminator: ";
inline constexpr std::string_view invalid_value_prefix = "invalid RPC value: ";

// The first two checks of every decode and encode: `value` has a string `type`, and the document's
// discriminator maps it. Gives the mapping's target reference, or the refusal text.
std::expected<const Json*, std::string> check_discriminator(const CompiledSchema& schema, const Json& value);

// Completes a live event with its schema defaults, checks it canonically and reads it as a typed event.
// The error texts may echo backend text (an unknown `type`): whoever shows them bounds and cleans them.
std::expected<NimbCurrentLiveEventOutput, std::string> decode_live_event(Json value);

// The checks and typed read of a live event, without defaults.
std::expected<NimbCurrentLiveEventOutput, std::string> decode_event(const CompiledSchema& schema, Json value);

// Checks a built command canonically and type-checks it into the command union.
std::expected<NimbTypedClientRpcCommands, std::string> encode_command(const CompiledSchema& schema,
                                                                      const Json& value);

// Inserts every default of `definition`'s properties that `value` lacks, and descends into present
// members through `$ref` (resolved in the live-event document), nullable branches and array items.
// A member that is present, null included, is never replaced.
void fill_schema_defaults(const Json& definition, Json& value);
void fill_schema_defaults_in(const Json& schema_node, Json& value);

// A typed live event written back as a JSON object, members in name order.
Json live_event_to_value(const NimbCurrentLiveEventOutput& event);

}  // namespace nimb::protocol
