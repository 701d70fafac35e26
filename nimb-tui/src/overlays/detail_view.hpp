// The detail view: every retained row of one tool card's detail, wrapped at the pane width and
// scrolled by wrapped lines. The rows are passed in by every call, so the view shows the card as
// it is now; it keeps only its place and caches of wrapped lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nimb/term/key.hpp"
#include "render/bounded_lru.hpp"
#include "transcript/detail_rows.hpp"

namespace nimb::tui {

// A place in the detail: a row (by its index in the full detail) and a byte offset into its
// display text.
struct DetailPosition {
  std::uint64_t row_id = 0;
  std::size_t offset = 0;

  bool operator==(const DetailPosition&) const = default;
};

// One screen row of the view.
struct DetailLine {
  std::string text;  // wrapped and display-safe
  std::uint64_t row_id = 0;
  std::size_t offset = 0;  // where the line starts in the row's display text
  DetailRowKind kind = DetailRowKind::Plain;

  bool operator==(const DetailLine&) const = default;
};

namespace detail_view {

struct WrappedLine {
  std::string text;
  std::size_t end = 0;  // byte offset in the source text where the line ends

  bool operator==(const WrappedLine&) const = default;
};

// The line of at most `width` columns that starts at byte `start` of `text`; it takes at least
// one grapheme cluster, and tabs expand from the line's own first column.
WrappedLine wrap_line(std::string_view text, std::size_t start, std::size_t width);

}  // namespace detail_view

class DetailView {
 public:
  static constexpr std::size_t kMaxWrappedLines = 1024;
  static constexpr std::uint64_t kMaxRetainedBytes = 524288;
  // What a cached wrapped line costs beyond its text.
  static constexpr std::uint64_t kWrappedLineOverhead = 72;
  // Lines wrapped below the screen on each draw, so that the next step down finds them cached.
  static constexpr std::size_t kPrewrapLines = 8;

  struct NextLine {
    DetailLine line;
    std::optional<DetailPosition> next;  // none after the detail's last line
  };

  // Closed, with empty caches and a 1 by 1 pane.
  DetailView() = default;

  // Opens on `entry_id` at its first row; the caches start empty.
  void open(std::uint64_t entry_id, std::span<const DetailRow> rows);
  // Width and height stay for the next open.
  void close();
  // A new pane size; after a width change the top line keeps showing the same text.
  void relayout(std::span<const DetailRow> rows, std::size_t width, std::size_t height);
  // Up to one pane of lines from the top line.
  std::vector<DetailLine> visible_rows(std::span<const DetailRow> rows);
  // Down for `lines` > 0, up for `lines` < 0; never past the first or the last line.
  void scroll_lines(std::span<const DetailRow> rows, std::int64_t lines);
  // Shows the first line.
  void scroll_to_start(std::span<const DetailRow> rows);
  // Shows the last page, full when the detail has at least a pane of lines.
  void scroll_to_end(std::span<const DetailRow> rows);
  // The view's own keys over the card's detail as it is now: Up and Down by a line, the page keys
  // by a pane less one line, Home and End. False for any other key, which changes nothing.
  bool handle_key(const term::KeyEvent& key, std::span<const DetailRow> rows);
  // The line at a position and the position after it; none for an unknown row.
  std::optional<NextLine> next_line(std::span<const DetailRow> rows, std::uint64_t row_id,
                                    std::size_t offset);
  // The start of the line before the one at a position; none at the top or for an unknown row.
  std::optional<DetailPosition> previous_line(std::span<const DetailRow> rows, std::uint64_t row_id,
                                              std::size_t offset);

  bool is_open() const noexcept { return open_entry_.has_value(); }
  const std::optional<std::uint64_t>& open_entry() const noexcept { return open_entry_; }
  const std::optional<DetailPosition>& anchor() const noexcept { return anchor_; }
  std::size_t width() const noexcept { return width_; }
  std::size_t height() const noexcept { return height_; }
  std::uint64_t retained_bytes() const noexcept;
  std::size_t cached_lines() const noexcept { return wrap_cache_.size(); }
  std::size_t previous_links() const noexcept { return previous_lines_.size(); }

 private:
  struct Key {
    std::uint64_t row_id = 0;
    std::size_t offset = 0;
    std::size_t width = 0;

    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct CachedLine {
    DetailLine line;
    std::optional<DetailPosition> next;
  };

  using WrapCache = BoundedLru<Key, CachedLine, KeyHash>;

  // Empty caches, the wrapped lines' budget being what the row texts leave of the whole.
  void clear_caches();
  // The row's display text from the cache, or computed into `scratch`.
  std::string_view row_text(const DetailRow& row, std::string& scratch) const;

  std::optional<std::uint64_t> open_entry_;
  std::optional<DetailPosition> anchor_;
  WrapCache wrap_cache_{kMaxWrappedLines, kMaxRetainedBytes};
  std::unordered_map<std::uint64_t, std::string> text_cache_;
  std::uint64_t text_bytes_ = 0;  // saturating
  std::unordered_map<Key, DetailPosition, KeyHash> previous_lines_;
  std::size_t width_ = 1;
  std::size_t height_ = 1;
};

}  // namespace nimb::tui
