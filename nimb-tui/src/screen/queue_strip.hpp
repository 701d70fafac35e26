// The queue strip: the first queued steering and follow-up messages, one unstyled row each, at the
// top of the composer box.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "nimb/term/text.hpp"
#include "state/queue_state.hpp"

namespace nimb::tui::ui {

// Steering and follow-up items together.
std::size_t queued_item_count(const QueueSnapshot& queue) noexcept;
// Steering items, then follow-up items, at most `rows` of them.
std::vector<term::Line> queue_strip_lines(const QueueSnapshot& queue, std::size_t rows,
                                          std::size_t width);
// "steer: " and the item's one-line preview, cut to `width`.
term::Line queue_strip_line(std::string_view text, std::size_t width);
// Rows labelled "later" for the follow-up items while `lines` holds fewer than `rows`.
void queue_strip_later_lines(const QueueSnapshot& queue, std::size_t rows, std::size_t width,
                             std::vector<term::Line>& lines);

}  // namespace nimb::tui::ui
