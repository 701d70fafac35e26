// Unicode services over utf8proc (graphemes, widths, case folding) and ICU's character properties
// (Word_Break, Extended_Pictographic, Uppercase, lowercasing), which utf8proc does not carry.
#include "nimb/term/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace nimb::term {

namespace {

// One character at `pos`, or, when the bytes there are not one, how many of them still begin a
// well-formed sequence (at least the first).
struct Decoded {
  Utf8Char c;
  std::size_t ill_formed_length = 0;
};

Decoded decode_at(std::string_view text, std::size_t pos) noexcept {
  const auto invalid = [](std::size_t length) {
    return Decoded{{kReplacementCharacter, 1, false}, length};
  };
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {{b0, 1, true}};
  std::size_t length = 0;
  char32_t scalar = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    scalar = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    scalar = b0 & 0x0Fu;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    scalar = b0 & 0x07u;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return invalid(1);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return invalid(i);
    const unsigned char b = byte(pos + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return invalid(i);
    scalar = (scalar << 6) | (b & 0x3Fu);
  }
  return {{scalar, static_cast<std::uint8_t>(length), true}};
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) noexcept {
  return decode_at(text, pos).c;
}

std::size_t ill_formed_length(std::string_view text, std::size_t pos) noexcept {
  return decode_at(text, pos).ill_formed_length;
}

void append_utf8(std::string& out, char32_t scalar) {
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = kReplacementCharacter;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += c.length;
  }
  return out;
}

std::size_t grapheme_end(std::string_view text, std::size_t pos) noexcept {
  Utf8Char first = decode_utf8(text, pos);
  std::size_t end = pos + first.length;
  if (!first.valid) return end;
  char32_t previous = first.scalar;
  utf8proc_int32_t state = 0;
  while (end < text.size()) {
    const Utf8Char next = decode_utf8(text, end);
    if (!next.valid) break;
    // Below U+0300 nothing extends a cluster; only CR LF stays together.
    if (previous < 0x300 && next.scalar < 0x300) {
      if (previous == U'\r' && next.scalar == U'\n') {
        end += next.length;
        previous = next.scalar;
        continue;
      }
      break;
    }
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next.scalar), &state)) {
      break;
    }
    end += next.length;
    previous = next.scalar;
  }
  return end;
}

namespace {

// What the pair of characters on either side of a position says about a cluster boundary there.
// Only a joiner before a pictograph and two regional indicators depend on what comes earlier.
enum class PairBreak : std::uint8_t { Break, Join, Context };

int bound_class(char32_t scalar) noexcept {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(scalar))->boundclass;
}

// The same tests as `grapheme_end`, without the state that only the two context pairs need.
PairBreak pair_break(const Utf8Char& left, const Utf8Char& right) noexcept {
  if (!left.valid || !right.valid) return PairBreak::Break;
  if (left.scalar < 0x300 && right.scalar < 0x300) {
    return left.scalar == U'\r' && right.scalar == U'\n' ? PairBreak::Join : PairBreak::Break;
  }
  const int lc = bound_class(left.scalar);
  const int rc = bound_class(right.scalar);
  if ((lc == UTF8PROC_BOUNDCLASS_ZWJ && rc == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC) ||
      (lc == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR &&
       rc == UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR)) {
    return PairBreak::Context;
  }
  return utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(left.scalar),
                                 static_cast<utf8proc_int32_t>(right.scalar))
             ? PairBreak::Break
             : PairBreak::Join;
}

// Start of the character that holds byte `pos` in a decode from the start. A malformed byte is a
// character of its own, and a lead byte never continues an earlier character, so the three bytes
// before `pos` settle it.
std::size_t char_start(std::string_view text, std::size_t pos) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t start = pos - back;
    const Utf8Char c = decode_utf8(text, start);
    if (c.valid && start + c.length > pos) return start;
  }
  return pos;
}

// The break at the character start `pos` (0 < pos < size), and the start of the character before.
PairBreak break_before(std::string_view text, std::size_t pos, std::size_t& previous) noexcept {
  previous = char_start(text, pos - 1);
  return pair_break(decode_utf8(text, previous), decode_utf8(text, pos));
}

// The last position at or before the character start `pos` where the pair rules alone put a
// boundary: a forward walk from there sees the same clusters as one from the start.
std::size_t certain_boundary_before(std::string_view text, std::size_t pos) noexcept {
  std::size_t previous = 0;
  while (pos > 0 && break_before(text, pos, previous) != PairBreak::Break) pos = previous;
  return pos;
}

// Start of the cluster holding byte `pos - 1`, walking clusters forward from the boundary `from`.
std::size_t cluster_start_from(std::string_view text, std::size_t from, std::size_t pos) noexcept {
  for (;;) {
    const std::size_t end = grapheme_end(text, from);
    if (end >= pos) return from;
    from = end;
  }
}

}  // namespace

bool is_grapheme_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos >= text.size()) return true;
  if (char_start(text, pos) != pos) return false;
  std::size_t previous = 0;
  switch (break_before(text, pos, previous)) {
    case PairBreak::Break:
      return true;
    case PairBreak::Join:
      return false;
    case PairBreak::Context:
      break;
  }
  const std::size_t from = certain_boundary_before(text, previous);
  return grapheme_end(text, cluster_start_from(text, from, pos)) == pos;
}

std::size_t grapheme_start_before(std::string_view text, std::size_t pos) noexcept {
  pos = std::min(pos, text.size());
  if (pos == 0) return 0;
  std::size_t start = char_start(text, pos - 1);
  while (start > 0) {
    std::size_t previous = 0;
    switch (break_before(text, start, previous)) {
      case PairBreak::Break:
        return start;
      case PairBreak::Join:
        start = previous;
        continue;
      case PairBreak::Context:
        return cluster_start_from(text, certain_boundary_before(text, previous), pos);
    }
  }
  return 0;
}

int char_width(char32_t scalar) noexcept {
  if (scalar >= 0x20 && scalar < 0x7F) return 1;
  if (scalar > 0x10FFFF) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(scalar));
}

std::size_t display_width(std::string_view text) noexcept {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_printable_ascii(text[pos])) {
      ++width;
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    width += static_cast<std::size_t>(char_width(c.scalar));
    pos += c.length;
  }
  return width;
}

bool is_white_space(char32_t scalar) noexcept {
  switch (scalar) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return scalar >= 0x2000 && scalar <= 0x200A;
  }
}

bool is_control(char32_t scalar) noexcept {
  return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

bool is_bidi_formatting(char32_t scalar) noexcept {
  return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
         (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

bool is_uppercase(char32_t scalar) noexcept {
  return scalar <= 0x10FFFF && u_isUUppercase(static_cast<UChar32>(scalar)) != 0;
}

bool is_white_space_text(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!is_white_space(c.scalar)) return false;
    pos += c.length;
  }
  return true;
}

std::string case_fold(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  if (valid.empty()) return {};
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped, UTF8PROC_CASEFOLD);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  // The input is valid UTF-8, so only memory exhaustion can fail here; the text is then returned as
  // is.
  if (length < 0 || mapped == nullptr) return valid;
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

std::string to_lowercase(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  if (valid.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status) || !map) return valid;
  // Lowercasing grows a text by at most a factor of three (U+0130 becomes three bytes from two).
  std::string out(valid.size() * 3, '\0');
  status = U_ZERO_ERROR;
  const int32_t length =
      ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                           static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status) || length < 0) return valid;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

namespace {

// Word_Break values as the rules below group them.
enum class Wb : std::uint8_t {
  Other,
  CR,
  LF,
  Newline,
  Extend,
  ZWJ,
  RegionalIndicator,
  Format,
  Katakana,
  HebrewLetter,
  ALetter,
  SingleQuote,
  DoubleQuote,
  MidNumLet,
  MidLetter,
  MidNum,
  Numeric,
  ExtendNumLet,
  WSegSpace,
};

Wb word_break_of(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK)) {
    case U_WB_CR:
      return Wb::CR;
    case U_WB_LF:
      return Wb::LF;
    case U_WB_NEWLINE:
      return Wb::Newline;
    case U_WB_EXTEND:
      return Wb::Extend;
    case U_WB_ZWJ:
      return Wb::ZWJ;
    case U_WB_REGIONAL_INDICATOR:
      return Wb::RegionalIndicator;
    case U_WB_FORMAT:
      return Wb::Format;
    case U_WB_KATAKANA:
      return Wb::Katakana;
    case U_WB_HEBREW_LETTER:
      return Wb::HebrewLetter;
    case U_WB_ALETTER:
      return Wb::ALetter;
    case U_WB_SINGLE_QUOTE:
      return Wb::SingleQuote;
    case U_WB_DOUBLE_QUOTE:
      return Wb::DoubleQuote;
    case U_WB_MIDNUMLET:
      return Wb::MidNumLet;
    case U_WB_MIDLETTER:
      return Wb::MidLetter;
    case U_WB_MIDNUM:
      return Wb::MidNum;
    case U_WB_NUMERIC:
      return Wb::Numeric;
    case U_WB_EXTENDNUMLET:
      return Wb::ExtendNumLet;
    case U_WB_WSEGSPACE:
      return Wb::WSegSpace;
    default:
      return Wb::Other;
  }
}

bool ignorable(Wb c) { return c == Wb::Extend || c == Wb::Format || c == Wb::ZWJ; }
bool newline_class(Wb c) { return c == Wb::CR || c == Wb::LF || c == Wb::Newline; }
bool ahletter(Wb c) { return c == Wb::ALetter || c == Wb::HebrewLetter; }
bool mid_letter_q(Wb c) { return c == Wb::MidLetter || c == Wb::MidNumLet || c == Wb::SingleQuote; }
bool mid_num_q(Wb c) { return c == Wb::MidNum || c == Wb::MidNumLet || c == Wb::SingleQuote; }

Wb classify(char32_t c) {
  // ASCII is most text: its classes are looked up once.
  static const auto ascii = [] {
    std::array<Wb, 128> table{};
    for (char32_t a = 0; a < 128; ++a) table[a] = word_break_of(a);
    return table;
  }();
  return c < 128 ? ascii[c] : word_break_of(c);
}

bool pictographic(char32_t c) {
  return c >= 128 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
}

}  // namespace

WordSegmenter::WordSegmenter(std::string_view text) noexcept : text_(text) {
  if (text_.empty()) return;
  const Utf8Char first = decode_utf8(text_, 0);
  const auto c = static_cast<std::uint8_t>(classify(first.scalar));
  previous_ = left_ = c;
  left2_ = static_cast<std::uint8_t>(Wb::Other);
  regional_run_ = c == static_cast<std::uint8_t>(Wb::RegionalIndicator) ? 1 : 0;
  pos_ = first.length;
}

std::optional<std::string_view> WordSegmenter::next() {
  if (start_ >= text_.size()) return std::nullopt;
  const std::size_t segment_start = start_;
  while (pos_ < text_.size()) {
    const Utf8Char c = decode_utf8(text_, pos_);
    const Wb raw = classify(c.scalar);
    const bool cut = breaks_before(static_cast<std::uint8_t>(raw), c.scalar, pos_ + c.length);
    // Track the units that the rules look back on: Extend, Format and ZWJ join the unit before them
    // unless a line break precedes them.
    const Wb prev = static_cast<Wb>(previous_);
    if (!(ignorable(raw) && !newline_class(prev))) {
      const bool regional = raw == Wb::RegionalIndicator;
      regional_run_ =
          regional ? (static_cast<Wb>(left_) == Wb::RegionalIndicator ? regional_run_ + 1 : 1) : 0;
      left2_ = left_;
      left_ = static_cast<std::uint8_t>(raw);
    }
    previous_ = static_cast<std::uint8_t>(raw);
    const std::size_t at = pos_;
    pos_ += c.length;
    if (cut) {
      start_ = at;
      return text_.substr(segment_start, at - segment_start);
    }
  }
  start_ = text_.size();
  return text_.substr(segment_start);
}

bool WordSegmenter::breaks_before(std::uint8_t raw_class, char32_t scalar,
                                  std::size_t after) const {
  const Wb p = static_cast<Wb>(previous_);
  const Wb c = static_cast<Wb>(raw_class);
  if (p == Wb::CR && c == Wb::LF) return false;                // WB3
  if (newline_class(p) || newline_class(c)) return true;       // WB3a, WB3b
  if (p == Wb::ZWJ && pictographic(scalar)) return false;      // WB3c
  if (p == Wb::WSegSpace && c == Wb::WSegSpace) return false;  // WB3d
  if (ignorable(c)) return false;                              // WB4
  const Wb left = static_cast<Wb>(left_);
  const Wb left2 = static_cast<Wb>(left2_);
  // The class of the unit after this one, for the rules that look one unit ahead.
  const auto right2 = [&] {
    std::size_t k = after;
    while (k < text_.size()) {
      const Utf8Char n = decode_utf8(text_, k);
      const Wb w = classify(n.scalar);
      if (!ignorable(w)) return w;
      k += n.length;
    }
    return Wb::Other;
  };
  if (ahletter(left) && ahletter(c)) return false;                            // WB5
  if (ahletter(left) && mid_letter_q(c) && ahletter(right2())) return false;  // WB6
  if (ahletter(left2) && mid_letter_q(left) && ahletter(c)) return false;     // WB7
  if (left == Wb::HebrewLetter && c == Wb::SingleQuote) return false;         // WB7a
  if (left == Wb::HebrewLetter && c == Wb::DoubleQuote && right2() == Wb::HebrewLetter) {
    return false;  // WB7b
  }
  if (left2 == Wb::HebrewLetter && left == Wb::DoubleQuote && c == Wb::HebrewLetter) {
    return false;  // WB7c
  }
  if (left == Wb::Numeric && c == Wb::Numeric) return false;                         // WB8
  if (ahletter(left) && c == Wb::Numeric) return false;                              // WB9
  if (left == Wb::Numeric && ahletter(c)) return false;                              // WB10
  if (left2 == Wb::Numeric && mid_num_q(left) && c == Wb::Numeric) return false;     // WB11
  if (left == Wb::Numeric && mid_num_q(c) && right2() == Wb::Numeric) return false;  // WB12
  if (left == Wb::Katakana && c == Wb::Katakana) return false;                       // WB13
  if ((ahletter(left) || left == Wb::Numeric || left == Wb::Katakana || left == Wb::ExtendNumLet) &&
      c == Wb::ExtendNumLet) {
    return false;  // WB13a
  }
  if (left == Wb::ExtendNumLet && (ahletter(c) || c == Wb::Numeric || c == Wb::Katakana)) {
    return false;  // WB13b
  }
  if (left == Wb::RegionalIndicator && c == Wb::RegionalIndicator) {
    return regional_run_ % 2 == 0;  // WB15, WB16: pairs from the start of the run
  }
  return true;  // WB999
}

std::vector<std::string_view> word_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  WordSegmenter segmenter(text);
  while (const auto segment = segmenter.next()) segments.push_back(*segment);
  return segments;
}

}  // namespace nimb::term
