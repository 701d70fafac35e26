// The scanner: line splitting, matching, context and output budgets over pieces of one file.
//
// Lines that can matter (matches, context, lines that may be too long, lines cut by a piece
// boundary) go one at a time; runs of lines that cannot are counted in bulk by the kernels, which
// is what keeps a scan near memory speed while still classifying every byte.
#include "nimb/search/literal_scanner.hpp"

#include <algorithm>
#include <limits>

#include "kernels.hpp"
#include "utf8_lead.hpp"

namespace nimb::search {
namespace {

constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Saturates at the maximum instead of wrapping, so counters and the sums checked against limits
// can never come back round to a small value.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool is_ascii_terminator(std::uint8_t b) {
  // Covers LF, VT, FF and CR, plus 0x1C to 0x1E.
  return (b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E);
}

// Byte length of the terminator at `j` (a carriage return alone counts 1), else 0.
std::size_t terminator_length(const std::uint8_t* t, std::size_t j, std::size_t n) {
  const std::uint8_t b = t[j];
  if (b < 0x80) return is_ascii_terminator(b) ? 1 : 0;
  // NEL, U+0085, is C2 85. A sequence cut off at `n` gives 0.
  if (b == 0xC2) return j + 1 < n && t[j + 1] == 0x85 ? 2 : 0;
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  if (b == 0xE2)
    return j + 2 < n && t[j + 1] == 0x80 && (t[j + 2] == 0xA8 || t[j + 2] == 0xA9) ? 3 : 0;
  return 0;
}

// A pattern that holds a line terminator can never fall inside a single line, so the constructor
// uses this check to turn matching off for good.
bool holds_terminator(std::string_view text) {
  const std::uint8_t* t = bytes_of(text);
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (terminator_length(t, j, text.size()) != 0) return true;
  }
  return false;
}

// Whether byte `j` is the last byte of a line break, in valid UTF-8 whose lines start at `lo`.
bool ends_break(const std::uint8_t* t, std::size_t j, std::size_t lo) {
  const std::uint8_t b = t[j];
  // A CR directly followed by LF is not the end of the break, because the LF is. This reads `t[j +
  // 1]`, so `j` must not be the last readable byte.
  if (b == kCr) return t[j + 1] != kLf;
  if (b < 0x80) return is_ascii_terminator(b);
  // On its own, 0x85 is a continuation byte. It ends a NEL only when the C2 before it lies inside
  // the region.
  if (b == 0x85) return j >= lo + 1 && t[j - 1] == 0xC2;
  if (b == 0xA8 || b == 0xA9) return j >= lo + 2 && t[j - 1] == 0x80 && t[j - 2] == 0xE2;
  return false;
}

// Length of a UTF-8 sequence at the very end that is unfinished but valid so far, else 0.
std::size_t incomplete_tail(const std::uint8_t* t, std::size_t n) {
  // Steps back over up to three trailing continuation bytes until it reaches a lead. For example,
  // with text ending E2 80, k=2 reaches E2; if `need` is above 2 and 0x80 lies within `lo`..`hi`,
  // the result is 2.
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const std::uint8_t b = t[n - k];
    if ((b & 0xC0) == 0x80) continue;
    const auto [need, lo, hi] = utf8_lead(b);
    if (need == 0) {
      return 0;
    }
    // The trailing bytes already complete the character, so nothing is left unfinished.
    if (k >= need) return 0;
    if (k >= 2 && (t[n - k + 1] < lo || t[n - k + 1] > hi)) return 0;
    return k;
  }
  return 0;
}

// Gives 1 for 0 and 4 for 1234. These are the digits of the line number in the output size.
std::uint64_t decimal_digits(std::uint64_t n) {
  std::uint64_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

}  // namespace

LiteralScanner::LiteralScanner(const ScanOptions& options, const std::atomic<bool>& cancellation)
    : LiteralScanner(options, cancellation, detail::best_kernels()) {}

LiteralScanner::LiteralScanner(const ScanOptions& options, const std::atomic<bool>& cancellation,
                               const detail::Kernels& kernels)
    : options_(options),
      cancellation_(cancellation),
      kernels_(kernels),
      never_matches_(holds_terminator(options.pattern)) {}

std::expected<ChunkFeed, SearchError> LiteralScanner::feed_chunk(
    std::span<const std::uint8_t> bytes) {
  // A single pre-pass decides whether the piece needs UTF-8 checking and whether a CR might appear
  // in it.
  const detail::PieceFlags flags = kernels_.scan_piece(bytes.data(), bytes.size());
  return feed_piece(bytes, flags.ascii, flags.cr);
}

std::expected<ChunkFeed, SearchError> LiteralScanner::feed_piece(
    std::span<const std::uint8_t> bytes, bool ascii, bool cr) {
  ChunkFeed out;
  const std::uint8_t* t = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t tail = 0;
  if (!ascii) {
    // The unfinished bytes are kept out of both the check and the scan, and come back to the
    // caller in `out.tail`.
    tail = incomplete_tail(t, n);
    if (!kernels_.utf8_valid(t, n - tail)) {
      out.kind = ChunkFeed::Kind::InvalidUtf8;
      return out;
    }
  }
  const auto flow = feed_text(t, n - tail, ascii, cr);
  if (!flow) return std::unexpected(flow.error());
  if (*flow == Flow::Stop) {
    out.kind = ChunkFeed::Kind::Stop;
  } else if (tail != 0) {
    out.kind = ChunkFeed::Kind::IncompleteTail;
    std::copy(t + n - tail, t + n, out.tail.begin());
    out.tail_size = tail;
  }
  return out;
}

std::expected<LiteralScanner::Flow, SearchError> LiteralScanner::feed_text(const std::uint8_t* t,
                                                                           std::size_t n,
                                                                           bool ascii, bool cr) {
  if (cancelled()) return Flow::Stop;
  // Ring entries may point into this piece; they get their own copies before the piece goes away.
  struct OwnRingOnExit {
    LiteralScanner& scanner;
    ~OwnRingOnExit() { scanner.own_ring_views(); }
  } own_ring{*this};

  // A cached KMP hit is a position in the previous piece, so it means nothing in this one.
  linear_next_known_ = false;
  std::size_t pos = 0;
  // The previous piece ended in a CR, so the line held in `line_` is now complete. A leading LF
  // here finishes that CRLF and is skipped.
  if (pending_cr_ && n > 0) {
    pending_cr_ = false;
    const Flow flow = process_line(line_, false);
    line_.clear();
    line_chars_ = 0;
    if (t[0] == kLf) pos = 1;
    if (flow == Flow::Stop) return flow;
  }
  while (pos < n) {
    // Bulk skipping only happens at a line start with nothing carried over.
    if (line_.empty()) {
      skip_quiet_lines(t, pos, n, ascii, cr);
      if (cancelled()) return Flow::Stop;
      if (pos == n) break;
    }
    const std::size_t end = kernels_.find_terminator(t, pos, n);
    // A line is carried to the next piece when it has no terminator here, or when a CR sits on the
    // last byte and the LF of a CRLF might follow.
    const bool last = end == n || (t[end] == kCr && end + 1 == n);
    // Only a carried line adds to `line_chars_`, since a line that ends in this piece is checked
    // by itself.
    if (auto grown = grow_line(t + pos, end - pos, ascii, last); !grown)
      return std::unexpected(grown.error());
    if (last) {
      line_.append(reinterpret_cast<const char*>(t + pos), end - pos);
      pending_cr_ = end != n;
      break;
    }
    const std::size_t next =
        t[end] == kCr ? end + (t[end + 1] == kLf ? 2 : 1) : end + terminator_length(t, end, n);
    Flow flow;
    // A line found whole in the piece is passed as a view. A line that finishes a carried part is
    // joined in `line_` first.
    if (line_.empty()) {
      flow =
          process_line(std::string_view(reinterpret_cast<const char*>(t + pos), end - pos), true);
    } else {
      line_.append(reinterpret_cast<const char*>(t + pos), end - pos);
      flow = process_line(line_, false);
      line_.clear();
      line_chars_ = 0;
    }
    pos = next;
    if (flow == Flow::Stop) return flow;
  }
  return Flow::Continue;
}

std::expected<void, SearchError> LiteralScanner::grow_line(const std::uint8_t* segment,
                                                           std::size_t size, bool ascii,
                                                           bool keep) {
  // A character is at most one byte, so only a segment long in bytes needs counting.
  const std::uint64_t limit = options_.max_line_chars;
  std::uint64_t chars = size;
  // ASCII bytes are characters, and otherwise bytes are at least characters, so counting is needed
  // only when the byte total could pass the limit or the count is kept. With a limit of 100 and an
  // uncounted 80-byte segment, at most 80 characters remain.
  const bool counted = ascii || sat_add(line_chars_, size) > limit || keep;
  if (!ascii && counted) chars = kernels_.count_chars(segment, size);
  if (counted && sat_add(line_chars_, chars) > limit) {
    return std::unexpected(SearchError::line_too_long(limit));
  }
  if (keep) line_chars_ = sat_add(line_chars_, chars);
  return {};
}

void LiteralScanner::skip_quiet_lines(const std::uint8_t* t, std::size_t& pos, std::size_t n,
                                      bool ascii, bool cr) {
  // Each after-context line must be emitted on its own, so no skipping happens here.
  if (line_number_ < after_context_end_) return;  // after-context is owed line by line
  // While backing off, the kernel is passed over for `quiet_skip_` line starts.
  if (quiet_skip_ > 0) {
    --quiet_skip_;
    return;
  }
  detail::QuietArgs args{t,
                         pos,
                         n,
                         n,
                         sat_add(options_.max_line_chars, 1),
                         ascii,
                         cr,
                         bytes_of(options_.pattern),
                         options_.pattern.size()};
  if (never_matches_) {
    args.pattern = nullptr;
  } else if (linear_mode_) {
    // In linear mode the kernel does not search. It stops at the next KMP hit, which is recomputed
    // only when the cached one lies behind `pos`, so the matching line gets processed by itself.
    if (!linear_next_known_ || linear_next_ < pos) {
      linear_next_ = linear_find(t, pos, n);
      linear_next_known_ = true;
    }
    args.stop = linear_next_;
    args.pattern = nullptr;
  }
  const detail::QuietRun run = kernels_.skip_quiet(args);
  // Once the kernel gives up, this scanner stays in linear mode from then on.
  if (run.gave_up) linear_mode_ = true;
  if (run.lines > 0) {
    line_number_ = sat_add(line_number_, run.lines);
    // The skipped lines never went through `process_line`, so the last of them are put back into
    // the ring for before-context.
    if (options_.context_lines > 0) refill_ring(t, pos, run.resume, run.lines);
    quiet_backoff_ = 0;
  } else if (!run.gave_up && pos + 128 + options_.pattern.size() <= n) {
    // The kernel stopped at once (dense matches or long lines): give it fewer chances for a while.
    quiet_backoff_ = std::min<std::uint64_t>(quiet_backoff_ == 0 ? 1 : quiet_backoff_ * 2, 64);
    quiet_skip_ = quiet_backoff_;
  }
  pos = run.resume;
}

void LiteralScanner::refill_ring(const std::uint8_t* t, std::size_t region_start,
                                 std::size_t resume, std::uint64_t count) {
  // Walks back from the resume point over the last lines the kernel skipped.
  const std::uint64_t want = std::min(count, options_.context_lines);
  ring_scratch_.clear();
  std::size_t end = resume;
  for (std::uint64_t k = 0; k < want; ++k) {
    // The length of the terminator is worked out from its last byte: CRLF and C2 85 are 2 bytes,
    // E2 80 A8/A9 are 3, and every other terminator is 1.
    const std::uint8_t last = t[end - 1];
    std::size_t term = 1;
    if ((last == kLf && end - 1 > region_start && t[end - 2] == kCr) || last == 0x85) {
      term = 2;
    } else if (last == 0xA8 || last == 0xA9) {
      term = 3;
    }
    const std::size_t text_end = end - term;
    std::size_t start = text_end;
    while (start > region_start && !ends_break(t, start - 1, region_start)) --start;
    ring_scratch_.emplace_back(start, text_end);
    end = start;
  }
  // Entries are pushed oldest first. `line_number_` already includes the skipped lines, so the
  // entry found k steps back is line `line_number_ - k`.
  for (std::size_t k = ring_scratch_.size(); k-- > 0;) {
    const auto [start, text_end] = ring_scratch_[k];
    push_ring(line_number_ - k,
              std::string_view(reinterpret_cast<const char*>(t + start), text_end - start), true);
  }
}

LiteralScanner::Flow LiteralScanner::process_line(std::string_view text, bool in_piece) {
  if (cancelled()) return Flow::Stop;
  line_number_ = sat_add(line_number_, 1);
  if (contains_pattern(text)) {
    // With the match budget used up, one more match only sets `had_extra_match_`, which makes
    // `answer` stop the scan.
    if (match_count_ >= options_.remaining_matches) {
      had_extra_match_ = true;
    } else {
      ++match_count_;
      // Before-context is emitted only outside an after-context run, because lines inside one were
      // already emitted. `last_emitted_` keeps any line from coming out twice.
      if (line_number_ > after_context_end_) {
        for (const RingEntry& entry : ring_) {
          if (exhausted_) break;
          if (entry.number <= last_emitted_) continue;
          emit_line(entry.number, entry.line(), false);
          last_emitted_ = entry.number;
        }
      }
      emit_line(line_number_, text, true);
      last_emitted_ = line_number_;
      after_context_end_ =
          std::max(after_context_end_, sat_add(line_number_, options_.context_lines));
    }
  } else if (line_number_ <= after_context_end_) {
    emit_line(line_number_, text, false);
    last_emitted_ = line_number_;
  }
  // The ring is updated after the line is handled, so it holds the lines that come before the next
  // match.
  if (options_.context_lines > 0) push_ring(line_number_, text, in_piece);
  return answer();
}

LiteralScanner::Flow LiteralScanner::answer() const {
  return exhausted_ || had_extra_match_ || cancelled() ? Flow::Stop : Flow::Continue;
}

void LiteralScanner::emit_line(std::uint64_t number, std::string_view text, bool forced) {
  const std::uint64_t emitted = lines_.size();
  // The first emitted line may reserve one extra line and 3 bytes for a separator. Each line costs
  // a line feed, except the very first line of the whole output.
  const bool reserve = options_.prefix_separator && emitted == 0;
  const std::uint64_t line_feed =
      options_.prior_lines == 0 && emitted == 0 && !options_.prefix_separator ? 0 : 1;
  const std::uint64_t size =
      options_.display_path.size() + 2 + decimal_digits(number) + text.size();
  // For example, with a limit of 10 lines, 9 prior lines, none emitted and no separator, the total
  // is 10, which still fits; the next line makes 11 and is over.
  bool over = sat_add(sat_add(sat_add(options_.prior_lines, reserve ? 1 : 0), emitted), 1) >
              options_.max_output_lines;
  if (!over) {
    const std::uint64_t bytes =
        sat_add(sat_add(sat_add(sat_add(reserve ? 3 : 0, options_.prior_bytes), byte_count_), size),
                line_feed);
    over = bytes > options_.max_output_bytes;
  }
  // A matching line is always kept, even over the budget, and then sets `exhausted_`. A context
  // line that would not fit is dropped instead.
  if (over && !forced) {
    exhausted_ = true;
    return;
  }
  lines_.push(options_.display_path, forced ? ':' : '-', number, text);
  byte_count_ = sat_add(byte_count_, sat_add(size, line_feed));
  exhausted_ = over;
}

void LiteralScanner::push_ring(std::uint64_t number, std::string_view text, bool in_piece) {
  // The ring never grows past `context_lines` entries; the oldest one goes first.
  if (ring_.size() >= options_.context_lines) ring_.pop_front();
  if (in_piece) {
    // A line found in the piece is held as a view until `own_ring_views` copies it. A carried line
    // is copied at once, because `line_` is cleared right after.
    ring_.push_back(RingEntry{number, text, {}, false});
  } else {
    ring_.push_back(RingEntry{number, {}, std::string(text), true});
  }
}

void LiteralScanner::own_ring_views() {
  for (RingEntry& entry : ring_) {
    if (entry.owned) continue;
    entry.text.assign(entry.view);
    entry.owned = true;
  }
}

bool LiteralScanner::contains_pattern(std::string_view text) {
  if (never_matches_) return false;
  const std::uint8_t* t = bytes_of(text);
  // `linear_find` returns `size` when the pattern is absent.
  if (linear_mode_) return linear_find(t, 0, text.size()) != text.size();
  const detail::LiteralHit hit =
      kernels_.find_literal(t, text.size(), bytes_of(options_.pattern), options_.pattern.size());
  if (!hit.gave_up) return hit.position != detail::kNotFound;
  linear_mode_ = true;
  // Nothing before `hit.position` matches, so KMP takes over from there.
  return linear_find(t, hit.position, text.size()) != text.size();
}

// Knuth-Morris-Pratt: the fallback when candidate filtering degenerates on a hostile text.
std::size_t LiteralScanner::linear_find(const std::uint8_t* t, std::size_t from, std::size_t size) {
  const std::uint8_t* p = bytes_of(options_.pattern);
  const std::size_t m = options_.pattern.size();
  // The failure table is built only once per scanner: `failure_[i]` is the length of the longest
  // proper border of the first i+1 pattern bytes, for example 0,0,1,2 for "abab".
  if (failure_.empty()) {
    failure_.assign(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
      while (k > 0 && p[i] != p[k]) k = failure_[k - 1];
      if (p[i] == p[k]) ++k;
      failure_[i] = k;
    }
  }
  // The match state starts at zero on each call, so a match must begin at or after `from`.
  for (std::size_t i = from, k = 0; i < size; ++i) {
    while (k > 0 && t[i] != p[k]) k = failure_[k - 1];
    if (t[i] == p[k]) ++k;
    if (k == m) return i + 1 - m;
  }
  return size;
}

// Called at end of input. It flushes a final line that had no terminator, or one ended by a lone
// CR at the very end.
std::expected<LiteralScanner::Flow, SearchError> LiteralScanner::finish_last_line() {
  if (!pending_cr_ && line_.empty()) return Flow::Continue;
  pending_cr_ = false;
  const Flow flow = process_line(line_, false);
  line_.clear();
  line_chars_ = 0;
  return flow;
}

ScanResult LiteralScanner::into_result() && {
  ScanResult result;
  // A cancelled scan hands back none of its lines or counts.
  if (cancelled()) {
    result.status = ScanStatus::Cancelled;
    return result;
  }
  result.lines = std::move(lines_);
  result.byte_count = byte_count_;
  result.match_count = match_count_;
  result.had_extra_match = had_extra_match_;
  result.exhausted = exhausted_;
  result.status = ScanStatus::Complete;
  return result;
}

}  // namespace nimb::search
