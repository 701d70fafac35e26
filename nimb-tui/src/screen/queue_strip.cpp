// The queue strip's rows.
#include "screen/queue_strip.hpp"

#include <string>

#include "text/ui.hpp"

namespace nimb::tui::ui {
namespace {

// The whole row, label included, is truncated, so on a very narrow width even the label is cut.
term::Line labelled_line(std::string_view label, std::string_view text, std::size_t width) {
  std::string row(label);
  row += ": ";
  row += display::single_line_preview(text);
  return term::Line(display::truncate_to_width(row, width));
}

}  // namespace

std::size_t queued_item_count(const QueueSnapshot& queue) noexcept {
  return queue.steering.size() + queue.follow_up.size();
}

term::Line queue_strip_line(std::string_view text, std::size_t width) {
  return labelled_line("steer", text, width);
}

// Appends to what `lines` already holds and stops at `rows`, so after the steering rows follow-ups
// only fill what remains; with `rows` 0 nothing is added.
void queue_strip_later_lines(const QueueSnapshot& queue, std::size_t rows, std::size_t width,
                             std::vector<term::Line>& lines) {
  for (const QueueItem& item : queue.follow_up) {
    if (lines.size() >= rows) return;
    lines.push_back(labelled_line("later", item.text, width));
  }
}

// Steering rows come first; once they fill `rows`, no follow-up is shown.
std::vector<term::Line> queue_strip_lines(const QueueSnapshot& queue, std::size_t rows,
                                          std::size_t width) {
  std::vector<term::Line> lines;
  for (const QueueItem& item : queue.steering) {
    if (lines.size() >= rows) return lines;
    lines.push_back(queue_strip_line(item.text, width));
  }
  queue_strip_later_lines(queue, rows, width, lines);
  return lines;
}

}  // namespace nimb::tui::ui
