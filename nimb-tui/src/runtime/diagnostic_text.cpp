// Cleaning and bounding of the diagnostic texts printed after the terminal is restored.
#include "runtime/diagnostic_text.hpp"

#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/term/unicode.hpp"

namespace nimb::tui {
namespace {

// Written through the same BoundedTerminalText as the message, so the prefix counts against both
// budgets.
constexpr std::string_view kFatalPrefix = "nimb-tui: ";

// Writes one character, or U+FFFD in its place when `replace` says so.
void append_char(std::string& out, std::string_view text, std::size_t pos,
                 const nimb::term::Utf8Char& c, bool replace) {
  if (replace) {
    nimb::term::append_utf8(out, nimb::term::kReplacementCharacter);
  } else {
    out.append(text.substr(pos, c.length));
  }
}

// UTF-8 continuation bytes have the form 10xxxxxx; finish() backs up over them to reach a
// character's first byte.
bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

}  // namespace

// C0 controls, DEL, C1 controls, and the bidirectional embedding, override, isolate and mark
// characters, all of which can act on the terminal or reorder the text it shows.
bool is_terminal_unsafe(char32_t scalar) noexcept {
  return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F) ||
         (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069) ||
         scalar == 0x200E || scalar == 0x200F || scalar == 0x061C;
}

// Each ill-formed run becomes one U+FFFD, which takes three bytes, so the output can outgrow the
// reserved input size.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const nimb::term::Utf8Char c = nimb::term::decode_utf8(bytes, pos);
    if (c.valid) {
      out.append(bytes.substr(pos, c.length));
      pos += c.length;
    } else {
      nimb::term::append_utf8(out, nimb::term::kReplacementCharacter);
      pos += nimb::term::ill_formed_length(bytes, pos);
    }
  }
  return out;
}

// Appends to `out` without clearing it; tab and newline are kept here, although
// BoundedTerminalText replaces them.
void sanitize_diagnostic_text(std::string_view text, std::string& out) {
  for (std::size_t pos = 0; pos < text.size();) {
    const nimb::term::Utf8Char c = nimb::term::decode_utf8(text, pos);
    const bool kept = c.scalar == U'\t' || c.scalar == U'\n';
    append_char(out, text, pos, c, !c.valid || (!kept && is_terminal_unsafe(c.scalar)));
    pos += c.length;
  }
}

BoundedTerminalText::BoundedTerminalText(std::uint64_t byte_budget, std::uint64_t char_budget)
    : byte_budget_(byte_budget), char_budget_(char_budget) {
  text_.reserve(static_cast<std::size_t>(byte_budget));
}

void BoundedTerminalText::write_str(std::string_view text) {
  // Once truncated, later writes add nothing.
  for (std::size_t pos = 0; pos < text.size() && !truncated_;) {
    const nimb::term::Utf8Char c = nimb::term::decode_utf8(text, pos);
    const bool replace = !c.valid || is_terminal_unsafe(c.scalar);
    const std::size_t size = replace ? 3 : c.length;  // U+FFFD takes three bytes
    // Both budgets are checked before the append, so a character is never split. With a byte
    // budget of 10 and 8 bytes written, "é" (2 bytes) fits, but a following "a" would need 11
    // bytes and ends the text.
    if (text_.size() + size > byte_budget_ || chars_ + 1 > char_budget_) {
      truncated_ = true;
      break;
    }
    append_char(text_, text, pos, c, replace);
    ++chars_;
    pos += c.length;
  }
}

std::string BoundedTerminalText::finish() {
  if (truncated_) {
    const std::uint64_t notice = kTruncationNotice.size();
    // Drops whole characters from the end until the notice's byte length fits under both budgets.
    // If even an empty text leaves no room, the budgets themselves are wrong and the process
    // stops.
    while (text_.size() + notice > byte_budget_ || chars_ + notice > char_budget_) {
      if (text_.empty())
        nimb::protocol::fatal("diagnostic limits leave room for the truncation notice");
      std::size_t end = text_.size() - 1;
      while (end > 0 && is_utf8_continuation(text_[end])) --end;
      text_.resize(end);
      --chars_;
    }
    text_ += kTruncationNotice;
    chars_ += notice;
  }
  // Resets the counters so the object can take new text; exchange leaves text_ empty.
  truncated_ = false;
  chars_ = 0;
  return std::exchange(text_, {});
}

// The message is cut before the prefix, since the prefix is written first.
std::string format_fatal_error_text(std::string_view error_text) {
  BoundedTerminalText line(kFatalErrorByteBudget, kFatalErrorCharBudget);
  line.write_str(kFatalPrefix);
  line.write_str(error_text);
  return line.finish();
}

}  // namespace nimb::tui
