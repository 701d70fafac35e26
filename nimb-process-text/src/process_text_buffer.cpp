// Decoding, line building and tail retention of the process-output accumulator.
#include "nimb/process_text/process_text_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimb::process_text {
namespace {

constexpr std::uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};  // U+FFFD

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool is_ascii_terminator(std::uint8_t b) {
  return (b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E);
}

// Line terminators other than the carriage return, which waits for the next character.
bool ends_line(const std::uint8_t* c, std::size_t size) {
  switch (size) {
    case 1:
      return is_ascii_terminator(c[0]) && c[0] != 0x0D;
    case 2:
      return c[0] == 0xC2 && c[1] == 0x85;
    case 3:
      return c[0] == 0xE2 && c[1] == 0x80 && (c[2] == 0xA8 || c[2] == 0xA9);
    default:
      return false;
  }
}

// First index from `i` holding a byte at or above 0x80 or below 0x20, eight bytes at a time.
std::size_t next_special(const std::uint8_t* p, std::size_t i, std::size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kSpace = 0x2020202020202020ULL;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Borrows can flag bytes above a real hit, never below one; the byte loop below finds the
    // first.
    if ((((w - kSpace) & ~w) | w) & kHigh) break;
  }
  for (; i < n; ++i) {
    if (p[i] < 0x20 || p[i] >= 0x80) return i;
  }
  return n;
}

bool is_ascii(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

// First line terminator from `i` in ASCII text, or `n`.
std::size_t next_ascii_terminator(const std::uint8_t* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i low = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x09)),
                                      _mm_cmplt_epi8(x, _mm_set1_epi8(0x0E)));
    const __m128i high = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1B)),
                                       _mm_cmplt_epi8(x, _mm_set1_epi8(0x1F)));
    const int mask = _mm_movemask_epi8(_mm_or_si128(low, high));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (is_ascii_terminator(p[i])) return i;
  }
  return n;
}

struct Decoded {
  enum class Kind { Char, Replacement, Incomplete };
  Kind kind;
  std::size_t length;  // bytes of input it stands for
};

// One character from the non-ASCII byte at `i`, with maximal subparts of ill-formed sequences
// replaced as one U+FFFD each.
Decoded decode_one(const std::uint8_t* p, std::size_t i, std::size_t n) {
  if (i >= n) raise_invariant_breach(kNonAsciiSuffixNotEmpty);
  const std::uint8_t b = p[i];
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {Decoded::Kind::Replacement, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k == n) return {Decoded::Kind::Incomplete, k};
    const std::uint8_t c = p[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
      return {Decoded::Kind::Replacement, k};
  }
  return {Decoded::Kind::Char, need};
}

}  // namespace

void raise_invariant_breach(std::string_view text) { throw InvariantBreach(std::string(text)); }

void ProcessTextBuffer::LengthRuns::push(std::uint8_t length, std::uint64_t count) {
  if (!runs_.empty() && runs_.back().length == length) {
    runs_.back().count += count;
  } else {
    runs_.push_back(Run{count, length});
  }
}

std::optional<std::uint64_t> ProcessTextBuffer::LengthRuns::pop(std::uint64_t count) {
  std::uint64_t sum = 0;
  while (count > 0) {
    if (runs_.empty()) return std::nullopt;
    Run& run = runs_.front();
    const std::uint64_t take = std::min(count, run.count);
    sum += take * run.length;
    run.count -= take;
    count -= take;
    if (run.count == 0) runs_.pop_front();
  }
  return sum;
}

std::pair<std::uint64_t, std::uint64_t> ProcessTextBuffer::LengthRuns::pop_until(
    std::uint64_t target) {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  while (sum < target) {
    if (runs_.empty()) raise_invariant_breach(kEncodedLengthsMatch);
    Run& run = runs_.front();
    const std::uint64_t need = (target - sum + run.length - 1) / run.length;
    const std::uint64_t take = std::min(need, run.count);
    sum += take * run.length;
    count += take;
    run.count -= take;
    if (run.count == 0) runs_.pop_front();
  }
  return {count, sum};
}

void ProcessTextBuffer::LengthRuns::append_to(std::vector<std::uint64_t>& out) const {
  for (const Run& run : runs_) out.insert(out.end(), run.count, run.length);
}

ProcessTextBuffer::ProcessTextBuffer(std::uint64_t max_bytes, std::uint64_t max_lines)
    : max_bytes_(max_bytes), max_lines_(max_lines) {}

void ProcessTextBuffer::append_bytes(std::span<const std::uint8_t> bytes, bool final) {
  const std::size_t carried = carry_size_;
  if (carried == 0 && bytes.empty()) return;
  std::uint64_t produced = 0;
  std::size_t offset = 0;
  if (carried > 0) {
    // Characters that start in the carry are decoded from a small joined copy: the carry and at
    // most four new bytes, enough to finish any sequence begun in the carry.
    std::uint8_t head[7];
    std::memcpy(head, carry_, carried);
    const std::size_t extra = std::min<std::size_t>(4, bytes.size());
    if (extra > 0) std::memcpy(head + carried, bytes.data(), extra);
    const std::size_t head_size = carried + extra;
    carry_size_ = 0;
    std::size_t i = 0;
    while (i < carried) {
      const Decoded d = decode_one(head, i, head_size);
      if (d.kind == Decoded::Kind::Incomplete) {
        // Only possible when the joined copy is the whole input.
        produced += take_unfinished(head + i, head_size - i, final);
        i = head_size;
        break;
      }
      if (d.kind == Decoded::Kind::Char) {
        take_char(head + i, d.length, d.length);
      } else {
        take_char(kReplacement, 3, d.length);
      }
      ++produced;
      i += d.length;
    }
    offset = i - carried;
  }
  produced += decode(bytes.subspan(offset), final);
  if (produced == 0) return;
  commit_fragment();
  enforce_limits();
}

void ProcessTextBuffer::append_str(std::string_view text) {
  // Valid text decodes to itself, each character standing for its own bytes; `final` keeps any
  // ill-formed tail from a careless caller out of the carry.
  if (decode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true) == 0) return;
  commit_fragment();
  enforce_limits();
}

std::uint64_t ProcessTextBuffer::decode(std::span<const std::uint8_t> in, bool final) {
  const std::uint8_t* p = in.data();
  const std::size_t n = in.size();
  if (is_ascii(p, n)) {
    take_ascii(p, n);
    return n;
  }
  std::uint64_t produced = 0;
  std::size_t i = 0;
  while (i < n) {
    // Valid characters that end no line go in as one run: one copy of their bytes, and their
    // lengths.
    const std::size_t start = i;
    std::uint64_t chars = 0;
    while (i < n) {
      if (p[i] < 0x80) {
        std::size_t j = i;
        for (;;) {
          j = next_special(p, j, n);
          if (j < n && p[j] < 0x20 && !is_ascii_terminator(p[j])) {
            ++j;
            continue;
          }
          break;
        }
        if (j > i) {
          encoded_lengths_.push(1, j - i);
          source_lengths_.push(1, j - i);
          chars += j - i;
          i = j;
        }
        if (i < n && p[i] < 0x80) break;  // a line terminator
        continue;
      }
      const Decoded d = decode_one(p, i, n);
      if (d.kind != Decoded::Kind::Char || ends_line(p + i, d.length)) break;
      encoded_lengths_.push(static_cast<std::uint8_t>(d.length), 1);
      source_lengths_.push(static_cast<std::uint8_t>(d.length), 1);
      ++chars;
      i += d.length;
    }
    if (chars > 0) {
      if (pending_cr_) close_pending_line();
      text_.append(reinterpret_cast<const char*>(p + start), i - start);
      building_.chars += chars;
      building_.source_total += i - start;
      building_.encoded_total += i - start;
      produced += chars;
    }
    if (i == n) break;
    // A line terminator, an ill-formed sequence or an unfinished one.
    if (p[i] < 0x80) {
      take_char(p + i, 1, 1);
      ++produced;
      ++i;
      continue;
    }
    const Decoded d = decode_one(p, i, n);
    if (d.kind == Decoded::Kind::Incomplete) {
      produced += take_unfinished(p + i, n - i, final);
      break;
    }
    if (d.kind == Decoded::Kind::Char) {
      take_char(p + i, d.length, d.length);
    } else {
      take_char(kReplacement, 3, d.length);
    }
    ++produced;
    i += d.length;
  }
  return produced;
}

// All-ASCII input is its own text, one character per byte: it goes in with one copy, and only the
// line breaks are looked at.
std::uint64_t ProcessTextBuffer::take_unfinished(const std::uint8_t* p, std::size_t n, bool final) {
  // At the end of the input an unfinished sequence is one replacement character; otherwise it waits
  // for the bytes of the next call.
  if (final) {
    take_char(kReplacement, 3, n);
    return 1;
  }
  std::memcpy(carry_, p, n);
  carry_size_ = n;
  return 0;
}

void ProcessTextBuffer::take_ascii(const std::uint8_t* p, std::size_t n) {
  text_.append(reinterpret_cast<const char*>(p), n);
  encoded_lengths_.push(1, n);
  source_lengths_.push(1, n);
  const auto grow = [this](std::size_t chars) {
    building_.chars += chars;
    building_.source_total += chars;
    building_.encoded_total += chars;
  };
  std::size_t i = 0;
  if (pending_cr_ && n > 0) {
    if (p[0] == 0x0A) {
      grow(1);
      i = 1;
    }
    close_pending_line();
  }
  while (i < n) {
    const std::size_t j = next_ascii_terminator(p, i, n);
    if (j == n) {
      grow(n - i);
      break;
    }
    if (p[j] == 0x0D && j + 1 == n) {
      grow(n - i);
      pending_cr_ = true;
      break;
    }
    const std::size_t end = p[j] == 0x0D && p[j + 1] == 0x0A ? j + 2 : j + 1;
    grow(end - i);
    commit_fragment();
    mark_complete();
    i = end;
  }
}

void ProcessTextBuffer::close_pending_line() {
  commit_fragment();
  mark_complete();
  pending_cr_ = false;
}

void ProcessTextBuffer::take_char(const std::uint8_t* bytes, std::size_t size,
                                  std::uint64_t source_length) {
  const bool line_feed = size == 1 && bytes[0] == 0x0A;
  if (pending_cr_) {
    if (line_feed) {
      // A carriage return and a line feed end one line, even across two calls.
      push_char(bytes, size, source_length);
      close_pending_line();
      return;
    }
    close_pending_line();
  }
  push_char(bytes, size, source_length);
  if (ends_line(bytes, size)) {
    close_pending_line();
  } else if (size == 1 && bytes[0] == 0x0D) {
    pending_cr_ = true;
  }
}

void ProcessTextBuffer::push_char(const std::uint8_t* bytes, std::size_t size,
                                  std::uint64_t source_length) {
  if (size == 0) raise_invariant_breach(kSequenceNotEmpty);
  text_.append(reinterpret_cast<const char*>(bytes), size);
  encoded_lengths_.push(static_cast<std::uint8_t>(size), 1);
  source_lengths_.push(static_cast<std::uint8_t>(source_length), 1);
  building_.chars += 1;
  building_.source_total += source_length;
  building_.encoded_total += size;
}

void ProcessTextBuffer::commit_fragment() {
  if (building_.chars == 0) return;
  if (lines_.empty() || lines_.back().complete) lines_.push_back(TextLine{});
  if (lines_.empty()) raise_invariant_breach(kCurrentLineInserted);
  fragments_.push_back(building_);
  lines_.back().fragments += 1;
  retained_source_bytes_ += building_.source_total;
  retained_text_bytes_ += building_.encoded_total;
  building_ = {};
}

void ProcessTextBuffer::mark_complete() {
  if (!lines_.empty()) lines_.back().complete = true;
}

void ProcessTextBuffer::enforce_limits() {
  if (max_bytes_ == 0 || max_lines_ == 0) {
    clear_retained();
    pending_cr_ = false;
    return;
  }
  while (lines_.size() > max_lines_) drop_front_line();
  while (retained_text_bytes_ > max_bytes_) {
    const std::uint64_t excess = retained_text_bytes_ - max_bytes_;
    if (fragments_.empty()) raise_invariant_breach(kFrontFragmentExists);
    TextFragment& front = fragments_.front();
    if (front.encoded_total <= excess) {
      drop_front_fragment();
      continue;
    }
    // The fewest whole characters from the front that bring the text within the limit; a wide
    // character at the cut can leave it up to 3 bytes below.
    const auto [chars, encoded] = encoded_lengths_.pop_until(excess);
    const std::optional<std::uint64_t> source = source_lengths_.pop(chars);
    if (!source) raise_invariant_breach(kSourceLengthsMatch);
    if (chars > front.chars) raise_invariant_breach(kEncodedLengthsMatch);
    front.chars -= chars;
    front.encoded_total -= encoded;
    front.source_total -= *source;
    drop_text_front(encoded);
    retained_text_bytes_ -= encoded;
    retained_source_bytes_ -= *source;
    dropped_bytes_ = sat_add(dropped_bytes_, *source);
    if (front.chars == 0) {
      // A wide first character can take the whole fragment with it.
      fragments_.pop_front();
      if (--lines_.front().fragments == 0) lines_.pop_front();
    }
  }
  if (lines_.empty() || lines_.back().complete) pending_cr_ = false;
}

void ProcessTextBuffer::drop_front_line() {
  const std::size_t count = lines_.front().fragments;
  if (count == 0) raise_invariant_breach(kFrontFragmentExists);
  for (std::size_t k = 0; k < count; ++k) drop_front_fragment();
}

void ProcessTextBuffer::drop_front_fragment() {
  if (fragments_.empty() || lines_.empty() || lines_.front().fragments == 0)
    raise_invariant_breach(kFrontFragmentExists);
  const TextFragment front = fragments_.front();
  const std::optional<std::uint64_t> encoded = encoded_lengths_.pop(front.chars);
  if (!encoded || *encoded != front.encoded_total) raise_invariant_breach(kEncodedLengthsMatch);
  const std::optional<std::uint64_t> source = source_lengths_.pop(front.chars);
  if (!source || *source != front.source_total) raise_invariant_breach(kSourceLengthsMatch);
  drop_text_front(front.encoded_total);
  retained_text_bytes_ -= front.encoded_total;
  retained_source_bytes_ -= front.source_total;
  dropped_bytes_ = sat_add(dropped_bytes_, front.source_total);
  fragments_.pop_front();
  if (--lines_.front().fragments == 0) lines_.pop_front();
}

void ProcessTextBuffer::drop_text_front(std::uint64_t bytes) {
  text_head_ += static_cast<std::size_t>(bytes);
  if (text_head_ == text_.size()) {
    text_.clear();
    text_head_ = 0;
  } else if (text_head_ >= 4096 && text_head_ >= text_.size() / 2) {
    // Reclaimed in bulk, so that trimming from the front never moves the rest byte by byte.
    text_.erase(0, text_head_);
    text_head_ = 0;
  }
}

void ProcessTextBuffer::clear_retained() {
  dropped_bytes_ = sat_add(dropped_bytes_, retained_source_bytes_);
  lines_.clear();
  fragments_.clear();
  text_.clear();
  text_head_ = 0;
  source_lengths_.clear();
  encoded_lengths_.clear();
  retained_source_bytes_ = 0;
  retained_text_bytes_ = 0;
}

std::string ProcessTextBuffer::text() const { return text_.substr(text_head_); }

DrainedText ProcessTextBuffer::drain() {
  DrainedText out;
  out.text = text();
  out.source_lengths.reserve(out.text.size());
  source_lengths_.append_to(out.source_lengths);
  out.dropped_bytes = dropped_bytes_;
  out.retained_source_bytes = retained_source_bytes_;
  lines_.clear();
  fragments_.clear();
  text_.clear();
  text_head_ = 0;
  source_lengths_.clear();
  encoded_lengths_.clear();
  dropped_bytes_ = 0;
  retained_source_bytes_ = 0;
  retained_text_bytes_ = 0;
  pending_cr_ = false;
  return out;
}

}  // namespace nimb::process_text
