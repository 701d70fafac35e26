// The client's knowledge of the model context and its statistics.
#pragma once

#include <string_view>

#include "state/app_state.hpp"

namespace nimb::tui::reducer::context {

inline constexpr std::string_view kContextGenerationExhaustedText = "context generation exhausted";

// Forgets the statistics and the compaction notice of the current context and starts a new
// generation, so that an answer still pending for the old one is dropped; a new statistics request
// is wanted.
void invalidate_stats(AppState& state);

}  // namespace nimb::tui::reducer::context
