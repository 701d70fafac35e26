// The id set of the pages gathered so far.
#include "state/seen_entry_ids.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace nimb::tui {
namespace {

constexpr std::size_t kFirstSlots = 64;

// Folds the high half of the 64-bit hash into the low half, so the whole hash affects both the
// start slot and the tag that is compared before the strings.
std::uint32_t tag_of(std::string_view id) {
  const std::uint64_t hash = std::hash<std::string_view>{}(id);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32U));
}

std::uint32_t slot_tag(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32U); }

// Places are stored one-based, so that a slot of zero can mean empty. This removes the offset: low
// bits 3 name ids_[2].
std::size_t slot_place(std::uint64_t slot) {
  return static_cast<std::size_t>(slot & 0xFFFF'FFFFU) - 1;
}

}  // namespace

// Needs slots_ to be non-empty with a power-of-two size. The probe always ends because at most
// half the slots are ever filled.
std::size_t SeenEntryIds::slot_of(std::string_view id, std::uint32_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return at;
    if (slot_tag(slot) == tag && ids_[slot_place(slot)] == id) return at;
  }
}

void SeenEntryIds::grow() {
  // The size doubles from 64 and so stays a power of two, which the masks need. Reinsertion uses
  // each stored tag and never hashes a string again.
  std::vector<std::uint64_t> old = std::exchange(
      slots_, std::vector<std::uint64_t>(std::max(kFirstSlots, slots_.size() * 2), 0));
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = slot_tag(slot) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

bool SeenEntryIds::insert(std::string id) {
  // Grows before probing, so the probe runs on the final table and the half-full rule still holds
  // after the insert. The first insert turns the empty table into 64 slots.
  if ((ids_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint32_t tag = tag_of(id);
  const std::size_t at = slot_of(id, tag);
  if (slots_[at] != 0) return false;
  slots_[at] = (static_cast<std::uint64_t>(tag) << 32U) | (ids_.size() + 1);
  ids_.push_back(std::move(id));
  return true;
}

bool SeenEntryIds::contains(std::string_view id) const {
  // The emptiness test keeps slot_of from masking with a size of zero before the first insert.
  return !slots_.empty() && slots_[slot_of(id, tag_of(id))] != 0;
}

bool SeenEntryIds::operator==(const SeenEntryIds& other) const {
  // Equal sizes plus every id of this set being found in the other are enough, because neither set
  // holds an id twice.
  return size() == other.size() &&
         std::ranges::all_of(ids_, [&](const std::string& id) { return other.contains(id); });
}

}  // namespace nimb::tui
