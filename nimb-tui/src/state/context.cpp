// Invalidation of the context statistics.
#include "state/context.hpp"

#include <limits>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui::reducer::context {

void invalidate_stats(AppState& state) {
  if (state.context_generation == std::numeric_limits<std::uint64_t>::max()) {
    protocol::fatal(kContextGenerationExhaustedText);
  }
  ++state.context_generation;
  state.context_usage.reset();
  state.context_report.reset();
  state.context_stale = true;
  state.stats_error.reset();
  state.compaction_kind = CompactionKind::None;
  state.context_notice.reset();
  state.context_notice_is_error = false;
  state.stats_refresh_wanted = true;
}

}  // namespace nimb::tui::reducer::context
