// The gate between frames and typed protocol values: live events in, commands out, and what can be
// read off a typed event without writing it back.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/generated/events.hpp"
#include "nimb/protocol/json.hpp"
#include "nimb/protocol/protocol_error.hpp"

namespace nimb::protocol {

inline constexpr std::string_view kNoDiscriminatorMessage = "RPC value has no string discriminator";
inline constexpr std::string_view kUnknownDiscriminatorPrefix = "unknown RPC discriminator: ";
inline constexpr std::string_view kInvalidValuePrefix = "invalid RPC value: ";

// Reads one live-event frame strictly, completes the value with its schema defaults, checks it
// canonically, reads it as a typed event, then checks that only whitespace follows. Refusals, in
// that order: Read (with its position), NoDiscriminator, UnknownDiscriminator, Schema, Invariant,
// ReportCheck, TypedRead. The texts may echo the peer's text (an unknown `type`): whoever shows
// them bounds and cleans them.
std::expected<NimbCurrentLiveEventOutput, ProtocolError> decode_live_event_frame(
    std::string_view frame);

// Checks a built command value canonically and reads it into the command union. Refusals:
// NoDiscriminator, UnknownDiscriminator, Schema, Invariant, TypedRead.
std::expected<NimbTypedClientRpcCommands, ProtocolError> encode_command(const Json& value);

// The `type` text the held record carries.
std::string_view event_type(const NimbCurrentLiveEventOutput& event);

// The `command_id` of a reply; none for a record without that member, or holding none.
std::optional<std::string_view> command_id(const NimbCurrentLiveEventOutput& event);

// A typed live event written back as a JSON object, members in name order.
Json live_event_to_value(const NimbCurrentLiveEventOutput& event);

}  // namespace nimb::protocol
