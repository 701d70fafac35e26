// Text that reaches the user's terminal from outside the client after the interface is gone: the
// backend's standard error and the final error line, cleaned of what could move the cursor, clear
// the screen or reorder the line, and bounded.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {

// Control characters (U+0000..U+001F, U+007F..U+009F) and the bidirectional formatting characters
// and marks (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C).
bool is_terminal_unsafe(char32_t scalar) noexcept;

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 `text` to `out` with every unsafe character but tab and line feed written as
// U+FFFD.
void sanitize_diagnostic_text(std::string_view text, std::string& out);

// A text written character by character within a byte and a character budget, unsafe characters
// (tab and line feed included) written as U+FFFD; the first character that does not fit ends it,
// and `finish` then marks the cut.
class BoundedTerminalText {
 public:
  static constexpr std::string_view kTruncationNotice = " [output truncated]";

  // Both budgets must leave room for the notice.
  BoundedTerminalText(std::uint64_t byte_budget, std::uint64_t char_budget);

  void write_str(std::string_view text);
  // The text, with the notice in place of as many final characters as it needs when it was cut;
  // the writer is left empty.
  std::string finish();

  bool truncated() const noexcept { return truncated_; }

 private:
  std::string text_;
  std::uint64_t chars_ = 0;
  std::uint64_t byte_budget_;
  std::uint64_t char_budget_;
  bool truncated_ = false;
};

inline constexpr std::uint64_t kFatalErrorByteBudget = 8192;
inline constexpr std::uint64_t kFatalErrorCharBudget = 4096;

// "nimb-tui: " and the error's text as one safe line (no line feed), within 8192 bytes and 4096
// characters.
std::string format_fatal_error_text(std::string_view error_text);

template <typename E>
concept DisplaysItself = requires(const E& error) {
  { error.display() } -> std::convertible_to<std::string_view>;
};

// The line for any error that displays itself. It is the last thing a failed run prints, so it
// never fails: should rendering the error throw, the program stops with its fixed text.
template <DisplaysItself E>
std::string format_fatal_error(const E& error) noexcept {
  try {
    return format_fatal_error_text(error.display());
  } catch (...) {
    nimb::protocol::fatal("bounded terminal renderer cannot fail");
  }
}

}  // namespace nimb::tui
