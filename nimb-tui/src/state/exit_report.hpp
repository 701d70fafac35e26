// The lines printed on standard error when a run ends, and the recognition of the shutdown reply.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/frontend_error.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"

namespace nimb::tui {

// A queued text that did not go back into the composer; the list is ordered by `order` among the
// entries that have one.
struct DeferredQueueText {
  bool has_order = false;
  std::uint64_t order = 0;  // meaningful when `has_order`
  std::string text;

  bool operator==(const DeferredQueueText&) const = default;
};

inline constexpr std::uint64_t kUnsentItemByteBudget = 1024;
inline constexpr std::uint64_t kUnsentItemCharBudget = 512;
inline constexpr std::size_t kMaxUnsentItemLines = 15;
inline constexpr std::string_view kShutdownNoErrorText = "backend reported failure";

// "nimb-tui: backend stream ended unexpectedly", with the text of the last assistant message when
// it has one.
std::string format_partial_response(const AppState& state);

// One line for each distinct queued text that will not run (equal ones counted), at most 15, and a
// line counting the rest.
std::vector<std::string> format_unsent_queue_items(const AppState& state,
                                                   const std::vector<DeferredQueueText>& deferred);

// Sets `acknowledged` at the successful finish of the client's shutdown; its failure is an error.
std::expected<void, FrontendError> check_shutdown_reply(bool& acknowledged,
                                                        const ClientEvent& event);

}  // namespace nimb::tui
