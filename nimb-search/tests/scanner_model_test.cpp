// Holds the scanner, with every kernel table the CPU can run and with arbitrary read boundaries,
// against a character-at-a-time transcription of the scanning rules. The bulk paths (lines counted
// without being looked at one by one, the ring rebuilt afterwards, the linear fallback) only show
// faults here.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>

#include "kernels.hpp"
#include "scan_fixture.hpp"
#include "scanner_access.hpp"

namespace nimb::search {
namespace {

using testing::options_for;

// The scanner and the model both reduce to this form; an error keeps only its displayed text, so
// two errors agree when their messages do.
struct Outcome {
  std::optional<std::string> error;
  std::vector<std::string> lines;
  std::uint64_t byte_count = 0;
  std::uint64_t match_count = 0;
  bool had_extra_match = false;
  bool exhausted = false;
  ScanStatus status = ScanStatus::Complete;
  bool operator==(const Outcome&) const = default;
};

// Lets gtest print a differing outcome; an error prints only its message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (o.error) return os << "error: " << *o.error;
  os << status_text(o.status) << " bytes=" << o.byte_count << " matches=" << o.match_count
     << " extra=" << o.had_extra_match << " exhausted=" << o.exhausted << " lines:";
  for (const auto& l : o.lines) os << "\n  [" << l << "]";
  return os;
}

// The rules, one character at a time, with no attention to speed.
class Model {
 public:
  // Holds a reference, so the options must outlive the model.
  explicit Model(const ScanOptions& o) : o_(o) {}

  // Mirrors the read loop: each cut ends one piece, the NUL check sees the new piece alone, and a
  // valid but unfinished character at the end is carried into the next piece.
  Outcome run(const std::string& file, const std::vector<std::size_t>& cuts) {
    std::string carry;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      std::string piece = file.substr(at, cut - at);
      at = cut;
      if (piece.find('\0') != std::string::npos) return empty(ScanStatus::Binary);
      const std::string bytes = carry + piece;
      carry.clear();
      std::size_t valid = 0;
      const int state = classify(bytes, valid);
      if (state == kInvalid) return empty(ScanStatus::Binary);
      carry = bytes.substr(valid);
      const int fed = feed(bytes.substr(0, valid));
      if (fed == kError) return error();
      if (fed == kStop) return result();
    }
    if (!carry.empty()) return empty(ScanStatus::Binary);
    // A last line without a terminator, or one ended by a CR still waiting for its successor, is
    // processed here; after a final LF both are empty and no extra line is counted.
    if (pending_cr_ || !line_.empty()) process(line_);
    return result();
  }

 private:
  static constexpr int kGo = 0, kStop = 1, kError = 2, kInvalid = 3;

  // Valid, or ending in an unfinished but valid start (kept back), or invalid anywhere.
  static int classify(const std::string& s, std::size_t& valid) {
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      // Lead bytes C0, C1 and F5 to FF, and bare continuation bytes, give 0 and make the whole
      // string invalid.
      std::size_t need = b < 0x80                 ? 1
                         : b >= 0xC2 && b <= 0xDF ? 2
                         : b >= 0xE0 && b <= 0xEF ? 3
                         : b >= 0xF0 && b <= 0xF4 ? 4
                                                  : 0;
      if (need == 0) return kInvalid;
      for (std::size_t k = 1; k < need; ++k) {
        // The bytes so far passed their ranges, so the string counts as valid up to this lead and
        // the rest is carried.
        if (i + k == s.size()) {
          valid = i;
          return kGo;
        }
        const auto c = static_cast<unsigned char>(s[i + k]);
        // Only the second byte's range narrows; ED A0 80 fails because A0 is above 9F.
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1 && b == 0xE0) lo = 0xA0;
        if (k == 1 && b == 0xED) hi = 0x9F;
        if (k == 1 && b == 0xF0) lo = 0x90;
        if (k == 1 && b == 0xF4) hi = 0x8F;
        if (c < lo || c > hi) return kInvalid;
      }
      i += need;
    }
    valid = i;
    return kGo;
  }

  int feed(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      // The text is already valid, so the lead byte alone gives the length.
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      const std::string ch = text.substr(i, len);
      i += len;
      if (pending_cr_) {
        pending_cr_ = false;
        if (process(line_) == kStop) return kStop;
        line_.clear();
        chars_ = 0;
        if (ch == "\n") continue;
      }
      if (ch == "\r") {
        pending_cr_ = true;
      } else if (ch == "\n" || ch == "\v" || ch == "\f" || ch == "\x1c" || ch == "\x1d" ||
                 ch == "\x1e" || ch == "\xc2\x85" || ch == "\xe2\x80\xa8" || ch == "\xe2\x80\xa9") {
        if (process(line_) == kStop) return kStop;
        line_.clear();
        chars_ = 0;
      } else {
        line_ += ch;
        // Terminators are not counted, and the error comes at the character past the limit, before
        // the line ends.
        if (++chars_ > o_.max_line_chars) return kError;
      }
    }
    return kGo;
  }

  int process(const std::string& text) {
    ++number_;
    if (text.find(o_.pattern) != std::string::npos) {
      // Once the match budget is spent, a further match sets the extra flag, is not output, and
      // stops the scan below.
      if (matches_ >= o_.remaining_matches) {
        extra_ = true;
      } else {
        ++matches_;
        // Before-context is output only when this line lies past the last after-context window;
        // last_ skips lines already out, and an exhausted budget cuts it short.
        if (number_ > after_end_) {
          for (const auto& [n, t] : ring_) {
            if (exhausted_) break;
            if (n <= last_) continue;
            emit(n, t, false);
            last_ = n;
          }
        }
        emit(number_, text, true);
        last_ = number_;
        after_end_ = std::max(after_end_, number_ + o_.context_lines);
      }
    } else if (number_ <= after_end_) {
      emit(number_, text, false);
      last_ = number_;
    }
    // The ring is filled after the line is handled, so at the next match it holds the
    // context_lines lines before it.
    if (o_.context_lines > 0) {
      if (ring_.size() == o_.context_lines) ring_.pop_front();
      ring_.emplace_back(number_, text);
    }
    // Either an exhausted output or the extra match ends the scan.
    return exhausted_ || extra_ ? kStop : kGo;
  }

  void emit(std::uint64_t n, const std::string& text, bool forced) {
    const std::uint64_t e = out_.size();
    const bool reserve = o_.prefix_separator && e == 0;
    // e counts lines already output in this scan; the reserve applies to the first line of a
    // prefixed scan only, and the line feed is waived only for the very first line of the whole
    // output.
    const std::uint64_t lf = o_.prior_lines == 0 && e == 0 && !o_.prefix_separator ? 0 : 1;
    const std::string line =
        o_.display_path + (forced ? ":" : "-") + std::to_string(n) + (forced ? ":" : "-") + text;
    // With prior_lines 0 and no prefix, a first line "f:1:x" against max_output_bytes 5 costs 0 +
    // 0 + 5 + 0 = 5, which fits.
    const bool over =
        o_.prior_lines + (reserve ? 1 : 0) + e + 1 > o_.max_output_lines ||
        (reserve ? 3 : 0) + o_.prior_bytes + bytes_ + line.size() + lf > o_.max_output_bytes;
    // A context line that does not fit is dropped and exhausts the output; a match is always
    // output, and whether it fit then sets or clears the exhaustion.
    if (over && !forced) {
      exhausted_ = true;
      return;
    }
    out_.push_back(line);
    bytes_ += line.size() + lf;
    exhausted_ = over;
  }

  static Outcome empty(ScanStatus status) {
    Outcome o;
    o.status = status;
    return o;
  }
  // The same message the scanner builds for the limit, so the two errors compare equal.
  Outcome error() const {
    Outcome o;
    o.error = SearchError::line_too_long(o_.max_line_chars).display();
    return o;
  }
  Outcome result() const {
    return Outcome{{}, out_, bytes_, matches_, extra_, exhausted_, ScanStatus::Complete};
  }

  const ScanOptions& o_;
  std::vector<std::string> out_;
  std::uint64_t bytes_ = 0;
  bool exhausted_ = false;
  std::deque<std::pair<std::uint64_t, std::string>> ring_;
  std::string line_;
  std::uint64_t chars_ = 0, number_ = 0, after_end_ = 0, last_ = 0, matches_ = 0;
  bool pending_cr_ = false, extra_ = false;
};

// The read ignores the capacity and returns exactly the next cut, so each step between cuts must
// stay within kPieceSize; after the last cut it returns 0, which ends the file.
Outcome run_scanner(const detail::Kernels& kernels, const ScanOptions& options,
                    const std::string& file, const std::vector<std::size_t>& cuts) {
  const std::atomic<bool> cancelled{false};
  LiteralScanner scanner = detail::ScannerAccess::make(options, cancelled, kernels);
  std::size_t at = 0;
  std::size_t next = 0;
  const auto result = detail::run_read_loop(
      scanner, [&](std::uint8_t* into, std::size_t) -> std::expected<std::size_t, SearchError> {
        if (next == cuts.size()) return 0;
        const std::size_t size = cuts[next++] - at;
        std::memcpy(into, file.data() + at, size);
        at += size;
        return size;
      });
  Outcome o;
  if (!result) {
    o.error = result.error().display();
    return o;
  }
  return Outcome{{},
                 result->lines.to_vector(),
                 result->byte_count,
                 result->match_count,
                 result->had_extra_match,
                 result->exhausted,
                 result->status};
}

std::vector<const detail::Kernels*> all_kernels() {
  const detail::Kernels* tables[8];
  // usable_kernels fills up to 8 tables the CPU can run and returns how many it filled.
  const std::size_t n = detail::usable_kernels(tables, 8);
  return {tables, tables + n};
}

// Cut points of the reads: whole pieces of the largest size, or random small ones.
std::vector<std::size_t> cuts_for(std::size_t size, std::mt19937& rng, bool small) {
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t step =
        small ? std::uniform_int_distribution<std::size_t>(1, 300)(rng) : detail::kPieceSize;
    // The last cut is clamped to the size; an empty file gives no cuts, so the scanner's first
    // read returns 0.
    at = std::min(size, at + step);
    cuts.push_back(at);
  }
  return cuts;
}

void expect_all_agree(const ScanOptions& options, const std::string& file,
                      const std::vector<std::size_t>& cuts, const std::string& label) {
  // The model runs once; every kernel table must then match it exactly, and the label names the
  // table that differs.
  const Outcome expected = Model(options).run(file, cuts);
  for (const detail::Kernels* k : all_kernels()) {
    EXPECT_EQ(run_scanner(*k, options, file, cuts), expected) << label << " kernels=" << k->name;
  }
}

std::string random_text(std::mt19937& rng, const std::string& pattern, std::size_t target) {
  // Every terminator the scanner knows is among the tokens, LF listed three times to weight it,
  // beside non-ASCII characters that break nothing.
  static const std::vector<std::string> tokens = {"a",
                                                  "b",
                                                  "c",
                                                  "ab",
                                                  " ",
                                                  "\t",
                                                  "x",
                                                  "\xc3\xa9",
                                                  "\xe4\xb8\xad",
                                                  "\xf0\x9f\x98\x80",
                                                  "\xc2\xa9",
                                                  "\xe2\x80\x9c",
                                                  "\xe2\x80\x80",
                                                  "\n",
                                                  "\n",
                                                  "\n",
                                                  "\r",
                                                  "\r\n",
                                                  "\v",
                                                  "\f",
                                                  "\x1c",
                                                  "\x1d",
                                                  "\x1e",
                                                  "\xc2\x85",
                                                  "\xe2\x80\xa8",
                                                  "\xe2\x80\xa9"};
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  // The text grows until it reaches the target, so it may end one token past it; a target of 0
  // gives an empty file.
  while (text.size() < target) {
    // Per hundred rolls: 3 insert the pattern, 2 a run of 40 to 200 a bytes that can cross small
    // line limits, 20 a fixed line holding a three-byte character, and the rest one token.
    const int roll = percent(rng);
    if (roll < 3) {
      text += pattern;
    } else if (roll < 5) {
      text += std::string(std::uniform_int_distribution<std::size_t>(40, 200)(rng), 'a');
    } else if (roll < 25) {
      text += "quiet line of text \xe4\xb8\xad\n";
    } else {
      text += tokens[pick(rng)];
    }
  }
  return text;
}

TEST(ScannerModel, RandomFilesAgree) {
  std::mt19937 rng(20240611);
  const std::vector<std::string> patterns = {"ab",           "a",     "\xe4\xb8\xad",
                                             "b\xc3\xa9",    "quiet", "text \xe4\xb8\xad",
                                             "\xe2\x80\x9c", "c\r",   "line of"};
  std::uniform_int_distribution<int> percent(0, 99);
  for (int round = 0; round < 400; ++round) {
    const std::string& pattern = patterns[static_cast<std::size_t>(round) % patterns.size()];
    ScanOptions o = options_for(pattern);
    // Each limit is generous in 60 or 70 percent of rounds and tight otherwise, so budgets, extra
    // matches and the line limit all come into play.
    o.context_lines = std::uniform_int_distribution<std::uint64_t>(0, 4)(rng);
    o.remaining_matches =
        percent(rng) < 70 ? 1000 : std::uniform_int_distribution<std::uint64_t>(0, 6)(rng);
    o.prior_lines = std::uniform_int_distribution<std::uint64_t>(0, 2)(rng);
    o.prior_bytes = std::uniform_int_distribution<std::uint64_t>(0, 40)(rng);
    o.prefix_separator = percent(rng) < 30;
    o.max_output_lines =
        percent(rng) < 70 ? 1000 : std::uniform_int_distribution<std::uint64_t>(0, 20)(rng);
    o.max_output_bytes =
        percent(rng) < 70 ? 1000000 : std::uniform_int_distribution<std::uint64_t>(0, 600)(rng);
    o.max_line_chars =
        percent(rng) < 60 ? 100000 : std::uniform_int_distribution<std::uint64_t>(1, 150)(rng);
    const std::string file =
        random_text(rng, pattern, std::uniform_int_distribution<std::size_t>(0, 5000)(rng));
    // Odd rounds read in random pieces of 1 to 300 bytes, even rounds in full pieces.
    expect_all_agree(o, file, cuts_for(file.size(), rng, round % 2 == 1),
                     "round " + std::to_string(round));
    // Stops at the first failing round so one disagreement does not bury the output.
    if (HasFailure()) return;
  }
}

TEST(ScannerModel, LargeFilesAcrossFullPieces) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    ScanOptions o = options_for("needle\xc3\xa9");
    o.context_lines = static_cast<std::uint64_t>(round % 3);
    // Rounds 3 to 5 use a 120-character limit that the runs of q below can exceed.
    o.max_line_chars = round < 3 ? 100000 : 120;
    std::string file;
    // At least 200000 bytes, so the scan crosses several full 65536-byte pieces, with runs of up
    // to 2000 q bytes making long lines.
    while (file.size() < 200000) {
      file += random_text(rng, o.pattern, 300);
      file += std::string(std::uniform_int_distribution<std::size_t>(0, 2000)(rng), 'q') + "\n";
    }
    expect_all_agree(o, file, cuts_for(file.size(), rng, false), "round " + std::to_string(round));
  }
}

TEST(ScannerModel, LineLimitsAroundTheBlockSize) {
  // Limits below, at and above 64 and 128 bytes take different paths; patterns that never match,
  // match sometimes, or hold a terminator take others.
  std::mt19937 rng(3);
  for (const std::uint64_t limit :
       {1, 2, 3, 5, 8, 13, 31, 61, 62, 63, 64, 65, 100, 125, 126, 127, 128, 129}) {
    std::string file;
    while (file.size() < 3000) {
      // Mostly lines within the limit; now and then one character too long.
      std::size_t len = std::uniform_int_distribution<std::size_t>(0, limit)(rng);
      if (std::uniform_int_distribution<int>(0, 199)(rng) == 0) len = limit + 1;
      // CRLF endings appear only for limits divisible by 5, on lines whose length is divisible by
      // 7.
      const bool crlf = limit % 5 == 0 && len % 7 == 0;
      file += std::string(len, static_cast<char>('a' + len % 3)) + (crlf ? "\r\n" : "\n");
    }
    // Each line repeats a, b or c chosen by its length, so "qq" never matches, "cc" matches lines
    // of two or more c, and "b\nc" never matches because it holds a terminator.
    for (const char* pattern : {"qq", "cc", "b\nc"}) {
      ScanOptions o = options_for(pattern);
      o.max_line_chars = limit;
      // Context of 0 to 2 lines follows from the limit, and even limits read in small random
      // pieces.
      o.context_lines = limit % 3;
      expect_all_agree(o, file, cuts_for(file.size(), rng, limit % 2 == 0),
                       "limit " + std::to_string(limit));
    }
  }
}

TEST(ScannerModel, WideTerminatorAcrossABlockWithAFalseCandidate) {
  // "axc" passes the first/last byte filter for "abc"; U+2028 spans bytes 63..65, across the first
  // 64-byte block, so its break must carry into the next block after the candidate is turned down.
  const std::string file = "axc" + std::string(60, 'q') + "\xe2\x80\xa8" + std::string(200, 'r') +
                           "\nabc\n" + std::string(300, 'z') + "\n";
  std::mt19937 rng(5);
  expect_all_agree(options_for("abc"), file, cuts_for(file.size(), rng, false), "wide break");
}

TEST(ScannerModel, DegenerateCandidatesFallBackToTheLinearSearch) {
  // Every position passes the first/last byte filter; only the middle byte differs.
  const std::string pattern = std::string(30, 'a') + "b" + std::string(30, 'a');
  for (const std::string& file :
       {std::string(5000, 'a') + "\n",
        std::string(4000, 'a') + "\n" + std::string(3000, 'a') + pattern + "a\nx\n",
        std::string(70000, 'a') + pattern + "\n"}) {
    ScanOptions o = options_for(pattern);
    o.context_lines = 1;
    std::mt19937 rng(1);
    expect_all_agree(o, file, cuts_for(file.size(), rng, false), "degenerate");
  }
}

}  // namespace
}  // namespace nimb::search
