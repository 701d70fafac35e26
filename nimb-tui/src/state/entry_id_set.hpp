// The persisted entry ids the history pager holds, each once, sorted in one block of memory: built
// whole from a page or a transcript, then looked up, and only rarely grown one id at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui {

class EntryIdSet {
 public:
  EntryIdSet() = default;
  // The ids in any order; a repeated id is kept once.
  explicit EntryIdSet(std::vector<std::string> ids);

  bool contains(std::string_view id) const;
  // False when the id was already there.
  bool insert(std::string id);
  std::size_t size() const noexcept { return ids_.size(); }
  bool empty() const noexcept { return ids_.empty(); }

  bool operator==(const EntryIdSet&) const = default;

 private:
  std::vector<std::string> ids_;  // sorted, no repeats
};

}  // namespace nimb::tui
