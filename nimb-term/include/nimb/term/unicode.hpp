// Unicode services of the terminal layer, for it and everything above it: UTF-8 decoding, extended
// grapheme clusters, display widths, the White_Space and Uppercase properties, case folding,
// lowercasing and UAX #29 word segments.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::term {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One decoded scalar. A malformed or truncated sequence decodes as U+FFFD covering one byte, so
// every byte of any input belongs to exactly one decoded unit.
struct Utf8Char {
  char32_t scalar = 0;
  std::uint8_t length = 0;
  bool valid = false;
};

Utf8Char decode_utf8(std::string_view text, std::size_t pos) noexcept;
// Where `decode_utf8` finds no character: the length of the maximal subpart of an ill-formed
// sequence at `pos` (a lead byte and the continuation bytes that still fit it, at least 1 byte),
// the unit that Unicode's recommended practice replaces by one U+FFFD. 0 where a character starts.
std::size_t ill_formed_length(std::string_view text, std::size_t pos) noexcept;
void append_utf8(std::string& out, char32_t scalar);
// The text with every malformed byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// End of the extended grapheme cluster that starts at `pos` (pos < text.size()). A malformed byte
// is a cluster of its own.
std::size_t grapheme_end(std::string_view text, std::size_t pos) noexcept;

// Whether the byte is a printable ASCII character (U+0020 to U+007E).
inline bool is_printable_ascii(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7F;
}

// Whether the cluster at `pos` is one printable ASCII character that nothing after it joins: the
// text ends after it or goes on in ASCII. Such a cluster is one column wide and shows as it is, so
// hot loops may take it without decoding or looking up properties.
inline bool is_lone_printable_ascii(std::string_view text, std::size_t pos) noexcept {
  return is_printable_ascii(text[pos]) &&
         (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80);
}

// Whether each of the eight bytes of `word` is a printable ASCII character: none has its high bit
// set, is below 0x20, or is 0x7F.
inline bool all_printable_ascii(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // With no high bit set, a byte borrows in `word - 0x20 * kOnes` exactly when it is below 0x20,
  // and one equal to 0x7F is the only one that `^ 0x7F` turns to zero.
  const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word;
  const std::uint64_t del = word ^ (0x7F * kOnes);
  const std::uint64_t is_del = (del - kOnes) & ~del;
  return ((word | below_space | is_del) & kHighs) == 0;
}

// How many lone printable ASCII clusters follow one another from `pos`, counting at most `limit`.
inline std::size_t lone_printable_ascii_run(std::string_view text, std::size_t pos,
                                            std::size_t limit) noexcept {
  const std::size_t room = std::min(limit, text.size() - pos);
  std::size_t n = 0;
  // Eight bytes at a time while all are printable, then byte by byte to the first that is not.
  for (std::uint64_t word = 0; n + sizeof word <= room; n += sizeof word) {
    std::memcpy(&word, text.data() + pos + n, sizeof word);
    if (!all_printable_ascii(word)) break;
  }
  while (n < room && is_printable_ascii(text[pos + n])) ++n;
  if (n > 0 && !is_lone_printable_ascii(text, pos + n - 1)) --n;
  return n;
}

class GraphemeIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = std::string_view;

  GraphemeIterator() = default;
  GraphemeIterator(std::string_view text, std::size_t pos) noexcept
      : text_(text), pos_(pos), end_(pos < text.size() ? grapheme_end(text, pos) : pos) {}

  std::string_view operator*() const noexcept { return text_.substr(pos_, end_ - pos_); }
  std::size_t offset() const noexcept { return pos_; }
  GraphemeIterator& operator++() noexcept {
    pos_ = end_;
    end_ = pos_ < text_.size() ? grapheme_end(text_, pos_) : pos_;
    return *this;
  }
  GraphemeIterator operator++(int) noexcept {
    GraphemeIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const GraphemeIterator& a, const GraphemeIterator& b) noexcept {
    return a.pos_ == b.pos_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

class GraphemeRange {
 public:
  explicit GraphemeRange(std::string_view text) noexcept : text_(text) {}
  GraphemeIterator begin() const noexcept { return {text_, 0}; }
  GraphemeIterator end() const noexcept { return {text_, text_.size()}; }

 private:
  std::string_view text_;
};

inline GraphemeRange graphemes(std::string_view text) noexcept { return GraphemeRange(text); }

// Whether a cluster starts at `pos` (or the text ends there), exactly as a walk of `grapheme_end`
// from the start would find it. Only runs of extending marks, joiners and regional indicators make
// it look back further than the character before `pos`.
bool is_grapheme_boundary(std::string_view text, std::size_t pos) noexcept;
// Start of the cluster that holds the byte before `pos` (0 when `pos` is 0), with the same answer
// and the same look-back as `is_grapheme_boundary`. A `pos` past the end counts as the end.
std::size_t grapheme_start_before(std::string_view text, std::size_t pos) noexcept;

// Terminal columns of one scalar: 2 for wide and fullwidth, 0 for combining, zero-width and control
// characters, 1 otherwise (U+FFFD, and so a malformed byte, is 1).
int char_width(char32_t scalar) noexcept;
// Sum of the widths of the text's scalars; a grapheme cluster's width is the width of its text.
std::size_t display_width(std::string_view text) noexcept;

bool is_white_space(char32_t scalar) noexcept;  // the Unicode White_Space property
bool is_control(char32_t scalar) noexcept;      // general category Cc
// The bidirectional formatting characters: the marks U+061C, U+200E and U+200F, the embeddings and
// overrides U+202A..U+202E and the isolates U+2066..U+2069. They reorder what follows them.
bool is_bidi_formatting(char32_t scalar) noexcept;
bool is_uppercase(char32_t scalar) noexcept;  // the Unicode Uppercase property
// True when the text is not empty and every scalar in it is White_Space.
bool is_white_space_text(std::string_view text) noexcept;

// Unicode default (full) case folding; malformed bytes become U+FFFD first.
std::string case_fold(std::string_view text);
// Full Unicode lowercasing, final sigma included; malformed bytes become U+FFFD first.
std::string to_lowercase(std::string_view text);

// The text divided at UAX #29 word boundaries, one segment at a time, in order: it keeps no more
// than the segment it is in, so finding the next word costs only the distance to it. The segments
// are views into `text` and together cover it exactly. Malformed bytes segment as U+FFFD.
class WordSegmenter {
 public:
  explicit WordSegmenter(std::string_view text) noexcept;
  // The next segment, or none at the end of the text.
  std::optional<std::string_view> next();

 private:
  bool breaks_before(std::uint8_t raw_class, char32_t scalar, std::size_t after) const;

  std::string_view text_;
  std::size_t start_ = 0;  // start of the segment being gathered
  std::size_t pos_ = 0;    // the next character to look at
  // Word_Break classes: of the previous character, and of the last two units (a character with the
  // Extend, Format and ZWJ characters that join it), and how many regional indicator units end
  // there.
  std::uint8_t previous_ = 0;
  std::uint8_t left_ = 0;
  std::uint8_t left2_ = 0;
  std::size_t regional_run_ = 0;
};

// All the segments of `WordSegmenter` at once.
std::vector<std::string_view> word_segments(std::string_view text);

}  // namespace nimb::term
