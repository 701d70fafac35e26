// The fold sets and their generation.
#include "render/fold_state.hpp"

#include "runtime/saturating.hpp"

namespace nimb::tui {

// The saturating add stops the generation at its maximum instead of wrapping back to a value an
// older row key may carry.
bool FoldState::counted(bool changed) noexcept {
  if (changed) generation_ = saturating_add(generation_, 1);
  return changed;
}

// `insert` reports false for an id already present, so a repeated expand leaves the generation as
// it is.
bool FoldState::expand_entry(std::uint64_t id) {
  return counted(expanded_entries_.insert(id).second);
}

bool FoldState::collapse_entry(std::uint64_t id) {
  return counted(expanded_entries_.erase(id) != 0);
}

bool FoldState::expand_group(std::uint64_t first_id) {
  return counted(expanded_groups_.insert(first_id).second);
}

bool FoldState::collapse_group(std::uint64_t first_id) {
  return counted(expanded_groups_.erase(first_id) != 0);
}

}  // namespace nimb::tui
