// The persisted entry ids of the history pages gathered so far, each once: grown one id at a time,
// each checked for a repeat as it comes, and dropped whole once the pages are projected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui {

class SeenEntryIds {
 public:
  // False, and nothing kept, when the id is there already.
  bool insert(std::string id);
  bool contains(std::string_view id) const;
  std::size_t size() const noexcept { return ids_.size(); }
  bool empty() const noexcept { return ids_.empty(); }

  // The same ids, in whatever order they came.
  bool operator==(const SeenEntryIds& other) const;

 private:
  // The slot holding `id`, or the empty slot where it would go.
  std::size_t slot_of(std::string_view id, std::uint32_t tag) const;
  void grow();

  std::vector<std::string> ids_;  // in the order they came
  // Open addressing, probed linearly from a slot picked by the id's hash: each slot holds 32 bits
  // of that hash above the id's place in `ids_` plus one, or zero when empty. No more than half
  // the slots are filled.
  std::vector<std::uint64_t> slots_;
};

}  // namespace nimb::tui
