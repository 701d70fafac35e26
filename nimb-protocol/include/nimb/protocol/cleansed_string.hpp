// Owned text that is wiped before its memory goes back to the allocator, for secrets such as API
// keys, and the wiping of the JSON values and strings that held one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"

namespace nimb::protocol {

// Overwrites every byte of the string's buffer, spare capacity included, then empties the string.
void cleanse(std::string& text);

// Cleanses every string value in `value`, however deep; member names are left alone.
void cleanse_strings(Json& value);

// A string whose bytes are wiped whenever it is destroyed or overwritten. A non-empty text always
// lives in a heap buffer, never in the string's own small buffer, so a move hands the buffer over
// and leaves no copy behind; a copy is a buffer of its own, wiped in its turn.
class CleansedString {
 public:
  CleansedString() = default;
  explicit CleansedString(std::string_view text);
  // An empty string whose heap buffer takes `capacity` bytes; see `buffer()`.
  static CleansedString with_capacity(std::size_t capacity);

  CleansedString(const CleansedString& other) : CleansedString(other.view()) {}
  CleansedString(CleansedString&& other) noexcept = default;
  CleansedString& operator=(const CleansedString& other);
  CleansedString& operator=(CleansedString&& other) noexcept;
  ~CleansedString() { cleanse(text_); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  // For writers that fill a string made by `with_capacity`: appends within the capacity leave no
  // copy, growing past it would leave the old buffer unwiped.
  std::string& buffer() { return text_; }
  // Shortens the text to `size` bytes, wiping the bytes cut off; a longer `size` changes nothing.
  void truncate(std::size_t size);

  friend bool operator==(const CleansedString& a, const CleansedString& b) {
    return a.text_ == b.text_;
  }
  friend bool operator==(const CleansedString& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace nimb::protocol
