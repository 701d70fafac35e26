// An immutable text that copies share, for the large texts the state holds many of (queued
// messages up to 8 MiB in all): a copy of the state for the dry run then costs one reference-count
// increment per text instead of the bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nimb::tui {

class SharedText {
 public:
  SharedText() noexcept = default;
  // Implicit, so that records holding one are built from strings and literals as before.
  SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  std::string_view view() const noexcept {
    return text_ ? std::string_view(*text_) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  // Byte equality of the texts, shared or not.
  friend bool operator==(const SharedText& text, std::string_view other) noexcept {
    return text.view() == other;
  }
  // Two texts: a template, so that it is an exact match for two SharedTexts. Without it `a == b`
  // reaches the form above with either operand converted, which is ambiguous (clang refuses it in
  // std::optional<SharedText>'s comparison).
  template <std::same_as<SharedText> Other>
  friend bool operator==(const SharedText& text, const Other& other) noexcept {
    return text.view() == other.view();
  }

 private:
  std::shared_ptr<const std::string> text_;  // null for the empty text
};

}  // namespace nimb::tui
