// A bounded, cancellable, case-sensitive literal search over one already-open file descriptor.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimb/search/output_lines.hpp"
#include "nimb/search/search_error.hpp"

namespace nimb::search {

namespace detail {
struct Kernels;
struct ScannerAccess;
}  // namespace detail

struct ScanOptions {
  std::string pattern;
  std::string display_path;
  std::uint64_t context_lines = 0;
  std::uint64_t remaining_matches = 0;
  std::uint64_t prior_lines = 0;
  std::uint64_t prior_bytes = 0;
  bool prefix_separator = false;
  std::uint64_t max_output_lines = 0;
  std::uint64_t max_output_bytes = 0;
  std::uint64_t max_line_chars = 0;
};

enum class ScanStatus { Complete, Binary, Cancelled };

// "complete", "binary" or "cancelled".
std::string_view status_text(ScanStatus status);

struct ScanResult {
  OutputLines lines;
  std::uint64_t byte_count = 0;
  std::uint64_t match_count = 0;
  bool had_extra_match = false;
  bool exhausted = false;
  ScanStatus status = ScanStatus::Complete;
};

// Reads the file behind `fd` through its own reopened description, so the caller's descriptor and
// file position are never touched. Blocks until done; only `cancellation` is shared with other
// threads.
std::expected<ScanResult, SearchError> scan_descriptor(std::int64_t fd, const ScanOptions& options,
                                                       const std::atomic<bool>& cancellation);

struct ChunkFeed {
  enum class Kind { Consumed, IncompleteTail, InvalidUtf8, Stop };
  Kind kind = Kind::Consumed;
  std::array<std::uint8_t, 3> tail{};
  std::size_t tail_size = 0;
};

// The state of one scan. The options and the flag must outlive it.
class LiteralScanner {
 public:
  enum class Flow { Continue, Stop };

  LiteralScanner(const ScanOptions& options, const std::atomic<bool>& cancellation);

  // Feeds one piece of the file (any carry already in front). The bytes need to stay valid only for
  // the duration of the call.
  std::expected<ChunkFeed, SearchError> feed_chunk(std::span<const std::uint8_t> bytes);
  std::expected<Flow, SearchError> finish_last_line();
  ScanResult into_result() &&;

  bool cancelled() const { return cancellation_.load(std::memory_order_relaxed); }

 private:
  friend struct detail::ScannerAccess;
  LiteralScanner(const ScanOptions& options, const std::atomic<bool>& cancellation,
                 const detail::Kernels& kernels);

  struct RingEntry {
    std::uint64_t number;
    std::string_view view;  // into the current piece unless `owned`
    std::string text;
    bool owned;
    std::string_view line() const { return owned ? std::string_view(text) : view; }
  };

  std::expected<ChunkFeed, SearchError> feed_piece(std::span<const std::uint8_t> bytes, bool ascii,
                                                   bool cr);
  std::expected<Flow, SearchError> feed_text(const std::uint8_t* text, std::size_t n, bool ascii,
                                             bool cr);
  std::expected<void, SearchError> grow_line(const std::uint8_t* segment, std::size_t size,
                                             bool ascii, bool keep);
  Flow process_line(std::string_view text, bool in_piece);
  void emit_line(std::uint64_t number, std::string_view text, bool forced);
  void skip_quiet_lines(const std::uint8_t* text, std::size_t& pos, std::size_t n, bool ascii,
                        bool cr);
  void refill_ring(const std::uint8_t* text, std::size_t region_start, std::size_t resume,
                   std::uint64_t count);
  void push_ring(std::uint64_t number, std::string_view text, bool in_piece);
  void own_ring_views();
  bool contains_pattern(std::string_view text);
  std::size_t linear_find(const std::uint8_t* text, std::size_t from, std::size_t size);
  Flow answer() const;

  const ScanOptions& options_;
  const std::atomic<bool>& cancellation_;
  const detail::Kernels& kernels_;

  OutputLines lines_;
  std::uint64_t byte_count_ = 0;
  bool exhausted_ = false;
  std::deque<RingEntry> ring_;
  std::string line_;  // the current line's text from earlier pieces
  std::uint64_t line_chars_ = 0;
  std::uint64_t line_number_ = 0;
  std::uint64_t after_context_end_ = 0;
  std::uint64_t last_emitted_ = 0;
  std::uint64_t match_count_ = 0;
  bool pending_cr_ = false;
  bool had_extra_match_ = false;

  bool never_matches_ = false;  // the pattern holds a line terminator
  bool linear_mode_ = false;  // candidate filtering degenerated; use the linear search from now on
  std::vector<std::size_t> failure_;  // the linear search's table, built on first use
  std::size_t linear_next_ = 0;       // next match in the current piece, in linear mode
  bool linear_next_known_ = false;
  std::uint64_t quiet_backoff_ = 0;
  std::uint64_t quiet_skip_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> ring_scratch_;
};

}  // namespace nimb::search
