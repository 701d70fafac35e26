// Model selection: the model catalog request and the model `configure`, one of them at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nimb/protocol/command_builders.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"

namespace nimb::tui::reducer::model_selection {

inline constexpr std::string_view kBusyRefusal =
    "Wait for the current operation before changing models.";
inline constexpr std::string_view kRequestLabel = "Model request";
inline constexpr std::string_view kCatalogUnavailableText =
    "Model catalog unavailable. Use /model <model> or press r to retry.";

// Issues `get_model_catalog` unless a model request is in flight.
std::expected<Effects, std::string> request_catalog(AppState& state, std::uint64_t& counter);
// Opens the model picker loading and asks for the catalog, when the client is idle.
std::expected<Effects, std::string> open_picker(AppState& state, std::uint64_t& counter);
// Sends the model `configure` when the client is idle and no model request is in flight.
std::expected<Effects, std::string> apply_selection(
    AppState& state, const protocol::ModelConfiguration& configuration, std::uint64_t& counter);
// Forgets the model request `command_id` that could not be sent and shows `text`.
Effects abandon_request(AppState& state, std::string_view command_id, std::string text);
// The configuration changed elsewhere: the held catalog is stale and is asked for again, at once
// or when the request in flight has finished.
std::expected<Effects, std::string> refresh_after_reply(AppState& state, std::uint64_t& counter);
Effects busy();
// Takes the catalog report and the finish of the model request in flight.
SubReply apply_event(AppState& state, const ClientEvent& event, std::uint64_t& counter);

}  // namespace nimb::tui::reducer::model_selection
