// A bounded accumulator of a child process's output: decodes UTF-8 without failing, splits lines,
// and keeps only the tail, remembering for every kept character how many input bytes produced it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimb::process_text {

// Texts of the internal invariants, each a programming fault if it ever fails.
inline constexpr std::string_view kFrontFragmentExists = "the front fragment exists";
inline constexpr std::string_view kSourceLengthsMatch = "source lengths match fragment text";
inline constexpr std::string_view kEncodedLengthsMatch = "encoded lengths match fragment text";
inline constexpr std::string_view kCurrentLineInserted = "a current line was inserted";
inline constexpr std::string_view kSequenceNotEmpty = "UTF-8 sequence is not empty";
inline constexpr std::string_view kNonAsciiSuffixNotEmpty = "non-ASCII suffix is not empty";

// What raise_invariant_breach() throws. The Python binding catches it at every entry point and
// raises it as an exception outside Python's Exception hierarchy; nothing else may catch it.
class InvariantBreach : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void raise_invariant_breach(std::string_view text);

struct DrainedText {
  std::string text;
  std::vector<std::uint64_t> source_lengths;  // one per character of `text`
  std::uint64_t dropped_bytes = 0;
  std::uint64_t retained_source_bytes = 0;
};

class ProcessTextBuffer {
 public:
  // A limit of 0 retains nothing.
  ProcessTextBuffer(std::uint64_t max_bytes, std::uint64_t max_lines);

  // Decodes the held-back start of a sequence followed by `bytes`. Without `final`, a sequence cut
  // at the end is held back for the next call; with it, it becomes U+FFFD.
  void append_bytes(std::span<const std::uint8_t> bytes, bool final);
  // Text that is already valid UTF-8; each character's source length is its own length. The
  // held-back bytes of append_bytes stay where they are.
  void append_str(std::string_view text);

  std::string text() const;
  DrainedText drain();

  std::uint64_t max_bytes() const { return max_bytes_; }
  std::uint64_t max_lines() const { return max_lines_; }
  std::uint64_t dropped_bytes() const { return dropped_bytes_; }
  std::uint64_t retained_source_bytes() const { return retained_source_bytes_; }
  bool has_text() const { return !lines_.empty(); }

 private:
  // The characters one append call added to one line. Their text lives in `text_`, their lengths
  // in the two run queues, both in retained order.
  struct TextFragment {
    std::uint64_t chars = 0;
    std::uint64_t source_total = 0;
    std::uint64_t encoded_total = 0;
  };
  struct TextLine {
    std::size_t fragments = 0;
    bool complete = false;
  };
  // Per-character lengths (1 to 4), run-length coded: all-ASCII output costs one run, not one entry
  // per character.
  class LengthRuns {
   public:
    void push(std::uint8_t length, std::uint64_t count);
    // Removes `count` lengths from the front and returns their sum; nullopt when fewer are held.
    std::optional<std::uint64_t> pop(std::uint64_t count);
    // Removes the fewest lengths from the front whose sum reaches `target`: {count, sum}.
    std::pair<std::uint64_t, std::uint64_t> pop_until(std::uint64_t target);
    void append_to(std::vector<std::uint64_t>& out) const;
    void clear() { runs_.clear(); }

   private:
    struct Run {
      std::uint64_t count;
      std::uint8_t length;
    };
    std::deque<Run> runs_;
  };

  // Returns the number of characters produced.
  std::uint64_t decode(std::span<const std::uint8_t> in, bool final);
  void take_ascii(const std::uint8_t* p, std::size_t n);
  // Takes the unfinished sequence that ends the input; returns the characters produced (0 or 1).
  std::uint64_t take_unfinished(const std::uint8_t* p, std::size_t n, bool final);
  void take_char(const std::uint8_t* bytes, std::size_t size, std::uint64_t source_length);
  void push_char(const std::uint8_t* bytes, std::size_t size, std::uint64_t source_length);
  void close_pending_line();
  void commit_fragment();
  void mark_complete();
  void enforce_limits();
  void drop_front_line();
  void drop_front_fragment();
  void drop_text_front(std::uint64_t bytes);
  void clear_retained();

  std::deque<TextLine> lines_;
  std::deque<TextFragment> fragments_;
  std::string text_;           // the retained text from `text_head_` on
  std::size_t text_head_ = 0;  // bytes dropped from the front but not yet reclaimed
  LengthRuns source_lengths_;
  LengthRuns encoded_lengths_;
  TextFragment building_;
  std::uint8_t carry_[3] = {};
  std::size_t carry_size_ = 0;
  std::uint64_t max_bytes_;
  std::uint64_t max_lines_;
  std::uint64_t dropped_bytes_ = 0;
  std::uint64_t retained_source_bytes_ = 0;
  std::uint64_t retained_text_bytes_ = 0;
  bool pending_cr_ = false;
};

}  // namespace nimb::process_text
