// A cache with a count and a byte budget that gives up its least recently used entries first.
// Each entry knows its place in the use order, so finding, touching and removing one take no
// scan of the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "runtime/saturating.hpp"

namespace nimb::tui {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class BoundedLru {
 public:
  struct Slot {
    Slot(Value&& held, std::uint64_t size) : value(std::move(held)), bytes(size) {}

    Value value;
    std::uint64_t bytes = 0;  // this entry's share of the byte budget

   private:
    friend class BoundedLru;
    typename std::list<Key>::iterator place;  // in `order_`
  };
  using Slots = std::unordered_map<Key, Slot, Hash>;
  using iterator = typename Slots::iterator;
  using const_iterator = typename Slots::const_iterator;

  BoundedLru(std::size_t max_count, std::uint64_t max_bytes) noexcept
      : max_count_(max_count), max_bytes_(max_bytes) {}
  // A copy keeps an order of its own, in which its entries stand as they stood in the original.
  BoundedLru(const BoundedLru& other)
      : slots_(other.slots_),
        order_(other.order_),
        bytes_(other.bytes_),
        max_count_(other.max_count_),
        max_bytes_(other.max_bytes_) {
    for (auto at = order_.begin(); at != order_.end(); ++at) slot_in_order(*at).place = at;
  }
  BoundedLru& operator=(const BoundedLru& other) {
    if (this != &other) *this = BoundedLru(other);
    return *this;
  }
  BoundedLru(BoundedLru&&) = default;
  BoundedLru& operator=(BoundedLru&&) = default;
  ~BoundedLru() = default;

  std::size_t size() const noexcept { return slots_.size(); }
  std::uint64_t bytes() const noexcept { return bytes_; }
  bool contains(const Key& key) const { return slots_.contains(key); }

  // Looking an entry up does not count as a use; `touch` does.
  iterator find(const Key& key) { return slots_.find(key); }
  const_iterator find(const Key& key) const { return slots_.find(key); }
  iterator end() noexcept { return slots_.end(); }
  const_iterator end() const noexcept { return slots_.end(); }

  // Makes the entry the most recently used.
  void touch(iterator at) { order_.splice(order_.end(), order_, at->second.place); }
  // The same by key: the most recent entry, as a run of uses of one entry touches it, is told
  // without a lookup.
  void touch(const Key& key) {
    if (!order_.empty() && order_.back() == key) return;
    if (const auto at = slots_.find(key); at != slots_.end()) touch(at);
  }

  // Holds `value` as the most recently used entry unless `key` is held already, in which case
  // `value` is left as it was. Nothing is evicted here.
  std::pair<iterator, bool> insert(const Key& key, Value&& value, std::uint64_t bytes) {
    auto [at, inserted] = slots_.try_emplace(key, std::move(value), bytes);
    if (inserted) {
      at->second.place = order_.insert(order_.end(), key);
      bytes_ = saturating_add(bytes_, bytes);
    }
    return {at, inserted};
  }

  void set_bytes(iterator at, std::uint64_t bytes) noexcept {
    bytes_ = saturating_add(saturating_sub(bytes_, at->second.bytes), bytes);
    at->second.bytes = bytes;
  }

  void erase(iterator at) {
    bytes_ = saturating_sub(bytes_, at->second.bytes);
    order_.erase(at->second.place);
    slots_.erase(at);
  }
  void erase(const Key& key) {
    if (const auto at = slots_.find(key); at != slots_.end()) erase(at);
  }

  // While over either bound, removes the least recently used entry and hands it to
  // `evicted(key, value)`; the `keep` most recent entries stay whatever the bounds say.
  template <typename Evicted>
  void evict(Evicted&& evicted, std::size_t keep = 0) {
    while (order_.size() > keep && (slots_.size() > max_count_ || bytes_ > max_bytes_)) {
      const auto at = slots_.find(order_.front());
      if (at == slots_.end()) broken_order();
      Key key = std::move(order_.front());
      order_.pop_front();
      bytes_ = saturating_sub(bytes_, at->second.bytes);
      Value value = std::move(at->second.value);
      slots_.erase(at);
      evicted(key, std::move(value));
    }
  }

  // Removes the entries for which `remove(key, value)` holds, then sums the bytes of the rest
  // afresh.
  template <typename Remove>
  void erase_if(Remove&& remove) {
    std::erase_if(slots_, [&](const auto& item) {
      const bool gone = remove(item.first, item.second.value);
      if (gone) order_.erase(item.second.place);
      return gone;
    });
    bytes_ = 0;
    for (const auto& [key, slot] : slots_) bytes_ = saturating_add(bytes_, slot.bytes);
  }

  // Calls `visit(key, value)` for every entry, in no particular order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [key, slot] : slots_) visit(key, slot.value);
  }

  // The keys from the least to the most recently used.
  const std::list<Key>& order() const noexcept { return order_; }

 private:
  // A key of the use order without its entry is a broken invariant, not a state to go on from.
  [[noreturn]] static void broken_order() {
    protocol::fatal("every key in the use order has its entry");
  }
  Slot& slot_in_order(const Key& key) {
    const auto at = slots_.find(key);
    if (at == slots_.end()) broken_order();
    return at->second;
  }

  Slots slots_;
  std::list<Key> order_;  // least recently used first
  std::uint64_t bytes_ = 0;
  std::size_t max_count_;
  std::uint64_t max_bytes_;
};

}  // namespace nimb::tui
