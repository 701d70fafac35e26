// What the reader has opened in the transcript: expanded entries and expanded
// exploration groups, with a generation that every change raises. Row keys
// carry the generation, so a row laid out under other folds is never taken for
// a current one.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "render/exploration_group.hpp"

namespace nimb::tui {

class FoldState {
 public:
  // Each returns whether the set changed; only a change raises the generation.
  bool expand_entry(std::uint64_t id);
  bool collapse_entry(std::uint64_t id);
  bool expand_group(std::uint64_t first_id);
  bool collapse_group(std::uint64_t first_id);

  const std::unordered_set<std::uint64_t>& expanded_entries() const noexcept {
    return expanded_entries_;
  }
  const ExpandedGroups& expanded_groups() const noexcept { return expanded_groups_; }
  std::uint64_t generation() const noexcept { return generation_; }

 private:
  bool counted(bool changed) noexcept;

  std::unordered_set<std::uint64_t> expanded_entries_;
  ExpandedGroups expanded_groups_;
  std::uint64_t generation_ = 0;
};

}  // namespace nimb::tui
