// The detail view's wrapping, scrolling and caches.
#include "overlays/detail_view.hpp"

#include <algorithm>
#include <functional>

#include "nimb/term/unicode.hpp"
#include "text/display_safe.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/tool_card.hpp"

namespace nimb::tui {
namespace {

// Linear search on ordinal; the first row with that ordinal wins.
std::optional<std::size_t> find_row(std::span<const DetailRow> rows, std::uint64_t row_id) {
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [row_id](const DetailRow& row) { return row.ordinal == row_id; });
  if (it == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(it - rows.begin());
}

// `offset` within the text and on the first byte of a character.
std::size_t character_start(std::string_view text, std::size_t offset) noexcept {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() &&
         (static_cast<unsigned char>(text[offset]) & 0xC0U) == 0x80U)
    --offset;
  return offset;
}

// The start of the last wrapped line of `text` that begins before `limit` (or of the last line
// when there is no limit).
std::size_t last_line_start(std::string_view text, std::size_t width,
                            std::size_t limit = std::string_view::npos) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = detail_view::wrap_line(text, start, width).end;
    if (end >= text.size() || end >= limit || end <= start) return start;
    start = end;
  }
}

}  // namespace

namespace detail_view {

// Takes one grapheme at a time, expanded for the column it lands on. The first grapheme is always
// taken, even when wider than width, so every call advances. A line ends before a grapheme that
// would overflow, or right after one that fills the width. For example, "abcdef" at width 4 gives
// "abcd" with end 4.
WrappedLine wrap_line(std::string_view text, std::size_t start, std::size_t width) {
  WrappedLine line;
  if (start >= text.size()) {
    line.end = text.size();
    return line;
  }
  std::size_t column = 0;
  bool taken = false;
  for (term::GraphemeIterator it(text, start), stop(text, text.size()); it != stop; ++it) {
    const std::string shown = display::expand_grapheme(*it, column);
    const std::size_t next =
        static_cast<std::size_t>(tool_cards::saturating_add(column, term::display_width(shown)));
    if (taken && next > width) {
      line.end = it.offset();
      return line;
    }
    line.text += shown;
    taken = true;
    column = next;
    if (column >= width) {
      line.end = it.offset() + (*it).size();
      return line;
    }
  }
  line.end = text.size();
  return line;
}

}  // namespace detail_view

// Mixes row, offset and width, so the same spot wrapped at another width gets its own entry.
std::size_t DetailView::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(key.row_id);
  h ^= std::hash<std::size_t>{}(key.offset) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::size_t>{}(key.width) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// The wrap cache may use only what kMaxRetainedBytes leaves after the row texts, down to zero.
// Back links are dropped with it because they describe lines of that cache.
void DetailView::clear_caches() {
  wrap_cache_ =
      WrapCache(kMaxWrappedLines, tool_cards::saturating_sub(kMaxRetainedBytes, text_bytes_));
  previous_lines_.clear();
}

std::uint64_t DetailView::retained_bytes() const noexcept {
  return tool_cards::saturating_add(text_bytes_, wrap_cache_.bytes());
}

// Copies each row's display text once so wrapping never recomputes it. The anchor starts at the
// first row's first byte.
void DetailView::open(std::uint64_t entry_id, std::span<const DetailRow> rows) {
  text_cache_.clear();
  text_bytes_ = 0;
  open_entry_ = entry_id;
  for (const DetailRow& row : rows) {
    std::string text = row.display_text();
    text_bytes_ = tool_cards::saturating_add(text_bytes_, text.size());
    text_cache_.insert_or_assign(row.ordinal, std::move(text));
  }
  clear_caches();
  anchor_.reset();
  if (!rows.empty()) anchor_ = DetailPosition{rows.front().ordinal, 0};
}

void DetailView::close() {
  text_cache_.clear();
  text_bytes_ = 0;
  clear_caches();
  open_entry_.reset();
  anchor_.reset();
}

// The returned view may point into scratch, so scratch must outlive it.
std::string_view DetailView::row_text(const DetailRow& row, std::string& scratch) const {
  const auto cached = text_cache_.find(row.ordinal);
  if (cached != text_cache_.end()) return cached->second;
  scratch = row.display_text();
  return scratch;
}

// Width and height are at least 1, so wrapping always advances. On a width change, the anchor
// moves to the start of the line holding its old byte at the new width. With limit offset+1, a
// line beginning exactly at that byte is chosen; for example, offset 10 at width 4 gives 8. A
// vanished row clears the anchor, and visible_rows then restarts at the first row.
void DetailView::relayout(std::span<const DetailRow> rows, std::size_t width, std::size_t height) {
  width = std::max<std::size_t>(width, 1);
  height = std::max<std::size_t>(height, 1);
  if (width != width_ && anchor_) {
    const auto index = find_row(rows, anchor_->row_id);
    if (!index) {
      anchor_.reset();
    } else {
      std::string scratch;
      const std::string_view text = row_text(rows[*index], scratch);
      const std::size_t offset = character_start(text, anchor_->offset);
      // The line that holds the old offset starts at or before it.
      anchor_->offset = last_line_start(text, width, offset + 1);
    }
  }
  width_ = width;
  height_ = height;
}

// The cache key includes the current width. On a miss, the line is wrapped and its successor is
// found: further on in the same row, or byte 0 of the next row, or none after the last row. Both
// the line and a back link from the successor are recorded.
std::optional<DetailView::NextLine> DetailView::next_line(std::span<const DetailRow> rows,
                                                          std::uint64_t row_id,
                                                          std::size_t offset) {
  const Key key{row_id, offset, width_};
  if (const auto hit = wrap_cache_.find(key); hit != wrap_cache_.end()) {
    wrap_cache_.touch(hit);
    return NextLine{hit->second.value.line, hit->second.value.next};
  }

  const auto index = find_row(rows, row_id);
  if (!index) return std::nullopt;
  const DetailRow& row = rows[*index];
  std::string scratch;
  const std::string_view text = row_text(row, scratch);
  const std::size_t start = character_start(text, offset);
  detail_view::WrappedLine wrapped = detail_view::wrap_line(text, start, width_);

  NextLine result{DetailLine{std::move(wrapped.text), row_id, start, row.kind}, std::nullopt};
  if (wrapped.end < text.size())
    result.next = DetailPosition{row_id, wrapped.end};
  else if (*index + 1 < rows.size())
    result.next = DetailPosition{rows[*index + 1].ordinal, 0};

  // Each entry is charged its text bytes plus a fixed overhead against the byte budget.
  wrap_cache_.insert(key, CachedLine{result.line, result.next},
                     tool_cards::saturating_add(result.line.text.size(), kWrappedLineOverhead));
  if (result.next)
    previous_lines_.insert_or_assign(Key{result.next->row_id, result.next->offset, width_},
                                     DetailPosition{row_id, start});
  // A line that leaves the cache takes its link back from the line after it along.
  wrap_cache_.evict([this](const Key& evicted, CachedLine&& cached) {
    if (!cached.next) return;
    const auto link =
        previous_lines_.find(Key{cached.next->row_id, cached.next->offset, evicted.width});
    // Erased only if the link still names this line, since the successor's link may since have
    // been rewritten by another line.
    if (link != previous_lines_.end() &&
        link->second == DetailPosition{cached.line.row_id, cached.line.offset})
      previous_lines_.erase(link);
  });
  return result;
}

// The back link from next_line is tried first. Otherwise, inside a row the row is rewrapped up to
// offset. At offset 0 the answer is the previous row's last line, and the first row's start has
// none.
std::optional<DetailPosition> DetailView::previous_line(std::span<const DetailRow> rows,
                                                        std::uint64_t row_id, std::size_t offset) {
  const auto index = find_row(rows, row_id);
  if (!index) return std::nullopt;
  if (const auto hit = previous_lines_.find(Key{row_id, offset, width_});
      hit != previous_lines_.end())
    return hit->second;

  std::string scratch;
  if (offset > 0) {
    const std::string_view text = row_text(rows[*index], scratch);
    if (text.empty()) return std::nullopt;
    return DetailPosition{row_id, last_line_start(text, width_, offset)};
  }
  if (*index == 0) return std::nullopt;
  const DetailRow& previous = rows[*index - 1];
  return DetailPosition{previous.ordinal, last_line_start(row_text(previous, scratch), width_)};
}

// Fills up to height_ lines from the anchor. Then up to kPrewrapLines more are wrapped and
// discarded, so the cache and back links already hold the lines that scrolling down reaches next.
std::vector<DetailLine> DetailView::visible_rows(std::span<const DetailRow> rows) {
  std::vector<DetailLine> lines;
  if (!anchor_) {
    if (rows.empty()) return lines;
    anchor_ = DetailPosition{rows.front().ordinal, 0};
  }
  std::optional<DetailPosition> at = anchor_;
  while (at && lines.size() < height_) {
    auto line = next_line(rows, at->row_id, at->offset);
    if (!line) return lines;
    lines.push_back(std::move(line->line));
    at = line->next;
  }
  for (std::size_t i = 0; at && i < kPrewrapLines; ++i) {
    const auto line = next_line(rows, at->row_id, at->offset);
    if (!line) break;
    at = line->next;
  }
  return lines;
}

// Down stops on the last line, which has no successor, so the anchor never leaves the content; up
// stops at the first line. Both stop early on a row that is gone.
void DetailView::scroll_lines(std::span<const DetailRow> rows, std::int64_t lines) {
  if (!anchor_) return;
  if (lines > 0) {
    for (std::int64_t i = 0; i < lines; ++i) {
      const auto line = next_line(rows, anchor_->row_id, anchor_->offset);
      if (!line || !line->next) return;
      anchor_ = line->next;
    }
  } else {
    for (std::int64_t i = 0; i > lines; --i) {
      const auto previous = previous_line(rows, anchor_->row_id, anchor_->offset);
      if (!previous) return;
      anchor_ = previous;
    }
  }
}

void DetailView::scroll_to_start(std::span<const DetailRow> rows) {
  anchor_.reset();
  if (!rows.empty()) anchor_ = DetailPosition{rows.front().ordinal, 0};
}

// Walks the last row to its final wrapped line, then back height_-1 lines so that line sits at the
// bottom. For example, height 5 steps back 4 lines, or fewer near the top.
void DetailView::scroll_to_end(std::span<const DetailRow> rows) {
  if (rows.empty()) {
    anchor_.reset();
    return;
  }
  DetailPosition at{rows.back().ordinal, 0};
  while (true) {
    const auto line = next_line(rows, at.row_id, at.offset);
    if (!line || !line->next || line->next->row_id != at.row_id) break;
    at = *line->next;
  }
  for (std::size_t i = 1; i < height_; ++i) {
    const auto previous = previous_line(rows, at.row_id, at.offset);
    if (!previous) break;
    at = *previous;
  }
  anchor_ = at;
}

bool DetailView::handle_key(const term::KeyEvent& key, std::span<const DetailRow> rows) {
  // A page is one line short of the view so one line stays visible across pages; a one-row view
  // pages by 1.
  const auto page = static_cast<std::int64_t>(height_ > 1 ? height_ - 1 : 1);
  // Navigation keys report handled even when the view cannot move.
  switch (key.code.key) {
    case term::Key::Up:
      scroll_lines(rows, -1);
      return true;
    case term::Key::Down:
      scroll_lines(rows, 1);
      return true;
    case term::Key::Home:
      scroll_to_start(rows);
      return true;
    case term::Key::End:
      scroll_to_end(rows);
      return true;
    case term::Key::PageUp:
      scroll_lines(rows, -page);
      return true;
    case term::Key::PageDown:
      scroll_lines(rows, page);
      return true;
    default:
      return false;
  }
}

}  // namespace nimb::tui
