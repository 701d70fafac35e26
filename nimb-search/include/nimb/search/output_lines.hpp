// The output lines of one scan, kept in fixed blocks so that dense output costs no allocation per
// line and no byte is ever moved once written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::search {

class OutputLines {
 public:
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::string_view operator[](std::size_t index) const { return lines_[index]; }
  std::vector<std::string> to_vector() const;

  // Appends `path`, `separator`, `number` in decimal, `separator`, `text`.
  void push(std::string_view path, char separator, std::uint64_t number, std::string_view text);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used;
    std::size_t capacity;
  };
  std::vector<Block> blocks_;
  std::deque<std::string_view> lines_;
};

}  // namespace nimb::search
