// Wiping with OPENSSL_cleanse, which the compiler may not drop as a dead store.
#include "nimb/protocol/cleansed_string.hpp"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

namespace nimb::protocol {
namespace {

// The smallest capacity that puts a string's text on the heap.
std::size_t heap_capacity(std::size_t wanted) {
  static const std::size_t small_buffer = std::string().capacity();
  return std::max(wanted, small_buffer + 1);
}

}  // namespace

void cleanse(std::string& text) {
  // Growing to the capacity never reallocates; it makes the spare bytes writable.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void cleanse_strings(Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      cleanse(value.get_ref<std::string&>());
      break;
    case Json::value_t::array:
      for (Json& item : value.get_ref<Json::array_t&>()) {
        cleanse_strings(item);
      }
      break;
    case Json::value_t::object:
      for (auto& member : value.get_ref<Json::object_t&>()) {
        cleanse_strings(member.second);
      }
      break;
    default:
      break;
  }
}

CleansedString::CleansedString(std::string_view text) {
  text_.reserve(heap_capacity(text.size()));
  text_.assign(text);
}

CleansedString CleansedString::with_capacity(std::size_t capacity) {
  CleansedString out;
  out.text_.reserve(heap_capacity(capacity));
  return out;
}

void CleansedString::truncate(std::size_t size) {
  if (size >= text_.size()) return;
  OPENSSL_cleanse(text_.data() + size, text_.size() - size);
  text_.resize(size);
}

CleansedString& CleansedString::operator=(const CleansedString& other) {
  if (this != &other) {
    *this = CleansedString(other);
  }
  return *this;
}

CleansedString& CleansedString::operator=(CleansedString&& other) noexcept {
  if (this != &other) {
    cleanse(text_);
    // The other side takes the wiped buffer and wipes it again when it goes.
    text_.swap(other.text_);
  }
  return *this;
}

}  // namespace nimb::protocol
