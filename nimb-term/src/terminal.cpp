// The draw cycle of the full-screen terminal.
#include "nimb/term/terminal.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "nimb/term/event_reader.hpp"
#include "nimb/term/tty.hpp"

namespace nimb::term {

std::expected<void, std::error_code> FdOutput::write(std::string_view bytes) {
  return write_all(fd_, bytes);
}

Terminal::Terminal(std::unique_ptr<Output> output, SizeQuery size)
    : output_(std::move(output)), size_(std::move(size)) {}

Terminal::SizeQuery Terminal::read_on_resize(SizeQuery read) {
  return [read = std::move(read), cached = std::optional<Size>(),
          seen = std::uint64_t{0}]() mutable -> std::expected<Size, std::error_code> {
    // Taken before the read, so that a resize during it is seen by the next query.
    const std::optional<std::uint64_t> resizes = resize_count();
    if (resizes && cached && *resizes == seen) return *cached;
    auto size = read();
    if (!size) return size;
    cached = resizes ? std::optional<Size>(*size) : std::nullopt;
    seen = resizes.value_or(0);
    return size;
  };
}

std::expected<Terminal, std::error_code> Terminal::on_stdout() {
  SizeQuery query = read_on_resize([] { return terminal_size(STDOUT_FILENO); });
  if (auto size = query(); !size) return std::unexpected(size.error());
  return Terminal(std::make_unique<FdOutput>(STDOUT_FILENO), std::move(query));
}

std::expected<void, std::error_code> Terminal::draw(const std::function<void(Frame&)>& draw_fn,
                                                    std::string_view open, std::string_view close) {
  const auto size = size_();
  if (!size) return std::unexpected(size.error());
  const Rect area(Position{0, 0}, *size);
  bytes_.assign(open);
  if (repaint_ || area != previous_.area()) {
    previous_.resize(area);
    next_.resize(area);
    writer_.forget_position();
    // Attributes are at their defaults between frames, so the cleared screen is blank like
    // `previous_`.
    bytes_.append("\x1b[2J");
    repaint_ = true;
  }

  // `next_` holds the frame before last, cleared when the frame first draws.
  Frame frame = Frame::over_stale(next_);
  draw_fn(frame);
  (void)frame.buffer();  // a frame that drew nothing is blank
  std::optional<Position> cursor = frame.cursor_position();
  if (cursor && !area.contains(*cursor)) cursor.reset();
  // A scroll pays only where more than one row changed: the rows are compared in turn until a
  // second one is found changed, and only then hashed; after a scroll, the rows it moved and
  // those not yet compared are compared with what the terminal then shows.
  updates_.clear();
  const auto several_rows = [&] {
    return !repaint_ && !updates_.empty() && updates_.front().y != updates_.back().y;
  };
  std::uint16_t compared = 0;
  while (compared < area.height && !several_rows()) {
    diff_rows(previous_, next_, compared, static_cast<std::uint16_t>(compared + 1), updates_);
    ++compared;
  }
  const bool hashed = several_rows();
  if (hashed) {
    const Cell fill = scroll_fill(next_);
    if (digests_current_) {
      previous_digests_.set_fill(fill);
    } else {
      previous_digests_.compute(previous_, fill);
    }
    next_digests_.compute(next_, fill);
    if (const std::optional<std::uint16_t> first = scroll_moved_rows(fill)) {
      // The buffers' area starts at the screen's top, so that rows and their updates' y agree.
      compared = std::min(compared, *first);
      updates_.erase(std::partition_point(updates_.begin(), updates_.end(),
                                          [&](const CellUpdate& u) { return u.y < compared; }),
                     updates_.end());
    }
    diff_rows(previous_, next_, compared, area.height, updates_);
  }
  writer_.encode(updates_, next_, cursor, bytes_);
  if (bytes_.size() > open.size()) {
    bytes_.append(close);
    if (auto written = output_->write(bytes_); !written) {
      repaint_ = true;
      writer_.forget_cursor();
      return std::unexpected(written.error());
    }
  }
  repaint_ = false;
  std::swap(previous_, next_);
  std::swap(previous_digests_, next_digests_);
  digests_current_ = hashed;
  return {};
}

std::optional<std::uint16_t> Terminal::scroll_moved_rows(const Cell& fill) {
  // A second scroll finds a region that moved apart from the first, such as a pinned header above
  // text that scrolled the other way; more are rare enough to leave to the diff.
  constexpr int kMaxScrolls = 3;
  // The lines the scrolls brought in, empty on the terminal until written.
  emptied_.assign(previous_.area().height, 0);
  std::optional<std::uint16_t> first;
  for (int i = 0; i < kMaxScrolls; ++i) {
    const std::optional<RegionScroll> scroll = previous_digests_.find_scroll(next_digests_);
    if (!scroll) break;
    writer_.scroll(*scroll, previous_.area().height, fill, bytes_);
    previous_.scroll_rows(scroll->top, scroll->bottom, scroll->count, fill);
    previous_digests_.scroll(*scroll);
    scroll_grid_rows(std::span<std::uint8_t>(emptied_), 1, scroll->top, scroll->bottom,
                     scroll->count, std::uint8_t{1});
    first = std::min(first.value_or(scroll->top), scroll->top);
  }
  if (first) claim_filled_rows(previous_, next_, emptied_, fill);
  return first;
}

std::expected<void, std::error_code> Terminal::write_raw(std::string_view bytes) {
  return output_->write(bytes);
}

}  // namespace nimb::term
