// The reducer steps that start the agent: a prompt from the composer and the project
// initialization. Each records the command as the active one and answers with its send.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.hpp"
#include "state/effect.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui::reducer {

inline constexpr std::string_view kInitBusyRefusal =
    "Wait for the current operation before initializing the project.";
// The user entry an initialization leaves in the transcript.
inline constexpr std::string_view kInitUserEntry = "/init";

// Sends `text` as the prompt; `display` is the composer text with its paste markers, shown in the
// transcript in place of the text.
std::expected<Effects, ReducerError> submit_prompt(AppState& state, std::string text,
                                                   std::optional<std::string> display,
                                                   std::uint64_t& counter);
std::expected<Effects, ReducerError> init_project(AppState& state, std::uint64_t& counter);

}  // namespace nimb::tui::reducer
