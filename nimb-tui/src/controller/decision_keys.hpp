// The option keys of the backend's questions: which answer a key gives to a tool approval or a
// trust request.
#pragma once

#include <optional>
#include <string_view>

#include "nimb/term/key.hpp"
#include "state/action.hpp"

namespace nimb::tui {

// 1 or y allow once, 2 or t allow the tool for the session, 3 or a allow everything in the
// project, 4 or n deny; character keys alone or with Shift, letters in either case. None without
// a call id.
std::optional<Action> approval_answer_for_key(const term::KeyEvent& key,
                                              std::optional<std::string_view> call_id);
// y trusts, n denies.
std::optional<Action> trust_answer_for_key(const term::KeyEvent& key,
                                           std::optional<std::string_view> request_id);
// Whether the status is one of the hints on answering the question shown, which go with it.
bool is_decision_hint(std::string_view status) noexcept;

}  // namespace nimb::tui
