// The sorted id set of the history pager.
#include "state/entry_id_set.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace nimb::tui {
namespace {

// The first eight bytes of an id, big-endian and padded with zero bytes: ids whose keys differ are
// in the order of their keys; only equal keys need their texts compared.
std::uint64_t order_key(std::string_view id) {
  constexpr std::size_t kKeyBytes = sizeof(std::uint64_t);
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    key <<= 8U;
    if (i < id.size()) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i]));
  }
  return key;
}

}  // namespace

EntryIdSet::EntryIdSet(std::vector<std::string> ids) : ids_(std::move(ids)) {
  // A whole session's ids are sorted through small keys rather than by moving their texts, then
  // each text is moved once, straight to its place.
  struct Sortable {
    std::uint64_t key;
    std::size_t from;  // where the id stands before it is moved
  };
  std::vector<Sortable> order;
  order.reserve(ids_.size());
  for (std::size_t i = 0; i < ids_.size(); ++i) order.push_back({order_key(ids_[i]), i});
  std::sort(order.begin(), order.end(), [this](const Sortable& a, const Sortable& b) {
    if (a.key != b.key) return a.key < b.key;
    return ids_[a.from] < ids_[b.from];
  });
  // Place `i` takes the id from `order[i].from`: follow each cycle of moves, marking each place
  // filled by pointing it at itself.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start].from == start) continue;
    std::string held = std::move(ids_[start]);
    std::size_t at = start;
    while (order[at].from != start) {
      const std::size_t from = order[at].from;
      ids_[at] = std::move(ids_[from]);
      order[at].from = at;
      at = from;
    }
    ids_[at] = std::move(held);
    order[at].from = at;
  }
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

bool EntryIdSet::contains(std::string_view id) const {
  return std::binary_search(ids_.begin(), ids_.end(), id, std::less<>{});
}

bool EntryIdSet::insert(std::string id) {
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (at != ids_.end() && *at == id) return false;
  ids_.insert(at, std::move(id));
  return true;
}

}  // namespace nimb::tui
