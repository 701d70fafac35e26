// Call identity keys: a bounded text that stands for a call or process id of any length in every
// map and comparison of the transcript, and the way back from a key to the id it stands for.
#pragma once

#include <string>
#include <string_view>

namespace nimb::tui::tool_cards {

// The key "b:" stands for a blank process id in summarized arguments.
inline constexpr std::string_view kBlankProcessKey = "b:";

// "r" + byte length + ":" + id for ids of at most 4096 bytes, else "h:" + the id's SHA-256 in
// lowercase hexadecimal.
std::string call_identity_key(std::string_view id);

// The id an "r" key stands for; the empty text for "" and "b:"; any other key unchanged.
std::string_view raw_call_id(std::string_view key) noexcept;

}  // namespace nimb::tui::tool_cards
